// Runs the update exchange inside this process against a fake server, with its log kept in a
// private directory, and reads what the exchange leaves behind: records, descriptors, timers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_server.h"
#include "update/request.h"

namespace rig {

// The scrambling key this rig's configurations share with the fake server.
inline constexpr std::string_view kKey = "5f4dcc3b5aa765d61d8327deb882cf99";

// A scenario named by its behaviour and the bytes it answers with, whatever else it may carry.
inline fake::Scenario scenario(fake::Behaviour behaviour, std::string answer = {})
{
    fake::Scenario s;
    s.behaviour = behaviour;
    s.answer = std::move(answer);
    return s;
}

// Descriptors open in this process, counted without touching the heap.
[[nodiscard]] std::size_t open_descriptors();

// True when a one-shot timer of this process is still armed (alarm or the real-time itimer).
[[nodiscard]] bool timer_pending();

class Rig {
public:
    // Points the activity log at a file in a new temporary directory.
    Rig();
    // Puts the log back where it was, removes the directory and forgets the settings.
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Reads a configuration for the mode that names 127.0.0.1 at port as the server.
    void configure(PayloadMode mode, std::uint16_t port);

    // The log's records without their prefix, oldest first.
    [[nodiscard]] std::vector<std::string> records() const;
    void clear_log() const;
    [[nodiscard]] const std::string& log_file() const { return log_file_; }

private:
    std::string dir_;
    std::string log_file_;
    const char* previous_log_path_ = nullptr;
};

}  // namespace rig
