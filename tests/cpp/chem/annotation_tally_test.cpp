/*
 * Checks a tally that takes one record per residue, keeps running totals and a capped list of
 * sample strings, and can absorb another tally or become a diagnostic. Merging and conversion take
 * their source as an rvalue, so no test reads a tally after it has been moved from. The diagnostic
 * holds its figures as labelled strings, which the tests look up by label.
 */
#include "chem/annotate/tally.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvalin::chem::annotate {
namespace {

// Keeps order and repeats, so comparing the whole vector also catches an extra, absent or
// misplaced context entry.
std::vector<std::string> labels(const core::Diagnostic& d) {
    std::vector<std::string> out;
    for (const auto& item : d.context) out.push_back(item.label);
    return out;
}

TEST(AnnotationTally, KeepsEightSamplesAndCountsEveryResidue) {
    Tally tally;
    tally.record("ATP", 57, 0);
    tally.record("HEM", 12, 3);
    // ATP and HEM fill two of the eight sample slots, so only ALA 0 to 5 are sampled; 6 and 7
    // still count, giving 2 + 8 residues and 3 + 8 missing atoms.
    for (std::uint32_t r = 0; r < 8; ++r) tally.record("ALA", r, 1);
    EXPECT_EQ(tally.residues(), 10u);
    EXPECT_EQ(tally.missing_atoms(), 11u);
    ASSERT_EQ(tally.samples().size(), 8u);
    EXPECT_EQ(tally.samples()[0], "ATP@57");
    EXPECT_EQ(tally.samples()[1], "HEM@12 (3 missing)");
    EXPECT_EQ(tally.samples()[7], "ALA@5 (1 missing)");

    // The target's samples are already full, so GLY must show up in the counts alone.
    Tally more;
    more.record("GLY", 99, 0);
    tally.merge(std::move(more));
    EXPECT_EQ(tally.residues(), 11u);
    EXPECT_EQ(tally.samples().size(), 8u);
    EXPECT_EQ(tally.by_component().at("GLY"), 1u);
}

TEST(AnnotationTally, MergeAppendsSamplesInOrderUpToEight) {
    Tally first, second;
    for (const char* key : {"a", "b"}) first.record(key, 0, 0);
    // Six of these seven fit after a and b; i is counted but not sampled.
    for (const char* key : {"c", "d", "e", "f", "g", "h", "i"}) second.record(key, 0, 0);
    first.merge(std::move(second));
    EXPECT_EQ(first.samples(), (std::vector<std::string>{"a@0", "b@0", "c@0", "d@0", "e@0", "f@0", "g@0", "h@0"}));
    EXPECT_EQ(first.residues(), 9u);
    EXPECT_EQ(first.by_component().size(), 9u);
}

TEST(AnnotationTally, ByComponentRanksByCountThenKey) {
    Tally tally;
    for (int i = 0; i < 2; ++i) tally.record("GLY", 1, 0);
    for (int i = 0; i < 5; ++i) tally.record("HEM", 2, 0);
    // Ties with GLY at two but is recorded last, so its place before GLY comes from the key, not
    // insertion order.
    for (int i = 0; i < 2; ++i) tally.record("ALA", 3, 0);
    const auto finding = std::move(tally).into_diagnostic(3202, std::nullopt);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->context_value("by component"), "HEMx5, ALAx2, GLYx2");
    EXPECT_EQ(finding->context_value("components"), "3");
    EXPECT_EQ(finding->context_value("residues"), "9");

    Tally nine;
    for (const char* key : {"I", "H", "G", "F", "E", "D", "C", "B", "A"}) nine.record(key, 0, 0);
    EXPECT_EQ(std::move(nine).into_diagnostic(3202, std::nullopt)->context_value("by component"),
              "Ax1, Bx1, Cx1, Dx1, Ex1, Fx1, Gx1, Hx1, +1 more");
}

TEST(AnnotationTally, DiagnosticsOfBothCodes) {
    // With nothing recorded there is no diagnostic, even when a label is passed.
    EXPECT_FALSE(Tally{}.into_diagnostic(3301, "missing atoms"));

    Tally incomplete;
    incomplete.record("HEM", 12, 3);
    const auto w3301 = std::move(incomplete).into_diagnostic(3301, "missing atoms");
    ASSERT_TRUE(w3301);
    EXPECT_EQ(w3301->code, core::Code::warning(3301));
    EXPECT_EQ(w3301->severity, core::Severity::Info);
    EXPECT_FALSE(w3301->explicit_message);
    EXPECT_EQ(labels(*w3301),
              (std::vector<std::string>{"residues", "components", "missing atoms", "by component", "sample"}));
    EXPECT_EQ(w3301->context_value("missing atoms"), "3");
    EXPECT_EQ(w3301->context_value("sample"), "HEM@12 (3 missing)");

    Tally unmatched;
    unmatched.record("ATP", 57, 0);
    const auto w3202 = std::move(unmatched).into_diagnostic(3202, std::nullopt);
    ASSERT_TRUE(w3202);
    EXPECT_EQ(w3202->code, core::Code::warning(3202));
    EXPECT_EQ(w3202->severity, core::Severity::Strict);
    // Passing std::nullopt instead of a label leaves out the missing-atoms entry.
    EXPECT_EQ(labels(*w3202), (std::vector<std::string>{"residues", "components", "by component", "sample"}));
}

}  // namespace
}  // namespace korvalin::chem::annotate
