#pragma once
// Per-atom root-mean-square fluctuation about each atom's mean position over
// a series of frames, in one streaming pass with Welford's running mean. No
// frame is fitted here: callers that want fluctuations after a fit superpose
// the frames first.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "geom/types.hpp"

namespace korvalin::geom {

enum class FluctuationError : std::uint8_t {
    NoFrames,           // E5103
    AtomCountMismatch,  // E5102
    TooManyFrames,      // E1903
};

std::string_view message(FluctuationError error) noexcept;
core::Code code(FluctuationError error) noexcept;
// The code with the text as the message, no context items.
core::Diagnostic to_diagnostic(FluctuationError error);

// Running means and squared-deviation sums of a fixed number of atoms: 32
// bytes per atom, whatever the number of frames.
class RmsfAccumulator {
public:
    explicit RmsfAccumulator(std::size_t atoms);

    std::size_t atoms() const noexcept { return squared_deviation_.size(); }
    std::uint64_t frames() const noexcept { return frames_; }
    std::span<const Vec3> mean() const noexcept { return mean_; }
    std::span<const double> squared_deviation() const noexcept { return squared_deviation_; }

    // Adds one frame. A frame of another length (AtomCountMismatch) or one past
    // 2^53 frames (TooManyFrames) leaves the accumulator unchanged.
    std::expected<void, FluctuationError> push(std::span<const Position> frame) noexcept;
    // sqrt(sum / frames) per atom, 0 where that sum is zero or negative.
    std::expected<std::vector<double>, FluctuationError> finish() const;

private:
    std::vector<Vec3> mean_;
    std::vector<double> squared_deviation_;
    std::uint64_t frames_ = 0;
};

// The RMSF of every atom over all frames. Every frame must hold as many
// positions as the first; that is checked before anything is computed.
std::expected<std::vector<double>, FluctuationError> rmsf(std::span<const std::span<const Position>> frames);

}  // namespace korvalin::geom
