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
    "usage: ddnsd-fake-dns --mode MODE [--address A]... [--name NAME=MODE]...\n"
    "Serves 127.0.0.1 port 53; in answer mode every A query gets the addresses given\n"
    "(default 127.0.0.1), in that order; a query for NAME is answered in its own MODE\n"
    "(silent, truncated, answer, truncated-then-answer, cname, servfail, refused,\n"
    "nxdomain, no-records, tcp-only). Only for a private network namespace.\n";

}  // namespace

int main(int argc, char** argv)
{
    fake::dns::Server server;
    bool have_mode = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        in_addr address{};
        const std::size_t equals = value.find('=');
        fake::dns::Mode mode{};
        if (option == "--mode" && fake::dns::parse_mode(value, server.mode)) {
            have_mode = true;
        } else if (option == "--address" && ::inet_pton(AF_INET, value.c_str(), &address) == 1) {
            server.addresses.push_back(address);
        } else if (option == "--name" && equals != std::string::npos &&
                   fake::dns::parse_mode(value.substr(equals + 1), mode)) {
            server.names.push_back({value.substr(0, equals), mode, {}});
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!have_mode || argc % 2 == 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (server.addresses.empty())
        server.addresses.push_back(in_addr{htonl(INADDR_LOOPBACK)});

    std::fflush(nullptr);
    if (fake::dns::start(server, false) < 0) {
        std::perror("ddnsd-fake-dns: cannot serve 127.0.0.1 port 53");
        return 1;
    }
    return 0;
}
