#include "compare/matching/mapped.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "complex_fixture.hpp"

namespace korvalin::compare {
namespace {

using testing::Complex;

// One chain of three residues (N, CA, C, O, CB each) on side 0 (y = 0,
// pointing up) or side 1 (y = 6, pointing down: the mirror image).
void add_chain(Complex& c, std::string_view label, int side, std::string_view residue = "ALA",
               bool ligand_n_unplaced = false) {
    c.chain(label);
    for (int k = 0; k < 3; ++k) {
        const float x = 3.8f * static_cast<float>(k);
        const float y = side == 0 ? 0.0f : 6.0f;
        const float dy = side == 0 ? 1.0f : -1.0f;
        c.residue(residue, k + 1)
            .atom("N", "N", ligand_n_unplaced && k == 1 ? std::nullopt : std::optional<core::Vec3f>({x, y, 0}))
            .atoms({{"CA", {x + 1, y + dy, 0.5f}},
                    {"C", {x + 2, y, 1}},
                    {"O", {x + 2, y - dy, 1.5f}},
                    {"CB", {x + 1, y + 2 * dy, 0}}});
    }
}

core::Structure native() {
    Complex c;
    add_chain(c, "A", 0);
    add_chain(c, "B", 1);
    return c.finish();
}

TEST(MappedScores, HomodimerTriesBothAssignments) {
    const auto p = testing::provider();
    const MappingSettings settings{*p};
    // Model chain C sits where B does, D where A does.
    Complex m;
    add_chain(m, "C", 1);
    add_chain(m, "D", 0);
    const auto model = m.finish();

    const auto dockq = mapped_dockq(model, native(), "A", "B", settings, {});
    ASSERT_TRUE(dockq.has_value());
    const auto& [result, comparison] = *dockq;
    EXPECT_EQ(comparison.chain_assignments_tried, 2u);
    EXPECT_EQ(comparison.chains[0], (ChainMapping{"A", "D", 1.0}));
    EXPECT_EQ(comparison.chains[1], (ChainMapping{"B", "C", 1.0}));
    EXPECT_NEAR(result.score, 1.0, 1e-9);
    EXPECT_EQ(comparison.pairs.size(), 30u);
    EXPECT_EQ(comparison.status, MappingStatus::Complete);

    // The mirror image keeps every distance: both QS scores are 1 and the
    // first candidate stays.
    const auto qs = mapped_qs_score(model, native(), "A", "B", 12.0f, settings, false);
    ASSERT_TRUE(qs.has_value());
    EXPECT_EQ(qs->first, 1.0);
    EXPECT_EQ(qs->second.chains[0].target, "C");
    EXPECT_EQ(qs->second.chain_assignments_tried, 2u);
}

TEST(MappedScores, NoQualifyingChainAndUnplacedAtoms) {
    const auto p = testing::provider();
    const MappingSettings settings{*p};
    Complex glycines;
    add_chain(glycines, "C", 0, "GLY");
    add_chain(glycines, "D", 1, "GLY");
    const auto none = mapped_dockq(glycines.finish(), native(), "A", "B", settings, {});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(std::get<CompareError>(none.error().error).kind, CompareError::Kind::NoEligiblePairs);

    // A model atom without position is paired but makes no row.
    Complex holes;
    add_chain(holes, "A", 0);
    add_chain(holes, "B", 1, "ALA", true);
    const auto got = mapped_dockq(holes.finish(), native(), "A", "B", settings, {});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->second.pairs.size(), 30u);
    EXPECT_EQ(got->first.fnat, 1.0);
    EXPECT_NEAR(got->first.score, 1.0, 1e-9);

    // A bad minimum identity fails in chain assignment, before any candidate.
    const MappingSettings bad{*p, {}, 1.5};
    const auto failed = mapped_qs_score(native(), native(), "A", "B", 12.0f, bad, false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(std::get<core::Diagnostic>(failed.error().error).context_value("min_identity"), "1.5");
}

}  // namespace
}  // namespace korvalin::compare
