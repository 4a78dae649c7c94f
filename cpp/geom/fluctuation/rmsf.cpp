/*
 * Turns a series of frames into one fluctuation value per atom without keeping the frames. rmsf
 * compares the frame lengths, feeds each frame to push and then calls finish; a caller can also
 * drive the accumulator itself. push moves the means, the deviation sums and the frame count
 * forward together, while finish only reads them, so it may be called between pushes.
 */
#include "geom/fluctuation/rmsf.hpp"

#include <cmath>

namespace korvalin::geom {

std::string_view message(FluctuationError error) noexcept {
    switch (error) {
        case FluctuationError::NoFrames: return "no frames were supplied, so there is nothing to average over";
        case FluctuationError::AtomCountMismatch: return "frames disagree on how many atoms they hold";
        case FluctuationError::TooManyFrames: return "the frame count exceeds what the accumulator can represent";
    }
    // Reached only by a value outside the enumerators, which then reads as NoFrames; code falls
    // back the same way.
    return "no frames were supplied, so there is nothing to average over";
}

core::Code code(FluctuationError error) noexcept {
    switch (error) {
        case FluctuationError::NoFrames: return core::Code::error(5103);
        case FluctuationError::AtomCountMismatch: return core::Code::error(5102);
        case FluctuationError::TooManyFrames: return core::Code::error(1903);
    }
    return core::Code::error(5103);
}

core::Diagnostic to_diagnostic(FluctuationError error) {
    return core::Diagnostic(code(error)).with_message(message(error));
}

RmsfAccumulator::RmsfAccumulator(std::size_t atoms) : mean_(atoms), squared_deviation_(atoms, 0.0) {}

std::expected<void, FluctuationError> RmsfAccumulator::push(std::span<const Position> frame) noexcept {
    if (frame.size() != atoms()) return std::unexpected(FluctuationError::AtomCountMismatch);
    // Both tests must stay ahead of the increment, or a refused frame would still count in the
    // divisor that finish uses.
    if (frames_ + 1 > kMaxExactCount) return std::unexpected(FluctuationError::TooManyFrames);
    ++frames_;
    const double c = 1.0 / static_cast<double>(frames_);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const Vec3 x = widen(frame[i]);
        Vec3& mu = mean_[i];
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double d = x[k] - mu[k];
            const double next = c * d + mu[k];
            // One factor uses the old mean and the other the new one, so earlier frames need no
            // second visit. For values 1 then 3: d = 1, next = 1 adds 0; then d = 2, next = 2 adds
            // 2 * (3 - 2) = 2, and finish gives sqrt(2 / 2) = 1.
            sum += d * (x[k] - next);
            mu[k] = next;
        }
        squared_deviation_[i] += sum;
    }
    return {};
}

std::expected<std::vector<double>, FluctuationError> RmsfAccumulator::finish() const {
    if (frames_ == 0) return std::unexpected(FluctuationError::NoFrames);
    if (frames_ > kMaxExactCount) return std::unexpected(FluctuationError::TooManyFrames);
    const double c = 1.0 / static_cast<double>(frames_);
    std::vector<double> out(atoms());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double v = squared_deviation_[i] * c;
        // The last branch is reached only by NaN, which fails both comparisons and is passed on
        // rather than reported as 0.
        out[i] = v > 0.0 ? std::sqrt(v) : (v <= 0.0 ? 0.0 : v);
    }
    return out;
}

std::expected<std::vector<double>, FluctuationError> rmsf(std::span<const std::span<const Position>> frames) {
    if (frames.empty()) return std::unexpected(FluctuationError::NoFrames);
    const std::size_t atoms = frames.front().size();
    for (const auto& frame : frames) {
        if (frame.size() != atoms) return std::unexpected(FluctuationError::AtomCountMismatch);
    }
    RmsfAccumulator accumulator(atoms);
    for (const auto& frame : frames) {
        if (auto pushed = accumulator.push(frame); !pushed) return std::unexpected(pushed.error());
    }
    return accumulator.finish();
}

}  // namespace korvalin::geom
