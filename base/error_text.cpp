// A small errno table: only what the daemon's own calls can fail with.
#include "base/error_text.h"

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace {

// Word for word glibc's texts, which the terminal messages have always carried. The texts
// are one string, each ended by its zero, in the order of the numbers: an array of pointers
// would need a relocation for each in a position-independent program.
constexpr short kErrors[] = {
    EPERM, ENOENT, EINTR, EIO, ENXIO, EBADF, EAGAIN, ENOMEM, EACCES, EFAULT, EBUSY, ENODEV,
    ENOTDIR, EISDIR, EINVAL, ENFILE, EMFILE, ETXTBSY, EFBIG, ENOSPC, EROFS, ENAMETOOLONG,
    ENOLCK, ENOSYS, ELOOP, EOVERFLOW, EOPNOTSUPP, EAFNOSUPPORT, ESTALE, EDQUOT,
};
constexpr char kTexts[] =
    "Operation not permitted\0"                 // EPERM
    "No such file or directory\0"               // ENOENT
    "Interrupted system call\0"                 // EINTR
    "Input/output error\0"                      // EIO
    "No such device or address\0"               // ENXIO
    "Bad file descriptor\0"                     // EBADF
    "Resource temporarily unavailable\0"        // EAGAIN
    "Cannot allocate memory\0"                  // ENOMEM
    "Permission denied\0"                       // EACCES
    "Bad address\0"                             // EFAULT
    "Device or resource busy\0"                 // EBUSY
    "No such device\0"                          // ENODEV
    "Not a directory\0"                         // ENOTDIR
    "Is a directory\0"                          // EISDIR
    "Invalid argument\0"                        // EINVAL
    "Too many open files in system\0"           // ENFILE
    "Too many open files\0"                     // EMFILE
    "Text file busy\0"                          // ETXTBSY
    "File too large\0"                          // EFBIG
    "No space left on device\0"                 // ENOSPC
    "Read-only file system\0"                   // EROFS
    "File name too long\0"                      // ENAMETOOLONG
    "No locks available\0"                      // ENOLCK
    "Function not implemented\0"                // ENOSYS
    "Too many levels of symbolic links\0"       // ELOOP
    "Value too large for defined data type\0"   // EOVERFLOW
    "Operation not supported\0"                 // EOPNOTSUPP
    "Address family not supported by protocol\0"  // EAFNOSUPPORT
    "Stale file handle\0"                       // ESTALE
    "Disk quota exceeded\0"                     // EDQUOT
    ;

constexpr std::size_t texts_in(std::string_view all)
{
    std::size_t n = 0;
    for (const char c : all)
        n += c == '\0' ? 1 : 0;
    return n;
}
static_assert(texts_in({kTexts, sizeof kTexts - 1}) == sizeof kErrors / sizeof kErrors[0]);

}  // namespace

TextOut& put_error(TextOut& out, int error)
{
    const char* text = kTexts;
    for (const short known : kErrors) {
        if (known == error)
            return out.text(text);
        text += std::char_traits<char>::length(text) + 1;
    }
    return out.text("Unknown error ").number(error);
}
