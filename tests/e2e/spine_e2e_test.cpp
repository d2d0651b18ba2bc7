// The real ddnsd, started as a user would, in a private namespace.
#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace {

TEST(SpineE2E, DetachesAndWritesTimeStamp)
{
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", "DDNS_ZUNA_USER user\nDDNS_ZUNA_PWD pw\nDATA_TYPE Plain\n"
                             "DDNS_SERVER 127.0.0.1\nPORT 1\nSCRIPT_NAME /x\n");
    const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_TRUE(box.wait_for_log_lines(1, 10000));
    EXPECT_TRUE(box.daemon_pid().has_value());
    std::cerr << box.log();
}

}  // namespace
