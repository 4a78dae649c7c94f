/*
 * Checks how an analysis result reports itself, through into_result, status_text and the texts of
 * its parts. The Analysis tests build their object with one helper that varies only the value and
 * the status. The other tests call the text functions on parts built by hand and compare whole
 * strings, so any change of wording breaks them.
 */
#include "core/contract/analysis.hpp"

#include <gtest/gtest.h>

namespace korvalin::core::contract {
namespace {

// Value and status are independent, so a test can pair an indeterminate value with Complete.
// Designated initialisers must follow the member order of Analysis.
Analysis<int> make(Outcome<int> value, AnalysisStatus status) {
    return Analysis<int>{.value = std::move(value),
                         .status = status,
                         .coverage = {},
                         .diagnostics = {Diagnostic(Code::warning(6001))},
                         .assumptions = {},
                         .provenance = Provenance(AnalysisPolicy{}),
                         .atom_origin = std::nullopt};
}

TEST(Analysis, IntoResultKeepsValueOrIndeterminacy) {
    EXPECT_EQ(make(Outcome<int>::determinate(42), AnalysisStatus::Complete).into_result(), 42);

    // The inner call for frame 1 runs first and frame 3 wraps it, so the text reads 3 before 1.
    auto why = Indeterminacy::in_frame(3, Indeterminacy::in_frame(1, Indeterminacy::reason("x")));
    auto result = make(Outcome<int>::indeterminate(why), AnalysisStatus::Complete).into_result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), why);
    EXPECT_EQ(to_string(result.error()), "frame 3: frame 1: x");
}

TEST(Analysis, StatusTextReadsIndeterminateWhateverTheByte) {
    auto ambiguous = make(Outcome<int>::determinate(1), AnalysisStatus::Ambiguous);
    EXPECT_EQ(ambiguous.status_text(), "ambiguous");
    EXPECT_EQ(make(Outcome<int>::determinate(1), AnalysisStatus::Partial).status_text(), "partial");
    // With a value present the text follows the status, as above; without one, Complete is
    // overridden.
    auto none = make(Outcome<int>::indeterminate(Indeterminacy::no_consistent_conformer()), AnalysisStatus::Complete);
    EXPECT_FALSE(none.is_determinate());
    EXPECT_EQ(none.status_text(), "indeterminate");
}

TEST(Analysis, IndeterminacyTexts) {
    EXPECT_EQ(to_string(Indeterminacy::rejected_inputs(2, 0)), "the policy rejects 2 missing and 0 ambiguous inputs");
    EXPECT_EQ(to_string(Indeterminacy::no_consistent_conformer()),
              "the alternate-conformation rule selected no consistent atoms");
    EXPECT_EQ(
        to_string(Indeterminacy::in_frame(3, Indeterminacy::in_frame(1, Indeterminacy::no_consistent_conformer()))),
        "frame 3: frame 1: the alternate-conformation rule selected no consistent atoms");
    // The largest 64-bit and 32-bit unsigned values expose an index or count that is narrowed or
    // printed as signed.
    EXPECT_EQ(
        to_string(Indeterminacy::in_frame(18446744073709551615ULL, Indeterminacy::rejected_inputs(4294967295U, 7))),
        "frame 18446744073709551615: the policy rejects 4294967295 missing and 7 ambiguous "
        "inputs");

    // Copies are deep.
    auto nested = Indeterminacy::in_frame(5, Indeterminacy::reason("cause"));
    Indeterminacy copy = nested;
    // If the copy shared its cause with nested, this assignment could show through it.
    nested = Indeterminacy::reason("replaced");
    EXPECT_EQ(to_string(copy), "frame 5: cause");
}

TEST(Analysis, CoverageAndAssumptionTexts) {
    // Coverage with no counts set reads as full, not as zero or NaN.
    EXPECT_EQ(Coverage{}.fraction(), 1.0);
    Coverage c{.intended = 4, .used = 3, .missing = 0, .ambiguous = 1};
    // 3 used of 4 intended is exact in binary, so plain equality holds.
    EXPECT_EQ(c.fraction(), 0.75);
    EXPECT_EQ(to_string(c), "Coverage(used=3, intended=4, missing=0, ambiguous=1)");

    Assumption inert{PolicyField::Altloc, "one conformer per chain", AssumptionSource::ProfileDefault, Impact::inert()};
    EXPECT_EQ(to_string(inert), "Altloc = one conformer per chain (ProfileDefault, Inert impact)");
    Assumption measured{PolicyField::VdwRadii, "Bondi radii", AssumptionSource::Explicit,
                        Impact::of(MeasuredImpact{"sasa", 2.0, 3})};
    EXPECT_EQ(to_string(measured),
              "VdwRadii = Bondi radii (Explicit, Measured(MeasuredImpact { metric: \"sasa\", "
              "change: 2.0, comparisons: 3 }) impact)");
    EXPECT_EQ(debug_string(Impact::unmeasured()), "Unmeasured");
    EXPECT_EQ(debug_string(AssumptionSource::Inferred), "Inferred");
}

}  // namespace
}  // namespace korvalin::core::contract
