/*
 * Screens a path before a reader opens it, using stat to tell what it names and opening it only
 * when it is a regular file. The two refusals return none when the read may go on, and otherwise
 * an error ready to hand to the caller.
 */
#include "traj/dispatch/empty_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/io/collect.hpp"
#include "core/io/file_handle.hpp"

namespace korvalin::traj {

bool blank_text_is_valid(TrajectoryFormat format) noexcept {
    return format == TrajectoryFormat::Gro || format == TrajectoryFormat::Xyz || format == TrajectoryFormat::Txyz ||
           format == TrajectoryFormat::LammpsDump;
}

// A failed stat gives false, so a missing path is not called empty here; refuse_unopenable_file
// reports it.
bool is_empty_file(const std::string& path) noexcept {
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}

std::optional<TrajectoryIoError> refuse_empty_file(const std::string& path, TrajectoryFormat format) {
    if (!is_empty_file(path)) return std::nullopt;
    return TrajectoryIoError::empty_file(format);
}

std::optional<TrajectoryIoError> refuse_unopenable_file(const std::string& path) {
    // A path with a NUL byte is refused by the reader that opens it.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    struct stat status{};
    int failure = 0;
    if (::stat(path.c_str(), &status) != 0) {
        failure = errno;
    } else if (S_ISDIR(status.st_mode)) {
        // stat succeeds on a directory, so the reason is supplied by hand.
        failure = EISDIR;
    } else if (S_ISREG(status.st_mode)) {
        auto file = core::FileHandle::open_read(path);
        if (!file) failure = file.error().os_code();
    }
    if (failure == 0) return std::nullopt;
    return TrajectoryIoError::from_diagnostic(
        core::read_failure("input could not be opened", path, core::IoError::from_errno(failure)));
}

}  // namespace korvalin::traj
