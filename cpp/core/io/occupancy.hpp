#pragma once

// Occupancy normalisation after a read: finds present occupancies outside
// 0 to 1 and keeps, clamps or refuses them as the read's occupancy policy says.

#include <cstdint>
#include <optional>
#include <utility>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::core::occupancy {

struct Scan {
    // Present occupancies below 0, above 1 or not a number.
    std::uint64_t count = 0;
    // The first such atom in structure order and its occupancy.
    std::optional<std::pair<std::uint32_t, float>> first;
};

// One pass over the occupancy columns. A ragged ensemble sums its members and
// reports the first offending atom of the first member that has one, by its
// index within that member.
Scan scan(const Structure& structure) noexcept;

// A copy whose present occupancies are clamped into 0 to 1, with the same
// chunk boundaries and everything else shared; none when a row cannot be read.
std::optional<Structure> clamped(const Structure& structure);

// The finding of `code` (E3009 or W3014) for a scan with a first atom:
// ("atoms", count), ("first_atom", index), ("first_occupancy", value).
Diagnostic finding(Code code, const Scan& result);

// Applies `policy`, adding its finding to `findings`. Gives the structure to
// continue with (the clamped copy under Clamp), or none when the read fails.
std::optional<Structure> apply(Structure structure, OccupancyPolicy policy, Diagnostics& findings);

}  // namespace korvalin::core::occupancy
