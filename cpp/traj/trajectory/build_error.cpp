/*
 * Turns a failed trajectory build into its text, its numeric code and a diagnostic carrying both;
 * the kind alone decides which text and code apply, and the frame and atom counts are read for
 * FrameAtomCount only.
 */
#include "traj/trajectory/build_error.hpp"

namespace korvalin::traj {

std::string TrajectoryBuildError::message() const {
    switch (kind) {
        case Kind::DimensionOverflow: return "trajectory coordinate dimensions overflow addressable memory";
        case Kind::FrameAtomCount:
            return "trajectory frame " + std::to_string(frame) + " has " + std::to_string(found) + " atoms; expected " +
                   std::to_string(expected);
    }
    return "trajectory coordinate dimensions overflow addressable memory";
}

std::uint16_t TrajectoryBuildError::code() const noexcept { return kind == Kind::FrameAtomCount ? 5102 : 1903; }

core::Diagnostic TrajectoryBuildError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(code())).with_message(message());
}

}  // namespace korvalin::traj
