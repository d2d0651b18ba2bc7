// Runs the real ddnsd with its fixed paths inside private mount and pid namespaces.
//
// The test's own files stand at /etc/ddns.conf, /etc/resolv.conf (naming only 127.0.0.1)
// and /etc/hosts through an overlay on /etc; /var/log is a temporary directory. Nothing of
// the machine's is read or written, and every process started inside dies with the sandbox.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace sandbox {

struct Outcome {
    int status = -1;      // exit status of the started command, -1 if it did not end in time
    std::string out;      // its standard output
    std::string err;      // its standard error
};

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Writes a file that appears as /etc/<name> inside.
    void put_etc(const std::string& name, const std::string& content, mode_t mode = 0600);
    // Writes a file that appears as /var/log/<name> inside.
    void put_log(const std::string& name, const std::string& content);
    // The directory that appears as /var/log inside.
    [[nodiscard]] const std::string& log_dir() const { return log_; }
    // The contents of /var/log/ddns.log as the daemon left them ("" if absent).
    [[nodiscard]] std::string log() const;

    // Starts argv inside and waits (bounded) for it to exit. What it leaves behind (the
    // detached daemon) keeps running until stop().
    Outcome run(const std::vector<std::string>& argv, int timeout_ms = 10000);

    // The host pid of the detached daemon (a process named comm inside), if there is one.
    [[nodiscard]] std::optional<pid_t> daemon_pid(const std::string& comm = "ddnsd") const;

    // Waits (bounded) until the log holds at least n lines.
    bool wait_for_log_lines(std::size_t n, int timeout_ms) const;

    // Ends the namespaces: the kernel kills everything still running inside.
    void stop();

private:
    scratch::Dir root_dir_{"ddnsd-sandbox"};  // removed with everything in it, last
    std::string root_ = root_dir_.path();
    std::string etc_, work_, log_;
    pid_t unshare_pid_ = -1;
    int hold_fd_ = -1;
};

// The path of the ddnsd binary under test (set by the build).
std::string ddnsd_path();

// Lines of text, each without its newline.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace sandbox
