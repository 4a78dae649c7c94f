/*
 * Checks two comparisons of residue contacts: a score of how much contact area a model loses
 * against a reference, and the set overlap of two contact maps. Area tables are either written by
 * hand and passed to cad_score or derived from atoms by cad_contact_areas. Both comparisons treat
 * a contact as unordered, so (2, 5) and (5, 2) are the same one. Failures are compared as full
 * diagnostic text, so a change of wording breaks these tests.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "compare/scoring/contact_area_difference.hpp"
#include "compare/scoring/contact_overlap.hpp"

namespace korvalin::compare {
namespace {

TEST(CadScore, LossesCapsAndMerging) {
    const std::vector<ContactArea> reference{{10.0, 1, 2}, {10.0, 2, 5}, {2.0, 3, 7}, {1.5, 7, 3}};
    // The model's (8, 9) has no partner in the reference and adds nothing; the result holds just
    // the three merged reference contacts.
    const std::vector<ContactArea> model{{25.0, 5, 2}, {3.5, 3, 7}, {40.0, 8, 9}};
    const CadResult r = *cad_score(reference, model);
    ASSERT_EQ(r.contacts.size(), 3u);
    EXPECT_EQ(r.contacts[0], (CadContact{10.0, 0.0, 10.0, 1, 2}));   // missing in the model
    EXPECT_EQ(r.contacts[1], (CadContact{10.0, 25.0, 10.0, 2, 5}));  // capped at the reference area
    EXPECT_EQ(r.contacts[2], (CadContact{3.5, 3.5, 0.0, 3, 7}));     // (3, 7) and (7, 3) merged
    EXPECT_EQ(r.reference_area, 23.5);
    // 10 lost on (1, 2), 10 on (2, 5) and 0 on (3, 7), out of 23.5: a score of about 0.149.
    EXPECT_EQ(r.lost_area, 20.0);
    EXPECT_DOUBLE_EQ(r.score, 1.0 - 20.0 / 23.5);
    // A contact counts in full for both of its residues, so residue 2 gathers 10 + 10.
    ASSERT_EQ(r.local.size(), 5u);
    EXPECT_EQ(r.local[0], (CadResidueScore{1, 10.0, 10.0, 0.0}));
    EXPECT_EQ(r.local[1], (CadResidueScore{2, 20.0, 20.0, 0.0}));
    EXPECT_EQ(r.local[2], (CadResidueScore{3, 3.5, 0.0, 1.0}));

    const CadResult same = *cad_score(reference, reference);
    EXPECT_EQ(same.score, 1.0);
    EXPECT_EQ(same.lost_area, 0.0);
    for (const auto& l : same.local) EXPECT_EQ(l.score, 1.0);

    // With no reference area the ratio would be 0 / 0; the score is defined as 1, for the residues
    // too.
    const CadResult zero = *cad_score(std::vector<ContactArea>{{0.0, 4, 6}}, {});
    EXPECT_EQ(zero.score, 1.0);
    EXPECT_EQ(zero.local[0].score, 1.0);
    const CadResult empty = *cad_score({}, model);
    EXPECT_EQ(empty.score, 1.0);
    EXPECT_TRUE(empty.contacts.empty() && empty.local.empty());
}

TEST(CadScore, InvalidTables) {
    const std::vector<ContactArea> good{{1.0, 1, 2}};
    const double inf = std::numeric_limits<double>::infinity();
    for (const ContactArea bad : {ContactArea{1.0, 4, 4}, ContactArea{-1.0, 1, 2}, ContactArea{inf, 1, 2},
                                  ContactArea{std::numeric_limits<double>::quiet_NaN(), 1, 2}}) {
        // Put on either side, one bad entry must fail the whole call.
        const std::vector<ContactArea> table{bad};
        EXPECT_FALSE(cad_score(table, good));
        EXPECT_FALSE(cad_score(good, table));
    }
    const std::vector<ContactArea> self{{1.0, 4, 4}};
    EXPECT_EQ(cad_score(good, self).error().to_diagnostic().to_string(),
              "error[KORVALIN-E5101]: CAD contact areas must be finite, non-negative and join two residues");
}

TEST(CadScore, ContactAreasFromAtoms) {
    const std::vector<Point> positions{{0, 0, 0}, {1.5f, 0, 0}, {3.0f, 0, 0}, {30, 0, 0}};
    const std::vector<float> radii{1.7f, 1.7f, 1.7f, 1.7f};
    const auto ctx = core::ExecutionContext::builder().workers(1).finish();
    // Atoms 0 and 1 share residue 5, so whatever they share with atom 2 is summed under the one
    // pair (5, 9).
    const std::vector<std::uint32_t> two_residues{5, 5, 9, 12};
    const auto areas = *cad_contact_areas(positions, radii, two_residues, 1.4f, 4.0f, ctx);
    ASSERT_EQ(areas.size(), 1u);  // 0-1 lies within residue 5; atom 3 touches nothing
    EXPECT_EQ(areas[0].first, 5u);
    EXPECT_EQ(areas[0].second, 9u);
    EXPECT_GT(areas[0].area, 0.0);

    // Three positions, two radii and four residue identifiers: no two lengths agree.
    const std::vector<float> two_radii{1.7f, 1.7f};
    const auto unequal = cad_contact_areas(std::span(positions).first(3), two_radii, two_residues, 1.4f, 4.0f, ctx);
    EXPECT_EQ(unequal.error().to_diagnostic().to_string(),
              "error[KORVALIN-E5102]: positions, radii and residue identifiers must have equal length");
}

TEST(ContactOverlap, Table) {
    using Map = std::vector<ResiduePair>;
    struct Row {
        Map first, second;
        std::uint64_t shared, union_;
        double jaccard;
    };
    // The largest 32-bit identifier must survive reordering and comparison without wrapping.
    const std::uint32_t top = 4294967295u;
    const Row rows[] = {
        {{}, {}, 0, 0, 1.0},
        {{}, {{1, 2}, {3, 4}, {5, 6}}, 0, 3, 0.0},
        {{{1, 2}}, {{2, 1}}, 1, 1, 1.0},
        {{{1, 2}, {2, 1}, {1, 2}}, {{1, 2}, {3, 4}}, 1, 2, 0.5},
        {{{5, 5}}, {{5, 5}}, 1, 1, 1.0},
        {{{top, 0}}, {{0, top}, {1, 2}}, 1, 2, 0.5},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(contact_map_similarity(row.first, row.second), (ContactOverlap{row.shared, row.union_, row.jaccard}));
    }
    // Pairs are turned smaller identifier first, then sorted and stripped of duplicates.
    const auto ordered = normalise(Map{{top, 3}, {2, 1}, {1, 2}});
    EXPECT_EQ(std::vector<ResiduePair>(ordered.begin(), ordered.end()), (Map{{1, 2}, {3, top}}));
}

}  // namespace
}  // namespace korvalin::compare
