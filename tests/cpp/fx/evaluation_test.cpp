// Verdicts of one mapping and the evaluation of a whole plan.

#include <cmath>

#include "fx/evaluation/evaluation.hpp"
#include "fx/motif_fixture.hpp"
#include "fx/verdict/verdict.hpp"

namespace korvalin::fx {
namespace {

using testing::Molecule;

// The default leaves a verdict open when a metric is missing; a test that wants the strict setting
// passes MissingMetric::Fail.
VerdictProfile profile(std::vector<VerdictRule> rules, MissingMetric missing = MissingMetric::Indeterminate) {
    VerdictProfile p;
    p.rules = std::move(rules);
    p.id = "site";
    p.missing = missing;
    return p;
}

// The upper bound has a meaning for Between only; other kinds leave it at 0. The default metric is
// the constraint name that triad() uses.
VerdictRule rule(ComparisonKind kind, double bound, double upper = 0.0, std::string metric = "d1") {
    return VerdictRule{RuleComparison{kind, bound, upper}, std::move(metric)};
}

struct ComparisonCase {
    ComparisonKind kind;
    double bound;
    double upper;
    double value;
    bool passes;
};

class VerdictComparison : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(VerdictComparison, OneRule) {
    const ComparisonCase& c = GetParam();
    // With a single rule whose metric is present, the verdict must follow that rule directly, Pass
    // or Fail and never Indeterminate.
    const Verdict v = profile({rule(c.kind, c.bound, c.upper)}).decide({{"d1", c.value}});
    ASSERT_EQ(v.outcomes.size(), 1u);
    EXPECT_EQ(v.outcomes[0].passed, c.passes);
    EXPECT_EQ(v.verdict, c.passes ? VerdictKind::Pass : VerdictKind::Fail);
    EXPECT_EQ(v.profile, "site");
}

using K = ComparisonKind;
// The bound itself separates the kinds: 3.0 passes AtMost 3 and AtLeast 3 but fails LessThan 3 and
// GreaterThan 3. Between includes both ends. NaN compares false with every number, so it must
// fail; a rule coded as "not below the bound" would let it through. It still counts as an observed
// value, so the verdict is Fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictComparison,
    ::testing::Values(ComparisonCase{K::AtMost, 3.0, 0, 2.9, true}, ComparisonCase{K::AtMost, 3.0, 0, 3.0, true},
                      ComparisonCase{K::AtMost, 3.0, 0, 3.01, false}, ComparisonCase{K::LessThan, 3.0, 0, 3.0, false},
                      ComparisonCase{K::LessThan, 3.0, 0, 2.99, true},
                      ComparisonCase{K::GreaterThan, 3.0, 0, 3.0, false}, ComparisonCase{K::AtLeast, 3.0, 0, 3.0, true},
                      ComparisonCase{K::AtLeast, 0.0, 0, -1.0, false}, ComparisonCase{K::Between, 1.0, 2.0, 1.0, true},
                      ComparisonCase{K::Between, 1.0, 2.0, 2.0, true},
                      ComparisonCase{K::Between, 1.0, 2.0, 0.999, false},
                      ComparisonCase{K::Between, 1.0, 2.0, 2.001, false},
                      ComparisonCase{K::AtLeast, 0.0, 0, std::nan(""), false},
                      ComparisonCase{K::Between, 1.0, 2.0, std::nan(""), false}));

TEST(Verdict, MissingMetrics) {
    const std::vector<VerdictRule> rules = {rule(K::AtMost, 3.0), rule(K::AtLeast, 1.0, 0, "absent")};
    // The rule on d1 passes (2 is at most 3), so the missing metric alone decides the verdict. Its
    // outcome has no observed value and does not count as passed.
    const Verdict incomplete = profile(rules).decide({{"d1", 2.0}});
    EXPECT_EQ(incomplete.verdict, VerdictKind::Indeterminate);
    EXPECT_FALSE(incomplete.outcomes[1].observed);
    EXPECT_FALSE(incomplete.outcomes[1].passed);
    // A rule that really fails (4 is above 3) outweighs a missing metric, even under the
    // Indeterminate setting.
    EXPECT_EQ(profile(rules).decide({{"d1", 4.0}}).verdict, VerdictKind::Fail);
    EXPECT_EQ(profile(rules, MissingMetric::Fail).decide({{"d1", 2.0}}).verdict, VerdictKind::Fail);
    // Every rule is recorded, also after a failure.
    EXPECT_EQ(profile(rules).decide({{"d1", 4.0}}).outcomes.size(), 2u);
    EXPECT_EQ(verdict_word(VerdictKind::Indeterminate), "indeterminate");
}

// "AAA" residue 0 with X at the origin, then one "BBB" residue per entry,
// each with as many Y atoms (alternate locations) as the entry says, 4 A
// along x.
core::Structure partners(std::initializer_list<int> copies) {
    // Entry n, counted from 1, becomes residue n, because AAA takes residue 0. Copies lie 0.1
    // apart along y, which keeps their positions distinct. An empty list leaves AAA alone.
    Molecule m;
    m.residue("AAA").atom("X", "C", core::Vec3f{0, 0, 0});
    for (const int n : copies) {
        m.residue("BBB");
        for (int i = 0; i < n; ++i) m.atom("Y", "C", core::Vec3f{4.0f, 0.1f * static_cast<float>(i), 0});
    }
    return m.finish();
}

// Built once and shared. Atoms 4 apart miss the constraint's range of 2.5 to 3.5 but meet the
// rule's bound of 5, so satisfaction and verdict can be told apart.
const MotifDefinition& triad() {
    static const MotifDefinition definition = testing::motif_from_toml(R"(
[components.a]
role = "residue"
component_ids = ["AAA"]
[components.b]
role = "residue"
component_ids = ["BBB"]
[[constraints]]
kind = "distance"
name = "d1"
first = "a.X"
second = "b.Y"
target = 3.0
tolerance = 0.5
[profile]
id = "site"
missing = "indeterminate"
[[profile.rules]]
metric = "d1"
comparison = "at-most"
values = [5.0]
)");
    return definition;
}

// The first limit caps the number of mappings and the second the alternatives of a measurement.
// The default token is a fresh one that has not been cancelled.
std::expected<EvaluationReport, EvaluationError> evaluate(const core::Structure& s, std::uint64_t limit,
                                                          std::uint64_t alternatives = 256,
                                                          core::CancellationToken token = {}) {
    const auto plan = testing::plan_of(s, triad());
    MeasurementOptions options;
    options.alternative_limit = alternatives;
    return evaluate_plan(s, triad().motif.constraints, plan, triad().profile, limit, options, token);
}

TEST(PlanEvaluation, MappingLimit) {
    // One AAA and eleven BBB give eleven mappings, one for each choice of b.
    const core::Structure eleven = partners({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    auto refused = evaluate(eleven, 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message(),
        "mapping stage failed: motif mapping exceeded the limit of 10 mappings; raise the mapping limit, or stream "
        "and count the mappings instead of materialising them");
    // A limit equal to the number of mappings is enough; only going beyond it fails.
    auto report = evaluate(eleven, 11);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->evaluations.size(), 11u);
    EXPECT_EQ(report->evaluations[10].index, 10u);
    // Indices start at 0, so the eleventh mapping has index 10. It pairs residue 0 for a with
    // residue 11 for b.
    EXPECT_EQ(report->evaluations[10].residues, (std::vector<std::uint32_t>{0, 11}));
}

TEST(PlanEvaluation, VerdictApartFromSatisfaction) {
    // The distance is 4, outside 3 +- 0.5, while the rule accepts up to 5.
    auto report = evaluate(partners({1}), 10);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->evaluations.size(), 1u);
    const Evaluation& e = report->evaluations[0];
    EXPECT_EQ(e.measurements.measurements[0].satisfied, false);
    EXPECT_EQ(e.verdict.verdict, VerdictKind::Pass);
    // Exact comparison works because the coordinates 0 and 4 and their distance have exact
    // floating-point values.
    EXPECT_EQ(e.verdict.outcomes[0].observed, 4.0);
    EXPECT_FALSE(report->mapping_ambiguous);
}

TEST(PlanEvaluation, Ambiguity) {
    // With no BBB there is nothing to map b to. That is a successful report without evaluations,
    // not an error.
    auto none = evaluate(partners({}), 10);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->evaluations.empty());
    EXPECT_FALSE(none->mapping_ambiguous);
    auto two = evaluate(partners({1, 1}), 10);
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->mapping_ambiguous);
}

TEST(PlanEvaluation, FailuresReturnNothingPartial) {
    // The third mapping's site has three alternatives against a limit of two.
    auto failed = evaluate(partners({1, 2, 3}), 10, 2);
    // The first two mappings have one and two alternatives and stay within the limit, yet their
    // results are not returned once the third fails.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "measurement stage failed: constraint measurement exceeded the limit of 2 alternatives");
    core::CancellationToken token;
    // Cancelled before the call, so the copy passed on must carry that state. The message names
    // the mapping stage, the first to run, so nothing gets measured.
    token.cancel();
    auto cancelled = evaluate(partners({1}), 10, 256, token);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "mapping stage failed: motif mapping was cancelled");
}

}  // namespace
}  // namespace korvalin::fx
