/*
 * Reduces an input/output failure to one of a fixed set of kinds and gives each kind a constant
 * name. A core error is classified by its operating-system number first and by its message text
 * only when it has none. Both mappings end in a fallback, so every input gets an answer and no
 * caller has to handle a failure.
 */
#include "traj/streaming/io_kind.hpp"

#include <cerrno>

#include "core/io/io_error.hpp"

namespace korvalin::traj {

std::string_view io_kind_name(IoErrorKind kind) noexcept {
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added kind without a name.
    switch (kind) {
        case IoErrorKind::NotFound: return "NotFound";
        case IoErrorKind::PermissionDenied: return "PermissionDenied";
        case IoErrorKind::AlreadyExists: return "AlreadyExists";
        case IoErrorKind::WouldBlock: return "WouldBlock";
        case IoErrorKind::NotADirectory: return "NotADirectory";
        case IoErrorKind::IsADirectory: return "IsADirectory";
        case IoErrorKind::InvalidInput: return "InvalidInput";
        case IoErrorKind::InvalidData: return "InvalidData";
        case IoErrorKind::TimedOut: return "TimedOut";
        case IoErrorKind::WriteZero: return "WriteZero";
        case IoErrorKind::StorageFull: return "StorageFull";
        case IoErrorKind::NotSeekable: return "NotSeekable";
        case IoErrorKind::FileTooLarge: return "FileTooLarge";
        case IoErrorKind::Interrupted: return "Interrupted";
        case IoErrorKind::Unsupported: return "Unsupported";
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::OutOfMemory: return "OutOfMemory";
        case IoErrorKind::Other: return "Other";
    }
    // Reached only by a value outside the listed enumerators, such as one made by a cast.
    return "Other";
}

// Several numbers can share one kind, so the number cannot be recovered from the result.
// InvalidData, WriteZero and UnexpectedEof never come from here.
IoErrorKind io_kind_from_errno(int code) noexcept {
    switch (code) {
        case ENOENT: return IoErrorKind::NotFound;
        case EACCES:
        case EPERM: return IoErrorKind::PermissionDenied;
        case EEXIST: return IoErrorKind::AlreadyExists;
        case EAGAIN: return IoErrorKind::WouldBlock;
        case ENOTDIR: return IoErrorKind::NotADirectory;
        case EISDIR: return IoErrorKind::IsADirectory;
        case EINVAL: return IoErrorKind::InvalidInput;
        case ETIMEDOUT: return IoErrorKind::TimedOut;
        case ENOSPC:
        case EDQUOT: return IoErrorKind::StorageFull;
        case ESPIPE: return IoErrorKind::NotSeekable;
        case EFBIG: return IoErrorKind::FileTooLarge;
        case EINTR: return IoErrorKind::Interrupted;
        case ENOSYS:
        case EOPNOTSUPP: return IoErrorKind::Unsupported;
        case ENOMEM: return IoErrorKind::OutOfMemory;
        default: return IoErrorKind::Other;
    }
}

IoErrorKind io_kind_of(const core::IoError& error) noexcept {
    // Zero means the error carries no system number; passed on, it would come out as Other and the
    // message would never be examined.
    if (error.os_code() != 0) return io_kind_from_errno(error.os_code());
    // The text core gives a short read.
    if (error.message() == "failed to fill whole buffer") return IoErrorKind::UnexpectedEof;
    return IoErrorKind::InvalidData;
}

}  // namespace korvalin::traj
