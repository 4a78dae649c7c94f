#pragma once
// A read-only view of an ensemble of frames: F frames of A atoms, the point
// of atom a in frame f at f * A + a. Ensemble statistics read their frames
// through it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "core/diagnostic/diagnostic.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct FrameViewError {
    enum class Kind : std::uint8_t { DimensionOverflow = 0, CountMismatch = 1 };
    Kind kind = Kind::DimensionOverflow;

    // "frame dimensions overflow addressable coordinates" (E1903),
    // "coordinate count does not match frame dimensions" (E5102).
    std::string message() const;
    std::uint16_t code() const noexcept { return kind == Kind::DimensionOverflow ? 1903 : 5102; }
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(FrameViewError, FrameViewError) = default;
};

class FrameView {
public:
    // Refuses F * A past 64 bits, and a point count other than F * A.
    static std::expected<FrameView, FrameViewError> create(std::span<const Vec3f> positions, std::uint64_t frames,
                                                           std::uint64_t atoms);

    std::span<const Vec3f> positions() const noexcept { return positions_; }
    std::uint64_t n_frames() const noexcept { return frames_; }
    std::uint64_t n_atoms() const noexcept { return atoms_; }
    // The points of frame f, from f * A to (f + 1) * A with checked
    // arithmetic; none when they do not lie inside the positions.
    std::optional<std::span<const Vec3f>> frame(std::uint64_t f) const noexcept;

private:
    FrameView(std::span<const Vec3f> positions, std::uint64_t frames, std::uint64_t atoms) noexcept
        : positions_(positions), frames_(frames), atoms_(atoms) {}
    std::span<const Vec3f> positions_;
    std::uint64_t frames_ = 0;
    std::uint64_t atoms_ = 0;
};

}  // namespace korvalin::traj
