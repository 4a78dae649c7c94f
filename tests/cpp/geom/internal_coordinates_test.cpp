/*
 * Checks the table that describes a molecule by lengths, angles and torsions instead of positions.
 * Helpers build a one-residue structure from positions and bonds; the table made from it holds
 * seed atoms, which keep their positions, and atoms placed from three reference atoms. Tests
 * either rebuild straight from the table, or measure positions into a frame, perhaps change it,
 * and rebuild from that. A frame must fit the table it is used with, since its rows follow the
 * table's placed atoms. The closing tests check index conversion, the placement of a single atom
 * and the four-point measure by themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "core/bond/bond_table.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "geom/ic/internal_coordinates.hpp"
#include "geom/measure/measure.hpp"

namespace korvalin::geom::ic {
namespace {

using Bonds = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

core::CoordinateBlock block_of(const std::vector<Position>& positions) {
    auto block = core::CoordinateBlock::with_capacity(positions.size());
    for (const Position& p : positions) block.push(p);
    return block;
}

// A structure of one atom per position (one residue), with these bonds and,
// when `models` holds further position lists, one coordinate block per model.
core::Structure molecule(const std::vector<Position>& positions, const Bonds& bonds,
                         const std::vector<std::vector<Position>>& models = {}) {
    core::StructureData data;
    core::ChunkBuilder builder;
    for (const Position& p : positions) {
        core::AtomRecord record;
        record.position = p;
        builder.push(record);
    }
    // Finishing consumes the builder, and its result is then split: the chunks go into the
    // structure here, while the coordinates go to one of the two stores below.
    core::BuiltChunks built = std::move(builder).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    if (models.empty()) {
        data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    } else {
        // The positions given first become model 0, so the entries of `models` are numbered from
        // 1.
        std::vector<core::CoordinateBlock> blocks{std::move(built.coordinates)};
        for (const auto& model : models) blocks.push_back(block_of(model));
        data.coordinates = core::CoordinateStore::per_model(std::move(blocks));
    }
    core::BondTableBuilder table;
    for (auto [a, b] : bonds) table.push(core::BondRecord{core::AtomIndex(a), core::AtomIndex(b), {}, {}, {}});
    data.bonds = std::move(table).finish_with_availability(true);
    return core::Structure(std::move(data));
}

// A zig-zag chain of five atoms, not planar, so every torsion is defined.
std::vector<Position> chain_positions() {
    return {{0, 0, 0}, {1.5f, 0, 0}, {2.0f, 1.4f, 0}, {3.5f, 1.5f, 0.6f}, {4.1f, 2.8f, 1.5f}};
}
const Bonds kChain{{0, 1}, {1, 2}, {2, 3}, {3, 4}};

std::vector<std::uint32_t> seed_atoms(const InternalCoordinates& table) {
    std::vector<std::uint32_t> out;
    for (const Seed& s : table.seeds) out.push_back(s.atom.value());
    return out;
}

void expect_close(const AtomPositions& got, const std::vector<Position>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(got[i]) << i;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR((*got[i])[k], want[i][k],
                        4 * std::numeric_limits<float>::epsilon() * (1 + std::fabs(want[i][k])))
                << i;
        }
    }
}

TEST(InternalCoordinates, WithoutBondsEveryAtomIsASeed) {
    const std::vector<Position> p{{1, 2, 3}, {kNaNf, 0, 0}, {-1, 0.5f, 2}};
    // Atom 1 has a NaN coordinate, so it is no seed, yet it still counts towards `atom_count`.
    // That keeps the rebuilt list indexed by the structure's own atom numbers, with an empty slot
    // at 1.
    const auto table = internal_coordinates(molecule(p, {}), 0);
    ASSERT_TRUE(table);
    EXPECT_EQ(seed_atoms(*table), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_TRUE(table->atoms.empty());
    EXPECT_EQ(table->atom_count, 3u);
    const auto rebuilt = table->rebuild();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*rebuilt, (AtomPositions{p[0], std::nullopt, p[2]}));
}

TEST(InternalCoordinates, LinearChainRebuildsItself) {
    const std::vector<Position> p = chain_positions();
    const auto table = internal_coordinates(molecule(p, kChain), 0);
    ASSERT_TRUE(table);
    // An atom needs three placed atoms before it to be described, so the first three are seeds.
    // Atom 3 then hangs on (0, 1, 2) and atom 4 on (1, 2, 3), which means placement has to run in
    // table order: atom 4 uses the position just rebuilt for atom 3.
    EXPECT_EQ(seed_atoms(*table), (std::vector<std::uint32_t>{0, 1, 2}));
    ASSERT_EQ(table->atoms.size(), 2u);
    using core::AtomIndex;
    EXPECT_EQ(table->atoms[0].atom, AtomIndex(3));
    EXPECT_EQ(table->atoms[0].references, (std::array{AtomIndex(0), AtomIndex(1), AtomIndex(2)}));
    EXPECT_EQ(table->atoms[1].atom, AtomIndex(4));
    EXPECT_EQ(table->atoms[1].references, (std::array{AtomIndex(1), AtomIndex(2), AtomIndex(3)}));
    const Dihedron& d = table->atoms[1].dihedron;
    // Compared exactly, not within a tolerance: the table must hold the very values that the
    // public measures return for the same four points.
    EXPECT_EQ(d.torsion, *dihedral(p[1], p[2], p[3], p[4]));
    EXPECT_EQ(d.angle_bcd, *angle(p[2], p[3], p[4]));
    EXPECT_EQ(d.angle_abc, *angle(p[1], p[2], p[3]));

    const auto rebuilt = table->rebuild();
    ASSERT_TRUE(rebuilt);
    expect_close(*rebuilt, p);

    // Measuring the original positions gives the table's own values back, and
    // rebuilding from them gives the positions again.
    AtomPositions present(p.begin(), p.end());
    const auto frame = table->measure_bat(present);
    ASSERT_TRUE(frame);
    // Row 1 of the frame belongs to `atoms[1]`, which is atom 4, and its order is length, angle,
    // torsion. The seeds have no row; their positions travel separately in the frame.
    EXPECT_EQ(frame->coordinates[1], (std::array<double, 3>{d.length_cd, d.angle_bcd, d.torsion}));
    EXPECT_EQ(frame->seed_positions, (std::vector<Position>{p[0], p[1], p[2]}));
    const auto again = table->rebuild_bat(*frame);
    ASSERT_TRUE(again);
    expect_close(*again, p);
}

TEST(InternalCoordinates, NewValuesMoveTheAtoms) {
    const std::vector<Position> p = chain_positions();
    const auto table = internal_coordinates(molecule(p, kChain), 0);
    ASSERT_TRUE(table);
    AtomPositions present(p.begin(), p.end());
    BatFrame frame = *table->measure_bat(present);
    // Only the row of atom 4 changes: a length of 2.0, an angle of 1.9 radians and a torsion of
    // -0.5 radians. Atoms 0 to 3 keep their measured values.
    frame.coordinates[1] = {2.0, 1.9, -0.5};
    const auto moved = table->rebuild_bat(frame);
    ASSERT_TRUE(moved);
    const Position atom4 = *(*moved)[4];
    // The new values are measured against the rebuilt atom 3, because that is the reference atom 4
    // was placed from; it may differ from `p[3]` by float rounding.
    const Position c = *(*moved)[3];
    const Vec3 bond = widened_difference(atom4, c);
    EXPECT_NEAR(std::sqrt(dot(bond, bond)), 2.0, 1e-6);
    EXPECT_NEAR(*angle(p[2], c, atom4), 1.9, 1e-6);
    EXPECT_NEAR(*dihedral(p[1], p[2], c, atom4), -0.5, 1e-6);

    // One row is left for two placed atoms. A frame that does not fit the table is reported as an
    // internal error, not rebuilt in part.
    frame.coordinates.pop_back();
    const auto short_frame = table->rebuild_bat(frame);
    ASSERT_FALSE(short_frame);
    EXPECT_EQ(short_frame.error().code, core::Code::error(9001));
    EXPECT_EQ(short_frame.error().message(), "internal invariant violated");
    EXPECT_TRUE(short_frame.error().context.empty());
}

TEST(InternalCoordinates, BranchesShareReferences) {
    // 0-1-2-3 with 3 carrying 4 and 5: both children placed from (1, 2, 3).
    const std::vector<Position> p{{0, 0, 0},          {1.5f, 0, 0}, {2, 1.4f, 0},
                                  {3.5f, 1.5f, 0.5f}, {4, 2.8f, 1}, {4.2f, 0.6f, -0.4f}};
    const auto table = internal_coordinates(molecule(p, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 5}}), 0);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->atoms.size(), 3u);
    EXPECT_EQ(table->atoms[1].references, table->atoms[2].references);
    EXPECT_EQ(table->atoms[2].atom, core::AtomIndex(5));
    expect_close(*table->rebuild(), p);
}

TEST(InternalCoordinates, CollinearReferencesMakeASeed) {
    // Atom 3 would be placed from atoms 0, 1 and 2, but these lie on the x axis and span no plane
    // to measure a torsion from. The atom is kept as a fourth seed, so its position is not lost.
    const std::vector<Position> p{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}};
    const auto table = internal_coordinates(molecule(p, {{0, 1}, {1, 2}, {2, 3}}), 0);
    ASSERT_TRUE(table);
    EXPECT_EQ(seed_atoms(*table), (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(InternalCoordinates, AtomsWithoutFinitePositionsAreLeftOut) {
    // Atom 1 has a NaN coordinate: atoms 3 and 4, which name it as a
    // reference, become seeds, and the table rebuilds without it.
    std::vector<Position> p = chain_positions();
    p[1][2] = kNaNf;
    const auto table = internal_coordinates(molecule(p, kChain), 0);
    ASSERT_TRUE(table);
    EXPECT_EQ(seed_atoms(*table), (std::vector<std::uint32_t>{0, 2, 3, 4}));
    EXPECT_TRUE(table->atoms.empty());
    const auto rebuilt = table->rebuild();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*rebuilt, (AtomPositions{p[0], std::nullopt, p[2], p[3], p[4]}));

    // The same for an atom beyond the model's positions: a block of 5 rows
    // for a chain of 6 atoms.
    std::vector<Position> six = chain_positions();
    six.push_back({5, 3, 2});
    const core::Structure full = molecule(six, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
    // A copy of the full structure's data in which only the coordinates are replaced, so the atoms
    // and bonds still number six and five while the positions stop at atom 4.
    core::StructureData data = full.data();
    data.coordinates = core::CoordinateStore::shared(block_of(chain_positions()));
    const auto short_table = internal_coordinates(core::Structure(std::move(data)), 0);
    ASSERT_TRUE(short_table);
    EXPECT_EQ(short_table->atom_count, 6u);
    // Atoms 3 and 4 are placed as in the plain chain. Atom 5 has no position to measure, so its
    // slot in the rebuilt list stays empty.
    EXPECT_EQ(short_table->atoms.size(), 2u);
    EXPECT_FALSE((*short_table->rebuild())[5]);
}

TEST(InternalCoordinates, ModelsAndMeasuringErrors) {
    const std::vector<Position> p = chain_positions();
    // The store behind this molecule holds a single set of coordinates, so model 1 does not exist.
    // The error names the requested model in its context, as text, and sets no message of its own.
    const auto shared = internal_coordinates(molecule(p, kChain), 1);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().code, core::Code::error(6003));
    EXPECT_EQ(shared.error().explicit_message, std::nullopt);
    EXPECT_EQ(shared.error().context, (std::vector<core::ContextItem>{{"model", "1"}}));

    std::vector<Position> second = p;
    // A shift along x leaves lengths, angles and torsions the same up to rounding. What tells the
    // models apart is the seed positions, so the rebuild matches `second` only if these were read
    // from model 1.
    for (Position& q : second) q[0] += 10.0f;
    const core::Structure ensemble = molecule(p, kChain, {second});
    const auto model1 = internal_coordinates(ensemble, 1);
    ASSERT_TRUE(model1);
    expect_close(*model1->rebuild(), second);
    EXPECT_EQ(internal_coordinates(ensemble, 2).error().context_value("model"), "2");

    core::StructureData ragged;
    // A ragged store is refused even for model 0, with the same code as a model that does not
    // exist.
    ragged.coordinates = core::CoordinateStore::ragged({molecule(p, kChain)});
    EXPECT_EQ(internal_coordinates(core::Structure(std::move(ragged)), 0).error().code, core::Code::error(6003));

    const auto table = internal_coordinates(molecule(p, kChain), 0);
    AtomPositions present(p.begin(), p.end());
    // Three ways for positions not to fit the table: one entry too few, then the right count with
    // atom 4 empty, and below that atom 4 lying on atom 3, where the bond has no length and the
    // angle at atom 3 is undefined.
    present.pop_back();
    EXPECT_EQ(table->measure_bat(present).error().code, core::Code::error(9001));
    present.push_back(std::nullopt);
    EXPECT_EQ(table->measure_bat(present).error().code, core::Code::error(9001));
    AtomPositions collapsed(p.begin(), p.end());
    collapsed[4] = collapsed[3];
    EXPECT_EQ(table->measure_bat(collapsed).error().code, core::Code::error(9001));
}

TEST(InternalCoordinates, DegeneratePlacementIsReported) {
    const std::vector<Position> p = chain_positions();
    const auto table = internal_coordinates(molecule(p, kChain), 0);
    BatFrame frame = *table->measure_bat(AtomPositions(p.begin(), p.end()));
    // The frame still has the right number of seeds and rows, so it passes as well formed and the
    // failure comes from placing atom 3. Hence code 5002, unlike the 9001 given for a frame of the
    // wrong size.
    frame.seed_positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};  // collinear seeds
    const auto rebuilt = table->rebuild_bat(frame);
    ASSERT_FALSE(rebuilt);
    EXPECT_EQ(rebuilt.error().code, core::Code::error(5002));
    EXPECT_TRUE(rebuilt.error().context.empty());
}

TEST(InternalCoordinates, AtomIndexRange) {
    EXPECT_EQ(atom_index(7), core::AtomIndex(7));
    // The largest 32-bit value is still a valid index. One more, 4294967296, must be refused,
    // since plain narrowing would turn it into atom 0.
    EXPECT_EQ(atom_index(0xFFFFFFFFull), core::AtomIndex(0xFFFFFFFFu));
    const auto too_large = atom_index(1ull << 32);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().code, core::Code::error(5002));
    EXPECT_EQ(too_large.error().context_value("atom_index"), "out of range integral type conversion attempted");
}

TEST(PlaceAtom, InvertsTheMeasures) {
    const Position a{0.3f, -1.2f, 0.5f}, b{1, 0, 0}, c{2.2f, 0.4f, -0.3f};
    // These torsions lie between -pi and pi, the range in which `dihedral` answers, so they can be
    // compared without wrapping. The values -3.0 and 2.9 sit close to both ends, and 0.0 puts the
    // new atom on the same side as `a`.
    for (double torsion : {-3.0, -1.0, 0.0, 0.7, 2.9}) {
        const auto d = place_atom(a, b, c, 1.53, 1.9, torsion);
        ASSERT_TRUE(d);
        const Vec3 bond = widened_difference(*d, c);
        EXPECT_NEAR(std::sqrt(dot(bond, bond)), 1.53, 1e-6);
        EXPECT_NEAR(*angle(b, c, *d), 1.9, 1e-6);
        EXPECT_NEAR(*dihedral(a, b, c, *d), torsion, 1e-6);
    }
    // With no length the angle and torsion have no effect and the result is `c` exactly. Negative
    // zero counts as zero here, not as a negative length, which is refused below.
    EXPECT_EQ(place_atom(a, b, c, 0.0, 1.0, 1.0), c);
    EXPECT_EQ(place_atom(a, b, c, -0.0, 1.0, 1.0), c);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(place_atom(a, b, c, -0.1, 1.0, 1.0));
    EXPECT_FALSE(place_atom(a, b, c, inf, 1.0, 1.0));
    EXPECT_FALSE(place_atom(a, b, c, 1.0, std::nan(""), 1.0));
    EXPECT_FALSE(place_atom(a, b, c, 1.0, 1.0, inf));
    EXPECT_FALSE(place_atom({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 1.0, 1.0, 1.0));  // collinear
    EXPECT_FALSE(place_atom(a, c, c, 1.0, 1.0, 1.0));                          // b = c
}

TEST(Dihedron, FromPoints) {
    // The three steps run along x, y and z with length 1, so both angles are right angles and the
    // torsion is a quarter turn. Its absolute value is taken because the sign is not what this
    // test settles.
    const Position a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0}, d{1, 1, 1};
    const auto got = Dihedron::from_points(a, b, c, d);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->length_ab, 1.0);
    EXPECT_EQ(got->length_bc, 1.0);
    EXPECT_EQ(got->length_cd, 1.0);
    EXPECT_NEAR(got->angle_abc, std::numbers::pi / 2, 1e-15);
    EXPECT_NEAR(got->angle_bcd, std::numbers::pi / 2, 1e-15);
    EXPECT_NEAR(std::fabs(got->torsion), std::numbers::pi / 2, 1e-15);
    // The first three cases remove one edge each, a-b, then b-c, then c-d; without an edge an
    // angle has no direction to be measured from.
    EXPECT_FALSE(Dihedron::from_points(a, a, c, d));
    EXPECT_FALSE(Dihedron::from_points(a, b, b, d));
    EXPECT_FALSE(Dihedron::from_points(a, b, c, c));
    EXPECT_FALSE(Dihedron::from_points(a, b, c, {1, 3, 0}));  // d on the b-c line
}

}  // namespace
}  // namespace korvalin::geom::ic
