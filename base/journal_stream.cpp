// Tells whether the standard streams lead to the journal, which reads priorities off each line.
#include "base/journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/environment.h"

namespace {

// Which of descriptors 0, 1 and 2 are the journal's stream.
std::array<bool, 3> to_journal{};

// Whether fd is the stream $JOURNAL_STREAM names ("DEV:INO", both decimal).
bool is_journal_stream(int fd, std::string_view named)
{
    const std::size_t colon = named.find(':');
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    struct stat st {};
    return colon != std::string_view::npos && read_decimal({named.data(), colon}, dev) &&
           read_decimal({named.data() + colon + 1, named.size() - colon - 1}, ino) && ::fstat(fd, &st) == 0 &&
           st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

void find_journal_streams()
{
    const char* named = environment_value("JOURNAL_STREAM");
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO})
        to_journal[static_cast<std::size_t>(fd)] = named != nullptr && is_journal_stream(fd, named);
}

std::string_view priority_prefix(int fd, Priority priority)
{
    if (fd < 0 || fd > STDERR_FILENO || !to_journal[static_cast<std::size_t>(fd)])
        return {};
    switch (priority) {
    case Priority::error: return "<3>";
    case Priority::warning: return "<4>";
    case Priority::info: break;
    }
    return "<6>";
}
