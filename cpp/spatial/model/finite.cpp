/*
 * Scans positions for NaN or infinite coordinates and turns an atom found unusable into a
 * SpatialError.
 */
#include "spatial/model/finite.hpp"

namespace korvalin::spatial {

std::optional<std::uint32_t> first_non_finite(Positions positions) noexcept {
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (!is_finite(positions[i])) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> first_non_finite(Positions positions, std::span<const std::uint32_t> atoms) noexcept {
    for (const std::uint32_t atom : atoms) {
        // The bounds test must come first: with 3 positions, atoms {7, 1} pass over 7 unread and
        // test 1.
        if (atom < positions.size() && !is_finite(positions[atom])) return atom;
    }
    return std::nullopt;
}

std::expected<void, SpatialError> refuse_non_finite(Positions positions, std::string_view points) {
    if (const auto atom = first_non_finite(positions)) {
        return std::unexpected(SpatialError::non_finite_coordinate(*atom, points));
    }
    return {};
}

SpatialError unplaced_atom(Positions positions, std::uint32_t atom, std::string_view points) {
    if (atom >= positions.size()) return SpatialError::atom_out_of_bounds(atom);
    // The coordinates are not looked at here, so an atom in range must already be known to be
    // non-finite.
    return SpatialError::non_finite_coordinate(atom, points);
}

}  // namespace korvalin::spatial
