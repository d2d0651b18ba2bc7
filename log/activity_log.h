// The activity log: the daemon's only output once it has detached.
#pragma once
#include <sys/types.h>

#include <cstddef>

// Where every record goes. Tests point it at a file of their own.
inline constexpr const char* kLogPath = "/var/log/ddns.log";
extern const char* log_path;

// The log is emptied once it has grown past this many bytes.
inline constexpr long kLogLimit = 900L * 1024L;

// Every record starts with this prefix (two blanks after the colon).
inline constexpr const char* kRecordPrefix = "Run DDNS Update:  ";

// Set when every record also goes to the supervisor's log, one line each (in the
// foreground): the steps of a cycle on standard output, failure records on standard error,
// each led by its priority ("<6>", "<4>") on a stream that leads to the journal. Neither
// stream ever holds the daemon for more than a fraction of a second: a record it does not
// take in that time is dropped there whole (the file still gets it), and the next line that
// gets through on that stream is led by "ddnsd: warning: standard error was full: N
// records were dropped" (or standard output).
extern bool log_to_stderr;

// What a record tells: a step of the cycle, or that the cycle (or a hook) failed.
enum class RecordKind { step, failure };

// Appends one record: the prefix followed by text, which carries its own newline.
// A log that cannot be opened drops the record (start-up has warned about it), unless a
// held file takes it (see hold_log).
void write_log(const char* text, RecordKind kind = RecordKind::step);

// Opens the log as a record does (creating it), as the daemon's user, and keeps it open from
// then on: when the path is later gone or refused (moved away, and the user may not create
// it again), records go on in the held file, and standard error (in the foreground) is told
// once. Returns 0, or the errno of the open (EPERM for what is not a plain file of its own).
[[nodiscard]] int hold_log();

// Creates the log if it is missing and gives it to the user the daemon will run as, so its
// records and its emptying go on after root is gone. Returns 0 (also when the log cannot
// be opened at all: start-up has warned about that), or the errno of fchown.
[[nodiscard]] int give_log_to(uid_t uid, gid_t gid);
