#pragma once
// β-bridges between candidate pairs, the ladders of consecutive bridges, and
// ladders joined across β-bulges.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "chem/secondary/hydrogen_bonds.hpp"
#include "chem/secondary/links.hpp"

namespace korvalin::chem::secondary {

enum class Orientation : std::uint8_t { Parallel = 0, Antiparallel = 1 };

// A bridge between records i < j.
struct Bridge {
    std::size_t i = 0;
    std::size_t j = 0;
    Orientation orientation = Orientation::Parallel;

    friend bool operator==(const Bridge&, const Bridge&) = default;
};

// Consecutive bridges of one orientation: the i strand runs from i_first to
// i_last, the j strand covers j_min to j_max. `bridges` is 0 for a ladder
// absorbed by another.
struct Ladder {
    std::size_t i_first = 0;
    std::size_t i_last = 0;
    std::size_t j_min = 0;
    std::size_t j_max = 0;
    std::size_t bridges = 0;
    Orientation orientation = Orientation::Parallel;

    friend bool operator==(const Ladder&, const Ladder&) = default;
};

// The bridges among `pairs` (in pair order) of `residues` records. A pair
// (i, j) is tested when j is at least i + 3 (nearer partners are turns, as
// DSSP has it) and both have neighbours on each side with no break over
// [i - 1, i + 1] and [j - 1, j + 1]; the first pattern that holds gives the
// bridge: parallel Hbond(i - 1, j) and Hbond(j, i + 1), parallel
// Hbond(j - 1, i) and Hbond(i, j + 1), antiparallel Hbond(i, j) and
// Hbond(j, i), antiparallel Hbond(i - 1, j + 1) and Hbond(j - 1, i + 1).
std::vector<Bridge> bridge_candidates(std::span<const CandidatePair> pairs, std::size_t residues,
                                      const BackboneLinks& links, const BondSet& bonds);

// The orientation of the bridge of candidate pair (i, j), i < j, by the test
// above; none when no pattern holds.
std::optional<Orientation> bridge_of(std::size_t i, std::size_t j, std::size_t residues, const BackboneLinks& links,
                                     const BondSet& bonds) noexcept;

// The same bridges as `bridge_candidates` over every candidate pair, found
// from the bonds instead: each pattern holds a bond (a, d) with its pair
// being {a, d - 1}, {a, d} or {a + 1, d - 1}, so only those pairs are
// tested. Needs `records.pairs_by_distance`.
std::vector<Bridge> bridges_of_bonds(std::span<const DsspBackbone> backbones, const BondedRecords& records,
                                     const BackboneLinks& links);

// Bridges (ordered by (i, j)) grouped into ladders: a bridge extends the
// ladder whose last bridge is its predecessor, (i - 1, j - 1) when parallel
// or (i - 1, j + 1) when antiparallel, and starts a ladder otherwise.
// Ladders are ordered by their first bridge.
std::vector<Ladder> build_ladders(std::span<const Bridge> bridges);

// Joins ladders of one orientation across a bulge: the later one starts
// after the earlier one ends, with gaps below 6 on both strands and below 3
// on one, and no chain break inside either joined strand.
void join_bulges(std::vector<Ladder>& ladders, std::size_t residues, const BackboneLinks& links);

}  // namespace korvalin::chem::secondary
