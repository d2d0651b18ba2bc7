// Appends records to the activity log, emptying it once it has grown past its limit.
#include "service/activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "service/unique_fd.h"

const char* log_path = kLogPath;

void write_log(const char* text)
{
    // 0644 whatever the umask: a root daemon must not create a log every user may rewrite.
    UniqueFd fd{::open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    if (!fd)
        return;

    // Emptying the open file in place needs no shell and keeps appending at its new start.
    struct stat st {};
    // A log that cannot be emptied goes on growing; there is nobody to tell.
    if (::fstat(fd.get(), &st) == 0 && st.st_size > kLogLimit && ::ftruncate(fd.get(), 0) != 0) {
    }

    // One system call per record, so a record is never split by another writer.
    iovec parts[2] = {
        {const_cast<char*>(kRecordPrefix), std::strlen(kRecordPrefix)},
        {const_cast<char*>(text), std::strlen(text)},
    };
    if (::writev(fd.get(), parts, 2) < 0) {
    }
}
