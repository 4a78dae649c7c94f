/*
 * Checks residue_lddt, which compares interatomic distances in a model with those in a reference
 * and scores each listed residue, on small structures whose scores can be worked out by hand. cas
 * or aspartates builds the structures, same_residues the list of pairs, and lddt runs the scorer
 * and hands back its result. Tests that expect an error call residue_lddt directly, because lddt
 * marks the test as failed on any error. The last test goes one level down and gives a handmade
 * name table to sites_of, which finds the interchangeable atoms.
 */
#include "core/structure/unknown_elements.hpp"
#include "compare/scoring/residue_lddt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "complex_fixture.hpp"
#include "fixtures.hpp"

namespace korvalin::compare {
namespace {

using testing::Complex;
using R = core::ResidueIndex;

core::ExecutionContext lddt_context(std::size_t workers) {
    return core::ExecutionContext::builder().workers(workers).finish();
}

// One glycine CA per point; `chain_breaks` starts a new chain before these
// residue positions.
core::Structure cas(const std::vector<core::Vec3f>& points, std::vector<std::size_t> chain_breaks = {}) {
    // Point i becomes residue row i with sequence number i + 1, and the numbering runs on across
    // chains, so pair lists can name points by position. A break at position 7 gives the label H,
    // seven letters after A.
    Complex c;
    c.chain("A");
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (std::find(chain_breaks.begin(), chain_breaks.end(), i) != chain_breaks.end()) {
            c.chain(std::string(1, static_cast<char>('A' + i)));
        }
        c.residue("GLY", static_cast<std::int32_t>(i + 1)).atom("CA", "C", points[i]);
    }
    return c.finish();
}

// Each entry holds the model row first and the reference row second, both the same number. The row
// equal to without_model gets an empty model side; the default, 4294967295, matches no row used
// here.
std::vector<ResidueCorrespondence> same_residues(std::vector<std::uint32_t> rows, std::size_t without_model = ~0u) {
    std::vector<ResidueCorrespondence> out;
    for (const auto r : rows) out.push_back({r == without_model ? std::nullopt : std::optional<R>(R(r)), R(r)});
    return out;
}

ResidueLddt lddt(const core::Structure& reference, const core::Structure& model,
                 const std::vector<ResidueCorrespondence>& pairs, ResidueLddtOptions options = {},
                 std::size_t workers = 1) {
    const auto p = testing::provider();
    auto got = residue_lddt(reference, model, pairs, *p, options, lddt_context(workers));
    EXPECT_TRUE(got.has_value());
    // A failed run is recorded by the expectation above, and a default ResidueLddt is returned
    // instead of reading an absent value.
    return got.value_or(ResidueLddt{});
}

TEST(ResidueLddt, StrictTolerancesOnOnePair) {
    const auto reference = cas({{0, 0, 0}, {10, 0, 0}});
    // The distance is 10 in the reference and about 10.3 in the model. A difference of 0.3 meets
    // all four default tolerances, so each residue has 1 test and 4 preserved. The pair counts
    // once in considered although both residues count it as tested.
    const auto near = lddt(reference, cas({{0, 0, 0}, {10.3f, 0, 0}}), same_residues({0, 1}));
    EXPECT_EQ(near.score, 1.0);
    EXPECT_EQ(near.considered, 1u);
    EXPECT_EQ(near.residues[0], (ResidueScore{1.0, R(0), 1, 4, R(0)}));
    EXPECT_EQ(near.residues[1].score, 1.0);

    // 10.5 is exact in float, so the difference is exactly 0.5. One tolerance of the four fails on
    // equality, which leaves 3 / 4 = 0.75; a non-strict comparison would give 1.
    const auto edge = lddt(reference, cas({{0, 0, 0}, {10.5f, 0, 0}}), same_residues({0, 1}));
    EXPECT_EQ(edge.score, 0.75);
    EXPECT_EQ(edge.residues[1].preserved, 3u);
}

TEST(ResidueLddt, SeparationChainsAndMissingModels) {
    // Residues 0-3 are far away and not listed; 4, 5, 6 in chain A, 7 in B.
    const std::vector<core::Vec3f> points{{0, 0, 0},    {100, 0, 0},  {200, 0, 0},  {300, 0, 0},
                                          {0, 1000, 0}, {3, 1000, 0}, {6, 1000, 0}, {0, 1003, 0}};
    const auto s = cas(points, {7});
    ResidueLddtOptions separated;
    // Separation 1 drops neighbours within a chain: 4-5 and 5-6 go, 4-6 stays. Residue 7 is next
    // to 6 by row but in another chain, so all three of its pairs stay. That gives 2, 1, 2 and 3
    // tests, and 8 / 2 = 4 distinct pairs.
    separated.sequence_separation = 1;
    const auto got = lddt(s, s, same_residues({4, 5, 6, 7}), separated);
    std::vector<std::uint64_t> tested;
    for (const auto& r : got.residues) tested.push_back(r.tested);
    EXPECT_EQ(tested, (std::vector<std::uint64_t>{2, 1, 2, 3}));
    EXPECT_EQ(got.considered, 4u);

    // Residue 7 without model keeps its tests with nothing met, and pulls
    // its neighbours down.
    const auto missing = lddt(s, s, same_residues({4, 5, 6, 7}, 7));
    EXPECT_EQ(missing.residues[3].tested, 3u);
    EXPECT_EQ(missing.residues[3].score, 0.0);
    EXPECT_EQ(missing.residues[3].model_residue, std::nullopt);
    // Without a separation all six pairs are tested. Residue 4 keeps its distances to 5 and 6 but
    // loses the one to 7, hence 2/3; overall 3 of 6 pairs hold, hence 0.5.
    EXPECT_EQ(missing.residues[0].score, 2.0 / 3.0);
    EXPECT_EQ(missing.score, 0.5);
}

TEST(ResidueLddt, NothingInRangeScoresOne) {
    const auto s = cas({{0, 0, 0}, {10, 0, 0}});
    ResidueLddtOptions small;
    // The only distance is 10, just outside this radius. The total is then 1 by convention while
    // each residue has no score at all, so callers must look at considered to tell this from a
    // perfect match.
    small.inclusion_radius = 9.99;
    const auto got = lddt(s, s, same_residues({0, 1}), small);
    EXPECT_EQ(got.score, 1.0);
    EXPECT_EQ(got.considered, 0u);
    EXPECT_EQ(got.residues[0].score, std::nullopt);
    EXPECT_EQ(got.residues[1].score, std::nullopt);
    // The same empty comparison becomes an error once pairs are required.
    small.require_pairs = true;
    const auto p = testing::provider();
    EXPECT_EQ(
        std::get<CompareError>(residue_lddt(s, s, same_residues({0, 1}), *p, small, lddt_context(1)).error().error)
            .kind,
        CompareError::Kind::NoEligiblePairs);
}

TEST(ResidueLddt, RejectsBadOptionsAndResidues) {
    const auto s = cas({{0, 0, 0}, {10, 0, 0}});
    const auto p = testing::provider();
    // Tolerances must ascend and must not be empty, and the radius must be above zero. All three
    // cases report NonFinite, even though each number given is finite.
    std::vector<ResidueLddtOptions> bad(3);
    bad[0].tolerances = {1.0, 0.5};
    bad[1].tolerances = {};
    bad[2].inclusion_radius = 0.0;
    for (const auto& o : bad) {
        const auto got = residue_lddt(s, s, same_residues({0, 1}), *p, o, lddt_context(1));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(std::get<CompareError>(got.error().error).kind, CompareError::Kind::NonFinite);
    }
    // The structure has rows 0 and 1 only, so row 2 is out of range.
    const auto outside = residue_lddt(s, s, same_residues({0, 2}), *p, {}, lddt_context(1));
    EXPECT_EQ(std::get<CompareError>(outside.error().error).kind, CompareError::Kind::InvalidMapping);
}

TEST(ResidueLddt, RefusesAReferenceWhoseHeavyAtomsAreNotKnown) {
    // Residue 1 holds a hydrogen written without element: as a heavy atom it
    // would be tested. Residue 2 is not paired, so its unknown atom is no
    // matter; a model of unknown elements only is looked up by name.
    Complex c;
    // Sequence numbers 1, 2 and 3 are rows 0, 1 and 2. The pairs {0, 1} therefore take in HA2 but
    // not the last residue, and the message must count one atom, not two.
    c.chain("A")
        .residue("GLY", 1)
        .atom("CA", "C", core::Vec3f{0, 0, 0})
        .residue("GLY", 2)
        .atom("CA", "C", core::Vec3f{10, 0, 0})
        .atom("HA2", "", core::Vec3f{10, 1, 0})
        .residue("GLY", 3)
        .atom("CA", "", core::Vec3f{20, 0, 0});
    const auto reference = c.finish();
    const auto p = testing::provider();
    const auto got = residue_lddt(reference, reference, same_residues({0, 1}), *p, {}, lddt_context(1));
    ASSERT_FALSE(got.has_value());
    const core::Diagnostic d = got.error().to_diagnostic();
    EXPECT_EQ(d.code, core::Code::error(4003));
    EXPECT_EQ(d.message(),
              "1 atom has an unknown element, which this analysis needs; " + std::string(core::kInferElementsRemedy));
    EXPECT_EQ(d.context,
              (std::vector<core::ContextItem>{
                  {"required", "atom elements"}, {"atoms", "1"}, {"remedy", std::string(core::kInferElementsRemedy)}}));

    // Passed as the reference, with its elements known; the model m is the one with blank
    // elements. The full score shows that its CA atoms were still matched.
    const auto unknown_model = cas({{0, 0, 0}, {10, 0, 0}});
    Complex m;
    m.chain("A").residue("GLY", 1).atom("CA", "", core::Vec3f{0, 0, 0});
    m.residue("GLY", 2).atom("CA", "", core::Vec3f{10, 0, 0});
    EXPECT_EQ(lddt(unknown_model, m.finish(), same_residues({0, 1})).score, 1.0);
}

TEST(ResidueLddt, WorkerCountDoesNotChangeTheResult) {
    const auto walk = testing::chain(600);
    const auto moved = testing::perturbed(walk, 1.5);
    std::vector<core::Vec3f> a(walk.begin(), walk.end()), b(moved.begin(), moved.end());
    std::vector<std::uint32_t> rows;
    for (std::uint32_t i = 0; i < a.size(); ++i) rows.push_back(i);
    // The break at 300 puts pairs both within and across chains into the comparison.
    const auto reference = cas(a, {300}), model = cas(b, {300});
    const auto one = lddt(reference, model, same_residues(rows), {}, 1);
    const auto many = lddt(reference, model, same_residues(rows), {}, 4);
    // Compares the whole result exactly, per-residue scores included, so even a rounding
    // difference from another order of summation would fail. The two checks after it make sure
    // that there was real work to share out and that the scores are not trivially 1.
    EXPECT_EQ(one, many);
    EXPECT_GT(one.considered, 10000u);
    EXPECT_LT(one.score, 1.0);
}

// An aspartate flanked by two glycines, one near each carboxylate oxygen,
// and a second aspartate 10 A above; `swap` exchanges OD1 and OD2's names.
core::Structure aspartates(bool swap) {
    Complex c;
    c.chain("A");
    for (int k = 0; k < 2; ++k) {
        const float z = 10.0f * static_cast<float>(k);
        // Rows alternate ASP, GLY, ASP, GLY. The glycine CA lies 2.5 A from the oxygen at y = 0.3
        // and its O lies 2.5 A from the one at y = -1.9. Swapping names thus changes named
        // distances, for example OD1 to CA, while the coordinates stay put.
        c.residue("ASP", 1 + 2 * k)
            .atoms({{"N", {0, 0, z}},
                    {"CA", {1.5f, 0, z}},
                    {"C", {2, 1.4f, z}},
                    {"O", {3.2f, 1.5f, z}},
                    {"CB", {2, -0.8f, z + 1.2f}},
                    {"CG", {3.5f, -0.8f, z + 1.2f}},
                    {swap ? "OD2" : "OD1", {4.1f, 0.3f, z + 1.2f}},
                    {swap ? "OD1" : "OD2", {4.1f, -1.9f, z + 1.2f}}});
        c.residue("GLY", 2 + 2 * k).atoms({{"CA", {6.5f, 1.0f, z + 1.2f}}, {"O", {6.5f, -2.6f, z + 1.2f}}});
    }
    return c.finish();
}

TEST(ResidueLddt, SymmetricAtomsAreNotPenalised) {
    const auto reference = aspartates(false), model = aspartates(true);
    const auto pairs = same_residues({0, 1, 2, 3});
    const auto resolved = lddt(reference, model, pairs);
    const auto correct = lddt(reference, reference, pairs);
    // Renaming must restore the per-residue counts of a comparison of the reference with itself,
    // not just the total. Both aspartates need it, hence 2 renamed.
    EXPECT_EQ(resolved.residues, correct.residues);
    EXPECT_EQ(resolved.score, 1.0);
    EXPECT_EQ(resolved.renamed_residues, 2u);

    ResidueLddtOptions plain;
    plain.symmetry = SymmetryMode::disabled();
    EXPECT_LT(lddt(reference, model, pairs, plain).score, 1.0);

    ResidueLddtOptions limited;
    // With a limit of 1 neither aspartate is renamed. Both are reported as unresolved, and the
    // swapped names then cost score as they do with symmetry disabled.
    limited.symmetry = SymmetryMode::topology_only(1);
    const auto unresolved = lddt(reference, model, pairs, limited);
    EXPECT_EQ(unresolved.renamed_residues, 0u);
    EXPECT_EQ(unresolved.unresolved_symmetry, 2u);
    EXPECT_LT(unresolved.score, 1.0);
}

// A table of one slot per (component, atom names).
residue_local_distance::Table table_of(std::vector<std::pair<std::string_view, std::vector<std::string_view>>> slots) {
    residue_local_distance::Table t;
    for (const auto& [component, names] : slots) {
        // Ranges are half-open positions in the flat name list. With the slots used below, VAL
        // gets (0, 7), PHE (7, 18) and UNK (18, 20).
        const auto first = static_cast<std::uint32_t>(t.names.size());
        t.names.insert(t.names.end(), names.begin(), names.end());
        t.slot_ranges.emplace_back(first, static_cast<std::uint32_t>(t.names.size()));
        t.slot_components.push_back(component);
    }
    return t;
}

TEST(ResidueLddt, SitesFollowTheAdmissionRule) {
    const auto p = testing::provider();
    const auto table = table_of({{"VAL", {"N", "CA", "C", "O", "CB", "CG1", "CG2"}},
                                 {"PHE", {"N", "CA", "C", "O", "CB", "CG", "CD1", "CD2", "CE1", "CE2", "CZ"}},
                                 {"UNK", {"CA", "CB"}}});
    const auto got = residue_local_distance::sites_of(table, *p, 64);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->second, 0u);
    ASSERT_EQ(got->first.size(), 1u);  // valine and the unknown residue get none
    const auto& site = got->first[0];
    EXPECT_EQ(site.atoms.front(), 7u);  // PHE's N, after valine's seven atoms
    ASSERT_EQ(site.alternatives->size(), 1u);
    // Entries are positions within the site, not in the table. CD1/CD2 (6, 7) and CE1/CE2 (8, 9)
    // swap together, as a ring flip requires, and CZ (10) stays. The unchanged order is not listed
    // as an alternative.
    EXPECT_EQ((*site.alternatives)[0], (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 7, 6, 9, 8, 10}));
}

}  // namespace
}  // namespace korvalin::compare
