#pragma once
// Water bridges: one water hydrogen-bonded (by modelled hydrogens) to two
// non-water atoms links them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/interaction/hbond.hpp"

namespace korvalin::analysis {

struct WaterBridge {
    std::uint32_t water = 0;
    std::uint32_t first = 0;   // the partner of lower index
    std::uint32_t second = 0;  // the partner of higher index
    friend bool operator==(const WaterBridge&, const WaterBridge&) = default;
};

// Sorted by (water, first, second), no repeats.
struct WaterBridgeTable {
    std::vector<std::uint32_t> water, first, second;
    std::size_t size() const noexcept { return water.size(); }
    WaterBridge row(std::size_t k) const noexcept { return {water[k], first[k], second[k]}; }
};

// Whether the atom belongs to a water: its residue name (trimmed, any case)
// is a water name; else, unless "component_kind" says another kind, its
// residue is one oxygen and at most two hydrogens.
bool is_water(const core::StructureData& data, std::uint32_t atom) noexcept;

// The hydrogen bonds of `hydrogen_bonds_with_policy` (its errors pass
// through), each bond between a water and a non-water atom making that atom
// a partner of the water, and every two altloc-compatible partners a bridge.
HydrogenBondResult<WaterBridgeTable> water_bridges_with_policy(const core::Structure& structure,
                                                               const HydrogenBondGeometry& geometry,
                                                               const HydrogenBondPolicy& policy,
                                                               const core::ExecutionContext& context);

}  // namespace korvalin::analysis
