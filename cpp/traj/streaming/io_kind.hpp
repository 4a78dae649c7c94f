#pragma once
// The kind of an input/output failure, without the operating system's
// message. Trajectory errors store only the kind and print its fixed name.

#include <cstdint>
#include <string_view>

namespace korvalin::core {
class IoError;
}

namespace korvalin::traj {

enum class IoErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    FileTooLarge,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    Other,
};

// The kind's one name, such as "UnexpectedEof" or "NotFound".
std::string_view io_kind_name(IoErrorKind kind) noexcept;

// The kind of an operating-system error number (errno); Other for numbers
// without a kind of their own.
IoErrorKind io_kind_from_errno(int code) noexcept;

// The kind of a core I/O failure: its errno when it has one, UnexpectedEof
// for a short read, otherwise InvalidData.
IoErrorKind io_kind_of(const core::IoError& error) noexcept;

}  // namespace korvalin::traj
