// Preloaded into ddnsd by a test: no netlink socket can be had, as under a service manager
// or a container that allows no such family. Every other socket is made as ever.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>

extern "C" int socket(int domain, int type, int protocol)
{
    if (domain == AF_NETLINK) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    using Socket = int (*)(int, int, int);
    static const auto real = reinterpret_cast<Socket>(::dlsym(RTLD_NEXT, "socket"));
    return real != nullptr ? real(domain, type, protocol) : -1;
}
