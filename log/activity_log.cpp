// Appends records to the activity log, emptying it once it has grown past its limit.
#include "log/activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/bounded_write.h"
#include "base/error_text.h"
#include "base/journal_stream.h"
#include "base/text_out.h"
#include "base/unique_fd.h"

const char* log_path = kLogPath;

namespace {

// /var/log may be writable by others: whatever stands at the path is taken only if it is a
// plain file of its own. A symbolic link or a hard link could aim the root daemon's appends
// and truncation at another file; a FIFO or a device could block it or feed it nothing.
// O_NONBLOCK keeps the open itself from waiting on a FIFO with no reader.
// error gets the errno of a failed open, or 0 when what stands there is not such a file.
UniqueFd open_log(struct stat& st, int& error)
{
    // 0644 whatever the umask: a root daemon must not create a log every user may rewrite.
    UniqueFd fd{::open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                       0644)};
    error = fd ? 0 : errno;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return UniqueFd{};
    return fd;
}

// A daemon that changed user may not create the log again where root made it (root's
// /var/log): it keeps the file it last wrote open, and when the path is gone or refused,
// the records go on there, in the file that was moved away, rather than nowhere. -1: none
// held (a daemon that kept its starter's user creates the log again itself).
int held_log = -1;
// Whether standard error has been told where the records go since the path last opened.
bool told_of_loss = false;

// One line on standard error, once per loss of the path, and only in the foreground:
// once detached, descriptor 2 is whatever was opened last.
void tell_once(int error, bool moved)
{
    if (!log_to_stderr || told_of_loss)
        return;
    told_of_loss = true;
    std::array<char, kMessageSize> buf{};
    TextOut message{buf};
    message.text("ddnsd: warning: cannot open the log ").text(log_path).text(" (");
    if (error != 0)
        put_error(message, error);
    else
        message.text("not a plain file of its own");
    message.text(moved ? "): its records go on in the file that was there, wherever it was moved\n"
                       : "): the file that was there is deleted, and its records are lost until the log can be "
                         "opened again\n");
    if (message.cut())
        return;
    const std::string_view prefix = priority_prefix(STDERR_FILENO, Priority::warning);
    const iovec line[2] = {{const_cast<char*>(prefix.data()), prefix.size()},
                           {const_cast<char*>(message.view().data()), message.view().size()}};
    (void)writev_within(STDERR_FILENO, line, 2, 0, 100);
}

// The descriptor a record goes to (owned by fresh, or the held one), or -1.
int log_for_record(UniqueFd& fresh, struct stat& st)
{
    int error = 0;
    fresh = open_log(st, error);
    if (held_log < 0)
        return fresh.get();
    if (fresh) {
        (void)::close(held_log);
        held_log = fresh.release();
        told_of_loss = false;
        return held_log;
    }
    const bool moved = ::fstat(held_log, &st) == 0 && st.st_nlink > 0;
    tell_once(error, moved);
    return moved ? held_log : -1;
}

// On a full disk or past a size limit the write may stop part-way: cut the file back to
// where this record's bytes began, so the next record does not continue a torn one. The
// offset after the write shows where they began even if another writer appended before
// them; a write that wrote nothing, or a file emptied meanwhile, is left as it is.
void undo_partial_write(int fd, ssize_t written)
{
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (end < written || ::fstat(fd, &st) != 0)
        return;
    const off_t start = end - written;
    if (start <= st.st_size && ::ftruncate(fd, start) != 0) {
    }
}

void write_to_file(const iovec (&parts)[2], ssize_t whole)
{
    struct stat st {};
    UniqueFd fresh;
    const int fd = log_for_record(fresh, st);
    if (fd < 0)
        return;
    // Emptying the open file in place needs no shell and keeps appending at its new start.
    // A log that cannot be emptied goes on growing; there is nobody to tell.
    if (st.st_size > kLogLimit && ::ftruncate(fd, 0) != 0) {
    }
    // One system call per record, so a record is never split by another writer.
    const ssize_t written = ::writev(fd, parts, 2);
    if (written > 0 && written < whole)
        undo_partial_write(fd, written);
}

// A standard stream may be a pipe its reader has stopped reading; a record must not hold the
// daemon there (no cycle, no stop) for longer than this. The first record that finds it
// full waits this long for room, the ones after it none until one gets through; a write
// that blocks all the same is ended after this long too (base/bounded_write.h).
constexpr int kStderrWaitMs = 100;

// What one standard stream has not taken: records dropped whole since the last one it did,
// and whether the last bytes it took end in the middle of a line.
struct StreamLoss {
    std::size_t dropped = 0;
    bool torn = false;
};
StreamLoss out_loss;
StreamLoss err_loss;

// Mirrors a record to fd (standard output or error), led by its priority where the journal
// reads it, or drops it whole. The first line that gets through after drops is led by their
// count, in the same write, so a reader learns of the gap where it is; a line cut short
// (only ever a write that blocked past its time) is ended with a newline first, so the next
// line starts whole.
void write_to_stream(int fd, StreamLoss& loss, const iovec (&record)[2], Priority priority)
{
    std::array<char, 96> notice_text{};
    TextOut notice{notice_text};
    if (loss.dropped > 0) {
        notice.text(priority_prefix(fd, Priority::warning)).text("ddnsd: warning: ");
        notice.text(fd == STDOUT_FILENO ? "standard output" : "standard error").text(" was full: ");
        notice.number(static_cast<long long>(loss.dropped));
        notice.text(loss.dropped == 1 ? " record was dropped\n" : " records were dropped\n");
    }
    const std::string_view prefix = priority_prefix(fd, priority);
    iovec parts[5] = {
        {const_cast<char*>("\n"), loss.torn ? 1U : 0U},
        {notice_text.data(), notice.view().size()},
        {const_cast<char*>(prefix.data()), prefix.size()},
        record[0],
        record[1],
    };
    const std::size_t head = parts[0].iov_len + parts[1].iov_len;
    const std::size_t record_size = parts[2].iov_len + parts[3].iov_len + parts[4].iov_len;
    const ssize_t n = writev_within(fd, parts, 5, loss.dropped > 0 ? 0 : kStderrWaitMs, kStderrWaitMs);
    std::size_t written = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (written < head) {
        // The notice did not get through whole: its count stands, and grows by this record.
        if (written > 0)
            loss.torn = written != parts[0].iov_len;
        ++loss.dropped;
        return;
    }
    loss.dropped = 0;
    written -= head;
    loss.torn = written > 0 && written < record_size;
    if (written < record_size)
        loss.dropped = 1;
}

}  // namespace

bool log_to_stderr = false;

void write_log(const char* text, RecordKind kind)
{
    iovec parts[2] = {
        {const_cast<char*>(kRecordPrefix), std::strlen(kRecordPrefix)},
        {const_cast<char*>(text), std::strlen(text)},
    };
    const ssize_t whole = static_cast<ssize_t>(parts[0].iov_len + parts[1].iov_len);
    write_to_file(parts, whole);
    // A supervisor's log (the journal, logread, podman logs) gets the same line, whether or
    // not the file could be written; but the file keeps it even when standard error cannot.
    if (!log_to_stderr)
        return;
    if (kind == RecordKind::step)
        write_to_stream(STDOUT_FILENO, out_loss, parts, Priority::info);
    else
        write_to_stream(STDERR_FILENO, err_loss, parts, Priority::warning);
}

int give_log_to(uid_t uid, gid_t gid)
{
    // The same open and checks as every record's, so the descriptor changed hands is the
    // plain file the records go to, never what a link points at.
    struct stat st {};
    int error = 0;
    const UniqueFd fd = open_log(st, error);
    if (!fd || (st.st_uid == uid && st.st_gid == gid))
        return 0;
    return ::fchown(fd.get(), uid, gid) == 0 ? 0 : errno;
}

int hold_log()
{
    struct stat st {};
    int error = 0;
    UniqueFd fd = open_log(st, error);
    if (!fd)
        return error != 0 ? error : EPERM;
    if (held_log >= 0)
        (void)::close(held_log);
    held_log = fd.release();
    return 0;
}
