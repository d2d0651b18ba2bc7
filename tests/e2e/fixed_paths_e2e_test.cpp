// The real ddnsd against whatever a careless administrator or a local user may put at its
// fixed log path, and against a full /var/log: nothing else is written or emptied, the
// daemon neither blocks nor dies, and no record is ever left torn.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

const std::string kPrefix = "Run DDNS Update:  ";
// Past the emptying limit, so emptying it would show as well as appending to it.
const std::string kVictimBytes = "precious\n" + std::string(921600, 'v');

std::string conf(std::uint16_t port)
{
    return "DDNS_ZUNA_USER user\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\n"
           "PORT " +
           std::to_string(port) + "\nSCRIPT_NAME /ddns/update\n";
}

std::string ok_answer() { return fake::plain_answer(fake::result_body("0", "198.51.100.7")); }

// Starts the daemon and waits until its first exchange has reached the server and, a moment
// later, written its last records; whatever the log path holds must not stop it before that.
std::optional<pid_t> run_one_cycle(sandbox::Sandbox& box, const fake::Server& server)
{
    const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(server.wait_for_connections(1, 20000)) << "the daemon never reached the server";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return box.daemon_pid();
}

TEST(FixedPathsE2E, ALogPathThatIsNoPlainFileIsLeftAlone)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> plant;
    };
    const Case cases[] = {
        {"symbolic link to another file",
         [](const std::string& dir) { fs::create_symlink("/var/log/victim", dir + "/ddns.log"); }},
        {"hard link to another file",
         [](const std::string& dir) { fs::create_hard_link(dir + "/victim", dir + "/ddns.log"); }},
        {"FIFO without a reader",
         [](const std::string& dir) { ASSERT_EQ(::mkfifo((dir + "/ddns.log").c_str(), 0644), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Server server(fake::answering(ok_answer()));
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf(server.port()));
        box.put_log("victim", kVictimBytes);
        c.plant(box.log_dir());
        const auto type = fs::symlink_status(box.log_dir() + "/ddns.log").type();

        EXPECT_TRUE(run_one_cycle(box, server).has_value()) << "the daemon is gone";
        EXPECT_TRUE(scratch::read_file(box.log_dir() + "/victim") == kVictimBytes) << "the other file changed";
        EXPECT_EQ(fs::symlink_status(box.log_dir() + "/ddns.log").type(), type);
    }
}

// A reader on a FIFO in the log's place gets nothing, and a broken pipe ends nothing.
TEST(FixedPathsE2E, AFifoWithAReaderGetsNoRecordAndSigpipeIsIgnored)
{
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf(server.port()));
    const std::string fifo = box.log_dir() + "/ddns.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    const std::optional<pid_t> daemon = run_one_cycle(box, server);
    ASSERT_TRUE(daemon.has_value());
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "a record went into the FIFO";
    ::close(reader);

    ASSERT_EQ(::kill(*daemon, SIGPIPE), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(box.daemon_pid(), daemon) << "SIGPIPE ended the daemon";
}

// On a full /var/log every record of a cycle is dropped whole; once there is room again,
// the next cycle's records follow the old log's last line, each a line of its own.
TEST(FixedPathsE2E, AFullDiskTearsNoRecord)
{
    // Two pages: the log fills all but 6 bytes of the first, a filler takes the second.
    constexpr std::size_t kPage = 4096;
    const std::string earlier = std::string(kPage - 6 - 1, 'e') + "\n";
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box({.log_tmpfs_kib = 8});
    box.put_etc("ddns.conf", conf(server.port()));
    box.put_log("ddns.log", earlier);
    box.put_log("filler", std::string(kPage, 'f'));

    ASSERT_TRUE(run_one_cycle(box, server).has_value());
    EXPECT_TRUE(box.log() == earlier) << "the log changed on a full disk: ..."
                                      << box.log().substr(earlier.size() > 40 ? earlier.size() - 40 : 0);

    fs::remove(box.inside("/var/log/filler"));
    ASSERT_TRUE(server.wait_for_connections(2, 75000)) << "no second cycle";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string log = box.log();
    ASSERT_EQ(log.substr(0, earlier.size()), earlier);
    const std::vector<std::string> added = sandbox::lines_of(log.substr(earlier.size()));
    ASSERT_EQ(added.size(), 7u) << log.substr(earlier.size());
    for (const std::string& line : added)
        EXPECT_EQ(line.substr(0, kPrefix.size()), kPrefix) << line;
    EXPECT_EQ(added.back(), kPrefix + "Update IP =  198.51.100.7; UP Success!");
}

}  // namespace
