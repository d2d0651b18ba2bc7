// The real ddnsd looking its server's name up through Debian's nscd, unpacked (never
// installed) by tools/fetch-nscd, which the test starts in the sandbox's own namespaces with
// a configuration of its own (the sandbox's /run holds its socket, and a tmpfs over
// /var/cache its cache directory). glibc asks nscd first; a cache miss's answer comes back
// over nscd's socket, a hit from the cache shared with the client or over the socket again:
// each must get through the daemon's filter and Landlock rules to a successful cycle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"

namespace {

constexpr const char* kNscd = DDNSD_NSCD;
constexpr const char* kServerName = "update.nscd.test";

std::string nscd_conf(bool shared)
{
    return std::string("\tdebug-level\t0\n\tparanoia\tno\n") +
           "\tenable-cache\thosts\tyes\n\tpositive-time-to-live\thosts\t3600\n"
           "\tnegative-time-to-live\thosts\t20\n\tcheck-files\thosts\tyes\n\tpersistent\thosts\tno\n"
           "\tshared\thosts\t" + (shared ? "yes" : "no") + "\n"
           "\tenable-cache\tpasswd\tno\n\tenable-cache\tgroup\tno\n\tenable-cache\tservices\tno\n"
           "\tenable-cache\tnetgroup\tno\n";
}

TEST(NscdE2E, LooksTheServerUpThroughNscdSharedOrNot)
{
    if (::access(kNscd, X_OK) != 0)
        GTEST_SKIP() << kNscd << " is missing (tools/setup unpacks it)";
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared" : "not shared");
        fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
        sandbox::Sandbox box;
        box.put_named_server(kServerName, server.port());
        box.put_etc("nsswitch.conf", "hosts: files dns\n", 0644);
        box.put_etc("nscd.conf", nscd_conf(shared), 0644);
        // Two cycles: the first a cache miss, the second a hit.
        const std::string ddnsd = sandbox::ddnsd_path();
        const std::string script =
            "mkdir -p /run/nscd && mount -t tmpfs tmpfs /var/cache && mkdir /var/cache/nscd && " + std::string(kNscd) +
            " -f /etc/nscd.conf || exit 90\n"
            "i=0; while [ ! -S /run/nscd/socket ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
            "[ -S /run/nscd/socket ] || exit 91\n" +
            ddnsd + " --once || exit $?\n" + ddnsd + " --once\n";
        const sandbox::Outcome outcome = box.run({"sh", "-c", script}, 60000);
        EXPECT_EQ(outcome.status, 0) << outcome.err << box.log();
        const std::string log = box.log();
        std::size_t successes = 0;
        for (std::size_t at = log.find("UP Success!"); at != std::string::npos; at = log.find("UP Success!", at + 1))
            ++successes;
        EXPECT_EQ(successes, 2u) << log;
        EXPECT_EQ(log.find("Can't resolve host"), std::string::npos) << log;
    }
}

}  // namespace
