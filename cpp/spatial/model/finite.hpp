#pragma once
// The one finiteness rule for positions: an atom takes part in a spatial
// search only when its three coordinates are finite, and every search and
// analysis names the first atom that breaks the rule the same way.

#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "spatial/model/types.hpp"

namespace korvalin::spatial {

// All three coordinates finite (neither NaN nor infinite).
inline bool is_finite(const Position& p) noexcept {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Keeps in `lowest` the lowest unplaced atom met so far: the one a check
// that looks at several atoms out of index order names.
inline void keep_lowest(std::optional<std::uint32_t>& lowest, std::uint32_t atom) noexcept {
    if (!lowest || atom < *lowest) lowest = atom;
}

// The first position, in array order, with a NaN or infinite coordinate.
std::optional<std::uint32_t> first_non_finite(Positions positions) noexcept;
// The first atom of `atoms`, in list order, whose position has a NaN or
// infinite coordinate; atoms at or past the end of `positions` are not
// looked at (their bounds are checked elsewhere).
std::optional<std::uint32_t> first_non_finite(Positions positions, std::span<const std::uint32_t> atoms) noexcept;

// NonFiniteCoordinate naming the first such position, with `points` (when
// not empty) naming the caller's array.
std::expected<void, SpatialError> refuse_non_finite(Positions positions, std::string_view points = {});

// The refusal of an atom that has no usable position: AtomOutOfBounds when
// it lies past the end of `positions`, NonFiniteCoordinate otherwise.
SpatialError unplaced_atom(Positions positions, std::uint32_t atom, std::string_view points = {});

}  // namespace korvalin::spatial
