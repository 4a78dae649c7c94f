/*
 * Bounds-checks a flat list of positions as frames of equal atom count and cuts single frames out
 * of it. The match between frames, atoms and positions that create() establishes is what frame()
 * relies on to find the end.
 */
#include "traj/ensembles/frame_view.hpp"

namespace korvalin::traj {

std::string FrameViewError::message() const {
    return kind == Kind::DimensionOverflow ? "frame dimensions overflow addressable coordinates"
                                           : "coordinate count does not match frame dimensions";
}

core::Diagnostic FrameViewError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(code())).with_message(message());
}

std::expected<FrameView, FrameViewError> FrameView::create(std::span<const Vec3f> positions, std::uint64_t frames,
                                                           std::uint64_t atoms) {
    std::uint64_t points = 0;
    // Tested before the counts are compared, as a wrapped product could match: 2^32 frames of 2^32
    // atoms wrap to 0, the size of an empty span.
    if (__builtin_mul_overflow(frames, atoms, &points)) {
        return std::unexpected(FrameViewError{FrameViewError::Kind::DimensionOverflow});
    }
    if (points != positions.size()) return std::unexpected(FrameViewError{FrameViewError::Kind::CountMismatch});
    return FrameView(positions, frames, atoms);
}

std::optional<std::span<const Vec3f>> FrameView::frame(std::uint64_t f) const noexcept {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    // With 3 atoms and 9 positions, frame 2 spans 6 to 9 and is the last; frame 3 would end at 12
    // and gives nullopt.
    if (__builtin_mul_overflow(f, atoms_, &begin) || __builtin_add_overflow(begin, atoms_, &end) ||
        end > positions_.size()) {
        return std::nullopt;
    }
    return positions_.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(atoms_));
}

}  // namespace korvalin::traj
