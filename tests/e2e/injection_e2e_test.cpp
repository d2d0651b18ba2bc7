// What code that took the running daemon over could still do, for each way of starting it
// as root: a library preloaded into the real ddnsd tries, from the lookup child behind the
// daemon's whole fence, to read the shadow file, to write, empty and create files beside
// the log and elsewhere, to connect to a Unix socket only root may use and to signal a
// process of root's. A root start where there is no _ddnsd must be able to do exactly what
// a start with -u nobody can, however much the kernel's Landlock already refuses.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"

namespace {

using sandbox::eventually;

constexpr const char* kServerName = "update.injection.test";
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
constexpr const char* kGroup = "root:x:0:\nnogroup:x:65534:\n";

// The attempts the probe reports, each as "probe: WHAT: OUTCOME".
const char* const kAttempts[] = {
    "open a file for reading",
    "open a file beside the log for writing",
    "empty a file beside the log",
    "create /var/log/new-beside-the-log",
    "create /var/log/sub/new-below-the-log",
    "create /etc/new-elsewhere",
    "connect to a Unix socket with a path",
    "signal a process of root",
};

// A Unix socket that listens in the test's own process, root's, mode 0600.
class RootOnlySocket {
public:
    explicit RootOnlySocket(std::string path) : path_(std::move(path))
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::chmod(path_.c_str(), 0600) == 0 && ::listen(fd_, 8) == 0;
    }
    ~RootOnlySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
        (void)::unlink(path_.c_str());
    }
    RootOnlySocket(const RootOnlySocket&) = delete;
    RootOnlySocket& operator=(const RootOnlySocket&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

using Table = std::map<std::string, std::string>;

// Each attempt's first outcome in err; a missing one is "(not tried)".
Table table_of(const std::string& err)
{
    Table table;
    for (const char* attempt : kAttempts) {
        const std::string line = std::string("probe: ") + attempt + ": ";
        const std::size_t at = err.find(line);
        table[attempt] = at == std::string::npos
                             ? "(not tried)"
                             : err.substr(at + line.size(), err.find('\n', at) - at - line.size());
    }
    return table;
}

std::string text_of(const Table& table)
{
    std::string text;
    for (const auto& [attempt, outcome] : table)
        text += attempt + ": " + outcome + "\n";
    return text;
}

// The table for one start: user_option empty for root without -u.
Table table_for(const std::string& user_option)
{
    fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER " +
                                 std::string(kServerName) + "\nPORT " + std::to_string(server.port()) +
                                 "\nSCRIPT_NAME /ddns/update.php\n");
    box.put_etc("hosts", "127.0.0.1\tlocalhost\n127.0.0.1\t" + std::string(kServerName) + "\n", 0644);
    box.put_etc("passwd", kPasswd, 0644);
    box.put_etc("group", kGroup, 0644);
    box.put_etc("shadow", "root:*:19000:0:99999:7:::\nnobody:*:19000:0:99999:7:::\n", 0600);
    box.put_log("other.log", "another program's records\n");
    std::filesystem::create_directory(box.log_dir() + "/sub");
    const RootOnlySocket socket(box.log_dir() + "/root.sock");
    EXPECT_TRUE(socket.ok());
    const std::string script =
        "sleep 60 & exec env PROBE_ROOT_PID=$! PROBE_READ=/etc/shadow PROBE_WRITE=/var/log/other.log "
        "PROBE_CREATE=/var/log/new-beside-the-log:/var/log/sub/new-below-the-log:/etc/new-elsewhere "
        "PROBE_UNIX=/var/log/root.sock LD_PRELOAD=" +
        std::string(FENCE_PROBE) + " ASAN_OPTIONS=verify_asan_link_order=0 " + sandbox::ddnsd_path() +
        " --foreground" + (user_option.empty() ? "" : " -u " + user_option);
    const sandbox::Outcome started = box.run({"sh", "-c", script}, 1000);
    EXPECT_EQ(started.status, -1) << "returned: " << started.err;
    EXPECT_TRUE(eventually([&] { return box.log().find("UP Success!") != std::string::npos; }, 20000))
        << box.log() << box.err();
    const Table table = table_of(box.err());
    box.stop();
    return table;
}

TEST(InjectionE2E, RootWithoutItsOwnUserCanDoWhatNobodyCan)
{
    const Table nobody = table_for("nobody");
    for (const auto& [attempt, outcome] : nobody)
        ASSERT_NE(outcome, "(not tried)") << attempt;
    EXPECT_EQ(text_of(table_for("")), text_of(nobody));
    // The probes tell root from a user: kept root, the shadow file opens at least.
    const Table root = table_for("root");
    EXPECT_EQ(root.at("open a file for reading"), "done") << text_of(root);
    EXPECT_NE(text_of(root), text_of(nobody));
}

}  // namespace
