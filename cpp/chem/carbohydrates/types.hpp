#pragma once
// What carbohydrate perception reports: the saccharide rings of a structure
// (one monosaccharide per ring, with its SNFG symbol and ring geometry) and
// the glycosidic links from their anomeric carbons.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "chem/carbohydrates/snfg.hpp"
#include "core/bond/bond_table.hpp"
#include "core/coords/coordinate_block.hpp"
#include "core/index/typed_index.hpp"

namespace korvalin::chem {

// The frame of a ring, in ångström and unit vectors.
struct RingGeometry {
    // From the ring centre to the anomeric carbon; absent without one, or when
    // the two (nearly) coincide.
    std::optional<core::Vec3f> anomeric_direction;
    core::Vec3f center{};  // mean of the ring positions
    core::Vec3f normal{};  // oriented by the ring order (right-hand rule)

    friend bool operator==(const RingGeometry&, const RingGeometry&) = default;
};

// One perceived ring.
struct Monosaccharide {
    // 5 or 6 atoms: the ring oxygen, then the anomeric carbon when one was
    // found (else the oxygen's ring neighbour of smaller index), then around.
    std::vector<core::AtomIndex> ring_atoms;
    std::optional<core::AtomIndex> anomeric_atom;  // the second ring atom when present
    SnfgSymbol symbol;                             // "Unk" when the residue has none
    std::optional<RingGeometry> geometry;          // absent for missing or degenerate positions
    core::ResidueIndex residue;

    friend bool operator==(const Monosaccharide&, const Monosaccharide&) = default;
};

// A bond from the anomeric carbon of monosaccharide `donor` to a nitrogen,
// oxygen or sulfur of another residue.
struct CarbohydrateLink {
    std::optional<std::size_t> acceptor;  // the acceptor's monosaccharide; absent for a terminal link
    std::size_t donor = 0;
    core::AtomIndex donor_atom;
    core::AtomIndex acceptor_atom;
    // The bond's provenance; InferredDistance for links found by proximity.
    core::BondProvenance provenance = core::BondProvenance::File;

    friend bool operator==(const CarbohydrateLink&, const CarbohydrateLink&) = default;
};

struct CarbohydrateReport {
    std::vector<Monosaccharide> monosaccharides;   // by residue, then ring atoms
    std::vector<CarbohydrateLink> links;           // to another monosaccharide
    std::vector<CarbohydrateLink> terminal_links;  // to anything else
    // Saccharide candidates in which no ring was found, in residue order.
    std::vector<core::ResidueIndex> incomplete_residues;
    std::optional<std::string> dictionary_version;  // the provider's, when one was given
};

}  // namespace korvalin::chem
