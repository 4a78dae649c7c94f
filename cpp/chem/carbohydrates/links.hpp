#pragma once
// Glycosidic links: bonds from the anomeric carbon of a monosaccharide (the
// donor) to a nitrogen, oxygen or sulfur of another residue, from the bond
// table and, optionally, from proximity alone.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "chem/carbohydrates/types.hpp"
#include "chem/grid/cell_grid.hpp"
#include "core/bond/bond_table.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem {

// The links of the sorted monosaccharides `rings`: first every bond of the
// structure from an anomeric carbon to a heteroatom of another residue
// (bonds inferred from distance only when the donor carries no other
// exocyclic heteroatom, the acceptor is eligible and the two lie 1 to 2 Å
// apart); then, with `spatial_fallback`, the unambiguous pairings of bare
// anomeric carbons with eligible acceptors 1 to 2 Å away (provenance 2).
// Returns (links to monosaccharides, terminal links), sorted by donor.
std::pair<std::vector<CarbohydrateLink>, std::vector<CarbohydrateLink>> collect_links(
    const core::StructureData& data, std::span<const Monosaccharide> rings, bool spatial_fallback);

}  // namespace korvalin::chem

namespace korvalin::chem::saccharide {

// The monosaccharide of `atom`'s residue whose ring holds the atom, one of
// its neighbours or a neighbour of one (in the full adjacency); the first in
// list order, or none.
std::optional<std::size_t> acceptor_ring(const core::StructureData& data, const core::BondAdjacency& adjacency,
                                         std::span<const Monosaccharide> rings, std::uint32_t atom);

// Whether `atom` can take a glycosidic link: exactly one heavy neighbour
// besides `left_out`, and either a non-ring oxygen of a monosaccharide or
// ASN ND2, SER OG, THR OG1, TYR OH or CYS SG with its listed element.
bool eligible_acceptor(const core::StructureData& data, const core::BondAdjacency& adjacency,
                       std::span<const Monosaccharide> rings, std::uint32_t atom,
                       std::optional<std::uint32_t> left_out = std::nullopt);

// An entry of the proximity grid.
struct Site {
    bool donor = false;
    std::size_t ring = 0;  // the donor's monosaccharide
    std::uint32_t atom = 0;
};

// Appends (key, site) when the site's atom has a finite position whose cell
// (2 Å edge) can be represented.
void add_site(const core::StructureData& data, std::vector<GridEntry<Site>>& sites, Site site);

// The proximity pairings, appended to the two lists.
void infer_links(const core::StructureData& data, const core::BondAdjacency& adjacency,
                 std::span<const Monosaccharide> rings, std::span<const std::pair<std::uint32_t, std::size_t>> anomeric,
                 std::vector<CarbohydrateLink>& links, std::vector<CarbohydrateLink>& terminal);

}  // namespace korvalin::chem::saccharide
