/*
 * Checks the clash score: which overlapping atom pairs count, how they are shared out to residues,
 * and how the total is scaled to clashes per 1000 atoms. Structures are laid out along an axis
 * with a table of round radii, so each overlap is the sum of two radii minus a distance that can
 * be read off the coordinates. The tests cover the mode without hydrogens, where nitrogen-oxygen
 * pairs get an extra margin, and the mode with them, where contacts of polar hydrogens are
 * dropped. The rest covers empty input, the polarity rule and failures.
 */
#include "validate/builtin/clash_scoring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "validate_fixture.hpp"

namespace korvalin::validate::builtin {
namespace {

using validate::testing::context_with;
using validate::testing::Molecule;
using Counts = std::vector<std::uint32_t>;

// A store whose radius table "score" gives C, N and O 1.5 angstrom and H 1.0.
struct ScoreStore {
    // Declared before the store because members are initialised in order and the store needs the
    // directory's path; on destruction the store goes first.
    chem::testing::TempDir dir;
    std::shared_ptr<chem::TableStore> store = chem::TableStore::with_data_dir(dir.str());

    ScoreStore() {
        store->insert_table<chem::VdwRadii>(
            "score", std::string("name: score\nversion: 2\nsource: test\nlicence: MIT\nC 1.5\nN 1.5\nO 1.5\nH 1.0\n"));
    }

    static ClashScoreOptions options(bool ignore_hydrogens = false) {
        ClashScoreOptions o;
        o.radii = chem::TableRequest<chem::VdwRadii>::text("score");
        // The field switches hydrogens off when true: it means they are ignored, not included.
        o.hydrogens = ignore_hydrogens;
        return o;
    }

    ClashScore score(const core::Structure& s, const ClashScoreOptions& o, std::size_t workers = 1) const {
        auto result = clash_score(s, o, *store, context_with(workers));
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. After a
        // failure the caller gets a default ClashScore and its own checks carry on.
        EXPECT_TRUE(result) << result.error().message();
        return result ? std::move(*result) : ClashScore{};
    }
};

// One atom per residue, in one chain: (name, element, position).
struct Placed {
    std::string_view name;
    std::string_view element;
    core::Vec3f at;
};

// The outer index is the residue index, and atoms are numbered in listing order across all
// residues; the expected counts rely on both.
core::Structure residues_of(const std::vector<std::vector<Placed>>& residues) {
    Molecule m;
    m.chain();
    for (const auto& atoms : residues) {
        m.residue("RES");
        for (const Placed& a : atoms) m.atom(a.name, a.element, a.at);
    }
    return analysis::testing::finish(m);
}

// Three pairs far apart: O-N overlapping 0.9 (residues 0, 1), O-N 1.0
// (2, 3), C-O 0.5 (4, 5).
core::Structure heavy_pairs() {
    // Each of these radii is 1.5, so a pair's overlap is 3.0 minus its distance: 3.0 - 2.1 = 0.9,
    // 3.0 - 2.0 = 1.0 and 3.0 - 2.5 = 0.5. An overlap equal to the limit counts as a clash.
    return residues_of({{{"O", "O", {0, 0, 0}}},
                        {{"N", "N", {2.1f, 0, 0}}},
                        {{"O", "O", {20, 0, 0}}},
                        {{"N", "N", {22, 0, 0}}},
                        {{"C", "C", {40, 0, 0}}},
                        {{"O", "O", {42.5f, 0, 0}}}});
}

TEST(ClashScore, HeavyAtomModeWantsAPolarMarginOfNitrogenOxygenPairs) {
    const ScoreStore store;
    const ClashScore s = store.score(heavy_pairs(), ScoreStore::options());
    EXPECT_FALSE(s.hydrogen_aware);
    EXPECT_EQ(s.clashes, 2u) << "0.9 is below 0.4 + 0.6, 1.0 is not; C-O needs no margin";
    EXPECT_EQ(s.residue_clashes, (Counts{0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(s.worst_overlap, 1.0f);
    EXPECT_EQ(s.atoms, 6u);
    // Two clashes times 1000, over six atoms, is about 333.3.
    EXPECT_EQ(s.clashscore, 2000.0 / 6.0);
    EXPECT_EQ(s.radius_table, chem::TableIdentity::supplied("score", "2", "test", "MIT"));
    EXPECT_EQ(s.options.tolerance, 0.4f);
    EXPECT_EQ(s.options.polar_margin, 0.6f);
}

// Residues 0, 1: O-N overlapping 0.5. Residue 2: an acceptor O 1.8 from the
// hydroxyl hydrogen of residue 3 (after it in atom order). Residue 4: a
// methyl carbon and its hydrogen, 1.8 from the O of residue 5.
core::Structure with_hydrogens() {
    // An H-O contact at 1.8 overlaps by 1.0 + 1.5 - 1.8 = 0.7. The heavy atoms behind those
    // hydrogens stay under the 0.4 tolerance: OG-O is 2.76 apart (0.24) and CB-O 2.89 (0.11).
    return residues_of({{{"O", "O", {0, 0, 0}}},
                        {{"N", "N", {2.5f, 0, 0}}},
                        {{"O", "O", {22.76f, 0, 0}}},
                        {{"OG", "O", {20, 0, 0}}, {"HG", "H", {20.96f, 0, 0}}},
                        {{"CB", "C", {40, 0, 0}}, {"HB", "H", {41.09f, 0, 0}}},
                        {{"O", "O", {42.89f, 0, 0}}}});
}

TEST(ClashScore, HydrogenAwareModeDropsOnlyPolarHydrogenContacts) {
    const ScoreStore store;
    const core::Structure s = with_hydrogens();
    const ClashScore aware = store.score(s, ScoreStore::options());
    EXPECT_TRUE(aware.hydrogen_aware);
    // With hydrogens present the nitrogen-oxygen margin is not applied, so an overlap of 0.5 is
    // enough for O-N.
    EXPECT_EQ(aware.clashes, 2u) << "O-N 0.5 and methyl H-O count, hydroxyl H-O does not";
    EXPECT_EQ(aware.residue_clashes, (Counts{1, 1, 0, 0, 1, 1}));
    EXPECT_NEAR(aware.worst_overlap, 0.7f, 1e-5);
    EXPECT_EQ(aware.atoms, 8u);

    const ClashScore ignored = store.score(s, ScoreStore::options(true));
    EXPECT_FALSE(ignored.hydrogen_aware);
    EXPECT_EQ(ignored.clashes, 0u) << "hydrogen clashes dropped, O-N 0.5 below the margin";
    EXPECT_EQ(ignored.worst_overlap, 0.0f);
    EXPECT_EQ(ignored.atoms, 6u) << "hydrogens leave the denominator";
    EXPECT_TRUE(ignored.options.hydrogens);
}

TEST(ClashScore, IgnoredHydrogensLeaveTheDenominator) {
    // 1000 atoms, 400 of them hydrogens, all 6 apart on a grid but for three
    // pairs of carbons 2.5 apart far away.
    Molecule m;
    m.chain();
    for (std::uint32_t k = 0; k < 994; ++k) {
        const auto at = [&](std::uint32_t v) { return static_cast<float>(v) * 6.0f; };
        m.residue("RES").atom(k < 400 ? "H" : "C", k < 400 ? "H" : "C",
                              core::Vec3f{at(k % 10), at(k / 10 % 10), at(k / 100)});
    }
    for (std::uint32_t pair = 0; pair < 3; ++pair) {
        const float y = static_cast<float>(pair) * 10.0f;
        // Each pair overlaps by 3.0 - 2.5 = 0.5, above the tolerance, and carbons get no polar
        // margin.
        m.residue("RES").atom("C", "C", core::Vec3f{-100, y, 0});
        m.residue("RES").atom("C", "C", core::Vec3f{-97.5f, y, 0});
    }
    const ScoreStore store;
    const ClashScore s = store.score(analysis::testing::finish(m), ScoreStore::options(true));
    EXPECT_EQ(s.clashes, 3u);
    EXPECT_EQ(s.atoms, 600u);
    // 3 * 1000 / 600 = 5; dividing by all 1000 atoms would give 3.
    EXPECT_EQ(s.clashscore, 5.0);
}

TEST(ClashScore, ResidueCountsAndEmptyResults) {
    const ScoreStore store;
    // Residue 2 clashes with itself (two carbons 2.3 apart, too far for a
    // bond); residues 4 and 9 clash with each other.
    std::vector<std::vector<Placed>> residues(10);
    for (std::uint32_t r = 0; r < 10; ++r) residues[r] = {{"C", "C", {static_cast<float>(r) * 20.0f, 0, 0}}};
    residues[2].push_back({"C2", "C", {42.3f, 0, 0}});
    // Residue 4 sits at x = 80, so this places residue 9 at 2.5 from it, an overlap of 0.5.
    residues[9][0].at = {82.5f, 0, 0};
    const ClashScore s = store.score(residues_of(residues), ScoreStore::options());
    EXPECT_EQ(s.clashes, 2u);
    // A clash inside one residue adds one to that residue, not one for each of its two atoms.
    EXPECT_EQ(s.residue_clashes, (Counts{0, 0, 1, 0, 1, 0, 0, 0, 0, 1}));

    const ClashScore apart =
        store.score(residues_of({{{"C", "C", {0, 0, 0}}}, {{"O", "O", {5, 0, 0}}}}), ScoreStore::options());
    EXPECT_EQ(apart.clashes, 0u);
    EXPECT_EQ(apart.worst_overlap, 0.0f);
    EXPECT_EQ(apart.clashscore, 0.0);
    EXPECT_EQ(apart.residue_clashes, (Counts{0, 0}));

    // With no atoms the score is 0 and not the NaN of 0 / 0.
    const ClashScore empty = store.score(core::Structure(), ScoreStore::options());
    EXPECT_EQ(empty.atoms, 0u);
    EXPECT_EQ(empty.clashscore, 0.0);
    EXPECT_TRUE(empty.residue_clashes.empty());
}

TEST(ClashScore, TheNearestAtomWithinReachDecidesPolarity) {
    struct Case {
        float carbon;  // distance of the carbon (first in the residue) from H
        float oxygen;
        bool polar;
    };
    // A hydrogen is polar when its nearest atom is the oxygen. At equal distance the carbon wins,
    // being first in the residue. An oxygen at 1.35 is already out of reach while one at 1.3 is
    // not, so the limit lies between them.
    for (const Case c : {Case{1.1f, 1.2f, false}, Case{1.1f, 1.0f, true}, Case{1.1f, 1.1f, false},
                         Case{1.4f, 1.35f, false}, Case{2.0f, 1.3f, true}}) {
        const core::Structure s =
            residues_of({{{"C", "C", {c.carbon, 0, 0}}, {"O", "O", {0, c.oxygen, 0}}, {"H", "H", {0, 0, 0}}},
                         {{"H", "H", {0, 0, 9}}}});
        const ClashAtoms atoms(s);
        // Indices follow the listing: C 0, O 1, the tested H 2 and the lone H 3, which makes 4 one
        // past the end.
        EXPECT_EQ(is_polar(atoms, s, 2), c.polar) << c.carbon << " " << c.oxygen;
        EXPECT_FALSE(is_polar(atoms, s, 3)) << "alone in its residue";
        EXPECT_FALSE(is_polar(atoms, s, 4)) << "no such atom";
    }
}

TEST(ClashScore, FailuresOfTheTablesAndTheSearch) {
    const ScoreStore store;
    const core::Structure s = heavy_pairs();
    ClashScoreOptions missing = ScoreStore::options();
    missing.radii = chem::TableRequest<chem::VdwRadii>::text("no-such-radii");
    // Called directly because ScoreStore::score would record the expected error as a test failure.
    const auto table = clash_score(s, missing, *store.store, context_with(1));
    ASSERT_FALSE(table);
    // The error is nested: the outer one holds a TableError, which holds NoTable with the kind of
    // table asked for. The outer message repeats the inner one unchanged.
    const chem::TableError* error = table.error().as<chem::TableError>();
    ASSERT_NE(error, nullptr);
    const auto* no_table = error->as<chem::TableError::NoTable>();
    ASSERT_NE(no_table, nullptr) << error->message();
    EXPECT_EQ(no_table->kind, chem::VdwRadii::profile_key);
    EXPECT_EQ(table.error().message(), error->message());

    ClashScoreOptions nan = ScoreStore::options();
    // The radius table resolves this time, so the NaN tolerance gets as far as the spatial search,
    // whose error comes back under the clash search's own message.
    nan.tolerance = std::nanf("");
    const auto search = clash_score(s, nan, *store.store, context_with(1));
    ASSERT_FALSE(search);
    EXPECT_EQ(search.error().message(), "clash search failed: spatial search error");
}

}  // namespace
}  // namespace korvalin::validate::builtin
