#include "traj/dispatch/empty_file.hpp"

#include <sys/stat.h>

namespace korvalin::traj {

bool empty_is_valid(TrajectoryFormat format) noexcept {
    return format == TrajectoryFormat::Gro || format == TrajectoryFormat::Xyz || format == TrajectoryFormat::Txyz ||
           format == TrajectoryFormat::LammpsDump;
}

bool is_empty_file(const std::string& path) noexcept {
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}

std::optional<TrajectoryIoError> refuse_empty_file(const std::string& path, TrajectoryFormat format) {
    if (empty_is_valid(format) || !is_empty_file(path)) return std::nullopt;
    return TrajectoryIoError::empty_file(format);
}

}  // namespace korvalin::traj
