#pragma once
// The ring search of carbohydrate perception: depth-first paths from an
// oxygen through carbons of one residue, over the single and unrecorded-order
// bonds, closed into chordless rings of five or six atoms.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "chem/carbohydrates/types.hpp"
#include "chem/model/component.hpp"
#include "core/bond/bond_table.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem::saccharide {

// Neighbour visits allowed for a whole call, and the most neighbours an atom
// of a candidate residue may have in the ring bond view.
inline constexpr std::uint64_t kWorkBudget = 10'000'000;
inline constexpr std::size_t kDegreeLimit = 64;

// E6008 "saccharide graph exceeds traversal degree limit 64".
core::Diagnostic degree_exceeded();
// E6008 "saccharide ring traversal exceeds its complete-inventory work budget".
core::Diagnostic budget_exhausted();

// The bonds of order 0 (single) or 6 (not recorded) of a table, the only ones
// a saccharide ring is made of.
core::BondTable ring_bond_view(const core::BondTable& bonds);

// The search over one residue. `view` is the ring bond view's adjacency;
// `budget` the call's remaining neighbour visits; `definition` the residue's
// component definition or null.
class RingSearch {
public:
    RingSearch(const core::StructureData& data, const core::BondAdjacency& view, core::ResidueIndex residue,
               std::optional<SnfgSymbol> symbol, const Component* definition, std::uint64_t& budget) noexcept
        : data_(&data), view_(&view), residue_(residue), symbol_(symbol), definition_(definition), budget_(&budget) {}

    // One depth-first step from the last of `path[0, length)`: records every
    // ring that closes on the path (in one direction only) into `found` and
    // goes deeper. Fails only when the budget runs out.
    std::expected<void, core::Diagnostic> extend(std::array<std::uint32_t, 6>& path, std::size_t length,
                                                 std::vector<Monosaccharide>& found);

    // Whether ring carbon `atom` carries a heteroatom outside the ring: by the
    // definition's bonds when they name one, else by the ring bond view.
    bool is_anomeric(std::uint32_t atom, std::span<const std::uint32_t> ring) const;

private:
    void record(std::span<const std::uint32_t> path, std::vector<Monosaccharide>& found) const;
    bool bonded(std::uint32_t a, std::uint32_t b) const noexcept;

    const core::StructureData* data_;
    const core::BondAdjacency* view_;
    core::ResidueIndex residue_;
    std::optional<SnfgSymbol> symbol_;
    const Component* definition_;
    std::uint64_t* budget_;
};

// The geometry of a ring in ring order: absent when a position is missing or
// not finite, or the ring is degenerate.
std::optional<RingGeometry> ring_geometry(const core::StructureData& data, std::span<const core::AtomIndex> ring,
                                          std::optional<core::AtomIndex> anomeric);

}  // namespace korvalin::chem::saccharide
