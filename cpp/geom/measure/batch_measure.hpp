#pragma once
// Batched measures over parallel lists of positions: row i of every list
// gives out[i]. The output is the caller's slice (64-bit floats, radians for
// angles); nothing is allocated. Degenerate rows are written as NaN.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/diagnostic/diagnostic.hpp"
#include "geom/types.hpp"

namespace korvalin::geom {

// A list, in argument order, whose length differs from the first list's.
struct BatchGeometryError {
    std::uint64_t expected = 0;  // the first list's length
    std::uint64_t received = 0;  // the first differing list's length

    // "batch geometry expected {expected} rows but received {received}".
    std::string message() const;
    // E5102 with the message, no context items.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const BatchGeometryError&, const BatchGeometryError&) = default;
};

// out[i] = |right[i] - left[i]|. Returns the row count.
std::expected<std::size_t, BatchGeometryError> distances_into(std::span<const Position> left,
                                                              std::span<const Position> right,
                                                              std::span<double> out) noexcept;

// out[i] = angle(first[i], vertex[i], third[i]), NaN where it has no value.
std::expected<std::size_t, BatchGeometryError> angles_into(std::span<const Position> first,
                                                           std::span<const Position> vertex,
                                                           std::span<const Position> third,
                                                           std::span<double> out) noexcept;

// out[i] = dihedral(first[i], second[i], third[i], fourth[i]), NaN where it has
// no value.
std::expected<std::size_t, BatchGeometryError> torsions_into(std::span<const Position> first,
                                                             std::span<const Position> second,
                                                             std::span<const Position> third,
                                                             std::span<const Position> fourth,
                                                             std::span<double> out) noexcept;

}  // namespace korvalin::geom
