#pragma once
// Internal coordinates of one model: bond length, bond angle and torsion of
// every atom relative to three reference atoms found by a breadth-first walk
// of the bond graph, plus the Cartesian positions of the seed atoms that
// start each walk. From such a table, positions can be rebuilt (from its own
// values or from a frame of new ones) and the values of any set of positions
// of the same atoms measured.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/index/typed_index.hpp"
#include "geom/types.hpp"

namespace korvalin::core {
class Structure;
}

namespace korvalin::geom::ic {

// One entry per atom of the structure, index = atom index; absent for an
// atom without a position.
using AtomPositions = std::vector<std::optional<Position>>;

// The geometry of four points a, b, c, d. For an atom d placed from
// references a, b, c: its bond length is length_cd, its bond angle angle_bcd
// and its torsion `torsion`. Angles in radians.
struct Dihedron {
    double length_ab = 0.0;
    double angle_abc = 0.0;  // at b
    double length_bc = 0.0;
    double angle_bcd = 0.0;  // at c
    double length_cd = 0.0;
    double torsion = 0.0;  // a-b-c-d, the sign convention of geom::dihedral

    // None when a = b, b = c or c = d, or when the torsion is undefined.
    static std::optional<Dihedron> from_points(const Position& a, const Position& b, const Position& c,
                                               const Position& d) noexcept;

    friend bool operator==(const Dihedron&, const Dihedron&) = default;
};

struct InternalAtom {
    core::AtomIndex atom;
    // Great-grandparent a, grandparent b and parent c in the walk.
    std::array<core::AtomIndex, 3> references;
    Dihedron dihedron;

    friend bool operator==(const InternalAtom&, const InternalAtom&) = default;
};

struct Seed {
    core::AtomIndex atom;
    Position position{};

    friend bool operator==(const Seed&, const Seed&) = default;
};

// New values for a table: one position per seed and one (bond length, bond
// angle, torsion) per internal atom, in the table's order.
struct BatFrame {
    std::vector<Position> seed_positions;
    std::vector<std::array<double, 3>> coordinates;
};

// An immutable table built from one model. `atom_count` ties it to the
// structure it came from: position lists of another length are refused.
struct InternalCoordinates {
    std::vector<Seed> seeds;
    std::vector<InternalAtom> atoms;  // in placement order
    std::uint32_t atom_count = 0;

    // The positions the table describes (seeds as stored, the rest placed
    // from the stored values); atoms left out of the table stay absent.
    std::expected<AtomPositions, core::Diagnostic> rebuild() const;
    // The same from a frame's seed positions and values.
    std::expected<AtomPositions, core::Diagnostic> rebuild_bat(const BatFrame& frame) const;
    // The seed positions and values of a position list of atom_count entries.
    std::expected<BatFrame, core::Diagnostic> measure_bat(std::span<const std::optional<Position>> positions) const;
};

// The point d with |d - c| = length, angle(b, c, d) = angle and
// dihedral(a, b, c, d) = torsion. None for a negative or non-finite length,
// a non-finite angle or torsion, b = c, or a, b, c on one line.
std::optional<Position> place_atom(const Position& a, const Position& b, const Position& c, double length, double angle,
                                   double torsion) noexcept;

// The table of model `model` (by position from 0): E6003 ("model") for a
// model the structure does not have, or any model of a ragged ensemble.
// Atoms without a finite position are left out; roots, atoms within two
// bonds of their root, atoms whose references are not all finite and atoms
// with degenerate reference geometry are seeds.
std::expected<InternalCoordinates, core::Diagnostic> internal_coordinates(const core::Structure& structure,
                                                                          std::uint32_t model);

// The atom index of a row number; E5002 ("atom_index") at 2^32 or more.
std::expected<core::AtomIndex, core::Diagnostic> atom_index(std::uint64_t index);

}  // namespace korvalin::geom::ic
