// ddnsd-fake-dns: the fake name server, started inside a sandbox before the daemon.
//
// It binds 127.0.0.1 port 53 (UDP and TCP), then goes on in the background and exits 0, so
// `ddnsd-fake-dns --mode truncated && exec ddnsd` starts the daemon only once the server is
// there. It ends with the sandbox's pid namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fake_dns.h"

namespace {

constexpr const char* kUsage =
    "usage: ddnsd-fake-dns --mode silent|truncated|answer [--address A]...\n"
    "Serves 127.0.0.1 port 53; in answer mode every A query gets the addresses given\n"
    "(default 127.0.0.1), in that order. Only for a private network namespace.\n";

}  // namespace

int main(int argc, char** argv)
{
    fake::dns::Mode mode{};
    bool have_mode = false;
    std::vector<in_addr> addresses;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        in_addr address{};
        if (option == "--mode" && fake::dns::parse_mode(value, mode)) {
            have_mode = true;
        } else if (option == "--address" && ::inet_pton(AF_INET, value.c_str(), &address) == 1) {
            addresses.push_back(address);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!have_mode || argc % 2 == 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (addresses.empty())
        addresses.push_back(in_addr{htonl(INADDR_LOOPBACK)});

    std::fflush(nullptr);
    const pid_t server = fake::dns::start(mode, addresses, false);
    if (server < 0) {
        std::perror("ddnsd-fake-dns: cannot serve 127.0.0.1 port 53");
        return 1;
    }
    return 0;
}
