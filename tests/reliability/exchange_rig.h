// Runs the update exchange inside this process against a fake server, with its log kept in a
// private directory, and reads what the exchange leaves behind: records and descriptors.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/scratch.h"
#include "update/request.h"

namespace rig {

// The scrambling key this rig's configurations share with the fake server.
inline constexpr std::string_view kKey = "5f4dcc3b5aa765d61d8327deb882cf99";


// The activity log in a temporary directory, and settings read from a file written there.
class Rig {
public:
    Rig() = default;
    // Forgets the settings; the log goes back where it was.
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Reads a configuration for the mode that names 127.0.0.1 at port as the server.
    void configure(PayloadMode mode, std::uint16_t port);

    // The log's records without their prefix, oldest first.
    [[nodiscard]] std::vector<std::string> records() const { return log_.records(); }
    void clear_log() const { log_.clear(); }
    [[nodiscard]] const std::string& log_file() const { return log_.file(); }

private:
    scratch::Log log_;
};

}  // namespace rig
