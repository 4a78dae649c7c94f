/*
 * Checks the search for contacts between a model and its crystal copies, from cell arithmetic up
 * to the view that places touching chains. The structures are small and their cells are treated as
 * right-angled, so distances and translations can be worked out by hand. prepare_images yields a
 * fractional box and margin, which image_ranges turns into whole-cell shifts.
 * collect_crystal_neighbors returns contact records, and one test compares them with an exhaustive
 * loop. crystal_contact_view takes its operators from the SymmetrySet extension of the structure
 * and yields chain instances that refer to transforms by index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <tuple>

#include "core/execution/cancellation.hpp"
#include "xtal/packing/contact_view.hpp"
#include "xtal/packing/crystal_images.hpp"
#include "xtal/packing/crystal_neighbors.hpp"
#include "assembly_fixture.hpp"
#include "xtal_test_support.hpp"

namespace korvalin::xtal {
namespace {

using testing::Chains;
using testing::expect_finding;
using testing::symmetry_of;

// The first value is the search limit, set far above what these structures need.
// LimitsBudgetAndCancellation passes 0 in its place to reach the refusal.
constexpr CrystalSearchOptions kOptions{1'000'000'000, spatial::SpatialBackend::Auto};

// Puts all positions into one residue of chain A, so an atom's index in a contact record is its
// index in this list. The second argument holds the three cell edges.
core::Structure atoms_in_cell(std::vector<core::Vec3f> positions, std::array<double, 3> cell) {
    Chains s;
    s.chain("A").residue("HOH");
    for (const core::Vec3f& p : positions) s.atom("O", "O", p);
    s.cell(cell[0], cell[1], cell[2]);
    return s.finish();
}

// Each call spoils one input and keeps the others usable, so the reported code can be tied to that
// input.
TEST(CrystalImages, ConfigurationFailures) {
    const core::ExecutionContext context;
    const SymmetrySet p1 = symmetry_of({"x,y,z"});
    const core::Structure s = atoms_in_cell({{1, 1, 1}}, {10, 10, 10});
    auto zero = prepare_images(s, p1, 0, context, 0.0);
    ASSERT_FALSE(zero);
    expect_finding(zero.error(), 6016, {{"cutoff", "0"}});
    auto nan = prepare_images(s, p1, 0, context, std::numeric_limits<double>::quiet_NaN());
    ASSERT_FALSE(nan);
    expect_finding(nan.error(), 6016, {{"cutoff", "NaN"}});
    auto no_ops = prepare_images(s, SymmetrySet{}, 0, context, 1.0);
    ASSERT_FALSE(no_ops);
    expect_finding(no_ops.error(), 6016, {{"symmetry", "no explicit operators"}});
    // Model indices count from 0 and the structure has a single model, so 1 is the first index out
    // of range.
    auto model = prepare_images(s, p1, 1, context, 1.0);
    ASSERT_FALSE(model);
    expect_finding(model.error(), 6003, {{"model", "1"}});
    Chains unplaced;
    // One atom has no position and the other has a NaN coordinate. Neither can be placed, so the
    // failure is the one for a model without usable atoms, although two atoms are listed.
    unplaced.chain("A").residue("HOH").atom("O", "O", std::nullopt).atom("O", "O", {{NAN, 0, 0}});
    unplaced.cell(10, 10, 10);
    auto none = prepare_images(unplaced.finish(), p1, 0, context, 1.0);
    ASSERT_FALSE(none);
    expect_finding(none.error(), 5003, {});
    Chains no_cell;
    no_cell.chain("A").residue("HOH").atom("O", "O", {{0, 0, 0}});
    auto cell = prepare_images(no_cell.finish(), p1, 0, context, 1.0);
    ASSERT_FALSE(cell);
    expect_finding(cell.error(), 5004, {});
}

TEST(CrystalImages, TranslationRangesCoverTheWidenedBox) {
    const core::ExecutionContext context;
    const core::Structure s = atoms_in_cell({{2, 50, 50}, {4, 50, 50}}, {10, 100, 100});
    auto prepared = prepare_images(s, symmetry_of({"x,y,z"}), 0, context, 5.0);
    ASSERT_TRUE(prepared);
    // Atoms at x = 2 and x = 4 along an edge of 10 give the bounds 0.2 and 0.4. The margin is the
    // cutoff in fractions of the edge, 5 / 10 = 0.5.
    EXPECT_NEAR(prepared->lower[0], 0.2, 1e-12);
    EXPECT_NEAR(prepared->upper[0], 0.4, 1e-12);
    EXPECT_NEAR(prepared->margin[0], 0.5, 1e-12);
    auto ranges = image_ranges({0.85, 0.5, 5.0}, prepared->lower, prepared->upper, prepared->margin);
    ASSERT_TRUE(ranges);
    // The widened box in x runs from 0.2 - 0.5 = -0.3 to 0.4 + 0.5 = 0.9. A position of 0.85 falls
    // inside it for shifts between -1.15 and 0.05, which leaves the whole numbers -1 and 0.
    EXPECT_EQ((*ranges)[0], (TranslationRange{-1, 0}));
    EXPECT_EQ((*ranges)[1], (TranslationRange{0, 0}));
    // In z the box is 0.45 to 0.55, so 5.0 would need a shift between -4.55 and -4.45. No whole
    // number lies there, and an empty range shows as a start above its end rather than as an
    // error.
    EXPECT_GT((*ranges)[2].start, (*ranges)[2].end);
    // Bringing this position back to the box takes a shift of about 1e12 cells, which does not fit
    // the 32-bit translations used in contact records. It must be refused rather than wrapped.
    auto huge = image_ranges({-1e12, 0, 0}, prepared->lower, prepared->upper, prepared->margin);
    ASSERT_FALSE(huge);
    expect_finding(huge.error(), 6017, {});
}

TEST(CrystalNeighbors, ModelContactsAndOwnImages) {
    const core::ExecutionContext context;
    const SymmetrySet p1 = symmetry_of({"x,y,z"});
    // The atoms are 3 apart, hence the squared distance of 9. The pair could be met from either
    // atom, but one record is expected, with the lower index as the model atom.
    auto pair = collect_crystal_neighbors(atoms_in_cell({{10, 10, 10}, {13, 10, 10}}, {100, 100, 100}), p1, 0, kOptions,
                                          context, 4.0);
    ASSERT_TRUE(pair);
    ASSERT_EQ(pair->size(), 1u);
    const CrystalNeighbor& n = (*pair)[0];
    EXPECT_EQ(n.operation, 0u);
    EXPECT_EQ(n.atom, 0u);
    EXPECT_EQ(n.image_atom, 1u);
    EXPECT_EQ(n.translation, (std::array<std::int32_t, 3>{0, 0, 0}));
    EXPECT_NEAR(n.distance_squared, 9.0, 1e-4);

    // The atom at x = 1 has copies at -4 and 6, both 5 away and inside the cutoff of 6; the next
    // ones are 10 away. The two are the same contact seen from opposite ends, so the lower
    // translation, -1, stands for both. The atom at zero shift is not its own neighbor.
    auto own = collect_crystal_neighbors(atoms_in_cell({{1, 50, 50}}, {5, 100, 100}), p1, 0, kOptions, context, 6.0);
    ASSERT_TRUE(own);
    ASSERT_EQ(own->size(), 1u);
    EXPECT_EQ((*own)[0].translation, (std::array<std::int32_t, 3>{-1, 0, 0}));
    EXPECT_EQ((*own)[0].atom, 0u);
    EXPECT_EQ((*own)[0].image_atom, 0u);
}

TEST(CrystalNeighbors, LimitsBudgetAndCancellation) {
    const SymmetrySet p1 = symmetry_of({"x,y,z"});
    const core::Structure s = atoms_in_cell({{10, 10, 10}, {13, 10, 10}}, {100, 100, 100});
    const core::ExecutionContext context;
    // The two atoms are one contact apart from an empty result, so a limit of 0 is already
    // exceeded.
    auto limited =
        collect_crystal_neighbors(s, p1, 0, CrystalSearchOptions{0, spatial::SpatialBackend::Auto}, context, 4.0);
    ASSERT_FALSE(limited);
    expect_finding(limited.error(), 6017, {{"limit", "0"}});

    core::CancellationToken token;
    // The token is cancelled before the search starts, so the outcome does not depend on timing.
    token.cancel();
    const core::ExecutionContext cancelled = core::ExecutionContext::builder().cancellation(token).finish();
    auto stopped = collect_crystal_neighbors(s, p1, 0, kOptions, cancelled, 4.0);
    ASSERT_FALSE(stopped);
    expect_finding(stopped.error(), 1904, {{"reason", "execution cancelled"}});

    const core::ExecutionContext tiny =
        core::ExecutionContext::builder().memory_budget(*core::MemoryBudget::create(50)).scratch_bytes(0).finish();
    auto poor = collect_crystal_neighbors(s, p1, 0, kOptions, tiny, 4.0);
    ASSERT_FALSE(poor);
    EXPECT_EQ(poor.error().code, core::Code::error(1902));
    const std::string reason(poor.error().context_value("reason").value_or(""));
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message is left open.
    EXPECT_EQ(reason.rfind("execution requested 80 bytes with 50 bytes available; raise the memory budget", 0), 0u)
        << reason;
}

TEST(CrystalNeighbors, MissingInverseFailsOnlyAtAContact) {
    const core::ExecutionContext context;
    // A four-fold rotation without its inverse.
    const SymmetrySet open = symmetry_of({"x,y,z", "-y,x,z"});
    // The rotation sends (50, 0.5) to (-0.5, 50), and the nearest copy is still about 70 away.
    // With no contact the inverse is not needed, so the incomplete operator set must pass.
    auto apart =
        collect_crystal_neighbors(atoms_in_cell({{50, 0.5f, 50}}, {100, 100, 100}), open, 0, kOptions, context, 4.0);
    ASSERT_TRUE(apart) << apart.error().to_string();
    EXPECT_TRUE(apart->empty());
    // Here (1, 1) goes to (-1, 1), a distance of 2 and inside the cutoff. The contact needs its
    // reverse description, and the operator y,-x,z for it is not in the set.
    auto near_axis =
        collect_crystal_neighbors(atoms_in_cell({{1, 1, 50}}, {100, 100, 100}), open, 0, kOptions, context, 4.0);
    ASSERT_FALSE(near_axis);
    expect_finding(near_axis.error(), 6015,
                   {{"value", "explicit symmetry representatives are not closed under inversion"}});
}

using Key = std::tuple<std::uint32_t, std::uint64_t, std::uint32_t, std::array<std::int32_t, 3>>;

// Compares the search with a plain loop over atom pairs, operators and nearby cells. Both sides
// must agree on which of the two descriptions of a contact is kept, since the keys are compared
// exactly.
TEST(CrystalNeighbors, P212121MatchesBruteForce) {
    const SymmetrySet p212121 = symmetry_of({"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"});
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(0.0f, 14.0f);
    std::vector<core::Vec3f> positions;
    for (int i = 0; i < 120; ++i) positions.push_back({coordinate(random), coordinate(random), coordinate(random)});
    const std::array<double, 3> edges{24, 27, 31};
    const core::Structure s = atoms_in_cell(positions, edges);
    const double cutoff = 5.0;
    const core::ExecutionContext context;
    auto found = collect_crystal_neighbors(s, p212121, 0, kOptions, context, cutoff);
    ASSERT_TRUE(found) << found.error().to_string();

    // Contacts within 1e-3 of the squared cutoff may fall on either side through float rounding.
    // They go into allowed but not into expected, so the search may report or omit them.
    std::set<Key> expected, allowed;
    const float c2 = static_cast<float>(cutoff * cutoff);
    for (std::uint32_t l = 0; l < positions.size(); ++l) {
        for (std::uint64_t o = 0; o < p212121.operations.size(); ++o) {
            const SymmetryOperation& op = p212121.operations[o];
            for (std::uint32_t m = 0; m < positions.size(); ++m) {
                const Vector3 f{positions[m][0] / edges[0], positions[m][1] / edges[1], positions[m][2] / edges[2]};
                // Two cells each way are enough. Coordinates stay below 14 and the shortest edge
                // is 24, so copies start between about -0.58 and 1.08 in fractions, and shifts of
                // -1 to 1 already reach the atoms plus the cutoff.
                for (int a = -2; a <= 2; ++a)
                    for (int b = -2; b <= 2; ++b)
                        for (int c = -2; c <= 2; ++c) {
                            const std::array<std::int32_t, 3> n{a, b, c};
                            std::array<float, 3> image{};
                            std::array<double, 3> w{}, d{};
                            for (int k = 0; k < 3; ++k) {
                                w[k] = double(op.translation[k].numerator) / op.translation[k].denominator;
                                const double g = op.rotation[k][0] * f[0] + op.rotation[k][1] * f[1] +
                                                 op.rotation[k][2] * f[2] + w[k] + n[k];
                                image[k] = static_cast<float>(g * edges[k]);
                            }
                            float d2 = 0.0f;
                            for (int k = 0; k < 3; ++k) {
                                const float diff = positions[l][k] - image[k];
                                d2 += diff * diff;
                            }
                            if (d2 > c2 + 1e-3f) continue;
                            // Drops an atom paired with itself at the same place, while its copies
                            // elsewhere remain contacts.
                            if (l == m && d2 <= 0x1p-52f) continue;
                            // Diagonal rotations are their own inverses.
                            std::array<std::int32_t, 3> inverse{};
                            // Solving x' = Rx + w + n for x, with R its own inverse, gives the
                            // same operator with translation -R(w + n) - w. For R = 1, w = 1/2 and
                            // n = 0 that is -1/2 - 1/2 = -1. The result is whole up to rounding,
                            // so lround recovers it.
                            for (int k = 0; k < 3; ++k) {
                                d[k] = -op.rotation[k][k] * (w[k] + n[k]) - w[k];
                                inverse[k] = static_cast<std::int32_t>(std::lround(d[k]));
                            }
                            // Each contact turns up once from either end. The smaller of the two
                            // descriptions is kept, and one that equals its own reverse survives
                            // because the test is strict.
                            if (std::tie(l, o, n) > std::tie(m, o, inverse)) continue;
                            allowed.emplace(l, o, m, n);
                            if (d2 < c2 - 1e-3f) expected.emplace(l, o, m, n);
                        }
            }
        }
    }
    std::set<Key> got;
    for (const CrystalNeighbor& n : *found) {
        EXPECT_TRUE(got.emplace(n.atom, n.operation, n.image_atom, n.translation).second) << "duplicate";
    }
    // Guards against a comparison that passes because hardly any contacts were generated.
    EXPECT_GT(expected.size(), 100u);
    // Together the two loops check that expected is contained in got and got in allowed, so both
    // lost and invented contacts show up.
    for (const Key& k : expected) EXPECT_TRUE(got.contains(k)) << std::get<0>(k) << " " << std::get<2>(k);
    for (const Key& k : got) EXPECT_TRUE(allowed.contains(k)) << std::get<0>(k) << " " << std::get<2>(k);
}

TEST(ContactView, NeedsSymmetryOperators) {
    const core::ExecutionContext context;
    const core::Structure s = atoms_in_cell({{1, 1, 1}}, {10, 10, 10});
    // A structure without the extension and one carrying an empty SymmetrySet are refused alike.
    auto bare = crystal_contact_view(s, context, 5.0f);
    ASSERT_FALSE(bare);
    expect_finding(bare.error(), 6016, {{"reason", "no symmetry operators"}});
    auto empty = crystal_contact_view(s.with_extension(SymmetrySet{}), context, 5.0f);
    ASSERT_FALSE(empty);
    expect_finding(empty.error(), 6016, {{"reason", "no symmetry operators"}});
}

TEST(ContactView, InternalContactsKeepTheDepositedChains) {
    const core::ExecutionContext context;
    Chains s;
    s.chain("A").residue("GLY").atom("CA", "C", {{50, 50, 50}});
    s.chain("B").residue("GLY").atom("CA", "C", {{52, 50, 50}});
    s.chain("E");  // a chain without residues
    s.cell(100, 100, 100);
    const core::Structure structure = s.finish().with_extension(symmetry_of({"x,y,z"}));
    auto view = crystal_contact_view(structure, context, 4.5f);
    ASSERT_TRUE(view) << view.error().to_string();
    EXPECT_EQ(view->name(), "crystal-4.5");
    // The contact between A and B lies within the model, so no copy is added: three chains share
    // the identity transform. The chain without residues keeps its instance, with an empty atom
    // range.
    ASSERT_EQ(view->instances().size(), 3u);
    ASSERT_EQ(view->transforms().size(), 1u);
    EXPECT_EQ(view->transforms()[0], geom::Rigid{});
    EXPECT_EQ(view->instances()[2].atom_start, 0u);
    EXPECT_EQ(view->instances()[2].atom_end, 0u);
}

// With an edge of 10, the copy of A one cell down has its atoms at x = -0.5, a distance of 1 from
// both B and C. Within the model they are 9 apart, beyond the cutoff. A's copy must be placed once
// although two chains touch it.
TEST(ContactView, OneImageChainTouchingTwoModelChains) {
    const core::ExecutionContext context;
    Chains s;
    s.chain("B").residue("GLY").atom("CA", "C", {{0.5f, 0, 0}});
    s.chain("C").residue("GLY").atom("CA", "C", {{0.5f, 20, 0}});
    s.chain("A").residue("GLY").atom("CA", "C", {{9.5f, 0, 0}}).atom("C", "C", {{9.5f, 20, 0}});
    s.cell(10, 100, 100);
    const core::Structure structure = s.finish().with_extension(symmetry_of({"x,y,z"}));
    auto view = crystal_contact_view(structure, context, 2.0f);
    ASSERT_TRUE(view) << view.error().to_string();
    EXPECT_EQ(view->name(), "crystal-2");
    std::vector<std::pair<std::uint32_t, double>> placements;
    // Pairs the chain index, counted in the order the chains were added (B 0, C 1, A 2), with the
    // x shift of its transform.
    for (const InstanceRecord& r : view->instances()) {
        placements.emplace_back(r.chain.value(), view->transforms()[r.transform].translation[0]);
    }
    // B, C, A at the identity; A's image one cell down; B and C moved by the
    // inverse motion.
    ASSERT_EQ(placements.size(), 6u);
    EXPECT_EQ(placements[3].first, 2u);
    EXPECT_NEAR(placements[3].second, -10.0, 1e-9);
    EXPECT_EQ(placements[4].first, 0u);
    EXPECT_NEAR(placements[4].second, 10.0, 1e-9);
    EXPECT_EQ(placements[5].first, 1u);
    EXPECT_NEAR(placements[5].second, 10.0, 1e-9);
}

TEST(ContactView, InvertedCopyCannotBePlaced) {
    const core::ExecutionContext context;
    // Inversion takes the atom to (-0.5, -0.5, -0.5), about 1.73 away and within the cutoff of 3,
    // so the view would have to place a mirrored copy. A rigid motion has determinant 1 and cannot
    // do that.
    const core::Structure structure =
        atoms_in_cell({{0.5f, 0.5f, 0.5f}}, {20, 20, 20}).with_extension(symmetry_of({"x,y,z", "-x,-y,-z"}));
    auto view = crystal_contact_view(structure, context, 3.0f);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().code, core::Code::error(6015));
    ASSERT_EQ(view.error().context.size(), 2u);
    EXPECT_EQ(view.error().context[0].label, "determinant");
    EXPECT_NEAR(std::stod(view.error().context[0].value), -1.0, 1e-9);
    EXPECT_EQ(view.error().context[1].label, "operation");
    // Operators are numbered from 1 in the message, so 2 means the inversion at index 1.
    EXPECT_EQ(view.error().context[1].value, "2");
}

TEST(ContactView, OperationMotionOfAScrewAxis) {
    auto cell = CellTransform::make(core::UnitCell{10, 20, 30, 90, 90, 90});
    ASSERT_TRUE(cell);
    const SymmetrySet set = symmetry_of({"-x+1/2,-y,z+1/2"});
    auto motion = operation_motion(*cell, set.operations[0], {1, 0, -1});
    ASSERT_TRUE(motion);
    const geom::Vec3 p = motion->apply({1, 2, 3});
    // The expected values are the rotated coordinate, the operator's shift and the cell shift,
    // each scaled by the edge. In x, 1/2 of 10 is 5 and one cell is 10, giving 14; in z, 3 + 15 -
    // 30 gives -12.
    EXPECT_NEAR(p[0], -1 + 5 + 10, 1e-9);
    EXPECT_NEAR(p[1], -2, 1e-9);
    EXPECT_NEAR(p[2], 3 + 15 - 30, 1e-9);
}

}  // namespace
}  // namespace korvalin::xtal
