/*
 * Covers how a PolicySpace becomes a RunPlan and how policy values are parsed from text. A space
 * multiplies its dimensions over a baseline; plan() refuses a contradictory combination, while
 * plan_constrained() drops it and counts it as skipped. Tests that need the space again call these
 * on a temporary copy, because planning consumes the object. Error cases go through expect_error,
 * which checks the message, the diagnostic code and the empty context together.
 */
#include "audit/plan/plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit_fixture.hpp"

namespace korvalin::audit {
namespace {

using core::Code;
using core::contract::AltlocPolicy;
using core::contract::AssemblyChoice;
using core::contract::FloatTolerance;
using core::contract::HydrogenPolicy;
using core::contract::SymmetryPolicy;
using Coords = std::vector<std::vector<std::size_t>>;
using testing::limited;

// Callers pass texts that the field's parser accepts. The check is an EXPECT because the ASSERT
// macros do not compile in a function that returns a value.
PolicyDimension dimension(PolicyField field, std::initializer_list<std::string_view> texts) {
    auto d = PolicyDimension::named(field, texts);
    EXPECT_TRUE(d.has_value());
    return std::move(*d);
}

// A dimension of n distinct crystal radii, for spaces too large to expand.
PolicyDimension many(PolicyField field, std::size_t n) {
    // The values are assembly choices whatever field is given. That is enough for counting, but
    // such a dimension must not be expanded into policies for another field.
    PolicyDimension d;
    d.field = field;
    for (std::size_t i = 0; i < n; ++i) {
        d.values.push_back(AssemblyChoice::crystal(static_cast<float>(i + 1)));
    }
    return d;
}

void expect_error(const std::expected<RunPlan, PlanError>& result, std::string_view message, std::uint16_t code) {
    // ASSERT leaves this helper alone, so the calling test goes on; it protects the error() calls
    // below from a result that holds a plan.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), message);
    core::Diagnostic d = result.error().to_diagnostic();
    EXPECT_EQ(d.code, Code::error(code));
    EXPECT_EQ(d.message(), message);
    EXPECT_TRUE(d.context.empty());
}

TEST(PolicySpace, WithoutDimensionsPlansTheBaselineAlone) {
    PolicySpace space = limited(1);
    space.baseline.hydrogens = HydrogenPolicy::Exclude;
    // The empty product is 1: the baseline itself is a run.
    EXPECT_EQ(space.cost(), 1u);
    auto plan = PolicySpace(space).plan();
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->policies, std::vector<AnalysisPolicy>{space.baseline});
    // One run with an empty coordinate list, not an empty list of runs.
    EXPECT_EQ(plan->coordinates, Coords{{}});
    EXPECT_TRUE(plan->fields.empty());
    EXPECT_TRUE(plan->decisions.empty());
    EXPECT_TRUE(plan->balanced);
    EXPECT_EQ(plan->skipped, 0u);

    // A limit of 0 refuses even the lone baseline, in both planning modes.
    space.max_runs = 0;
    expect_error(PolicySpace(space).plan(), "policy space needs 1 runs, exceeding limit 0", 7001);
    expect_error(PolicySpace(space).plan_constrained(), "policy space needs 1 runs, exceeding limit 0", 7001);
}

TEST(PolicySpace, ExpandsWithTheLastDimensionFastest) {
    PolicySpace space = limited(6);
    space.dimensions.push_back(dimension(PolicyField::Altloc, {"first", "keep-all", "label:B"}));
    space.dimensions.push_back(dimension(PolicyField::Hydrogens, {"exclude", "include_inferred"}));
    space.dimensions[0].rationale = "why";
    space.dimensions[0].evidence = "what";
    EXPECT_EQ(space.cost(), 6u);

    // Copied before planning, since the original is moved from further down. The cost of 3 * 2
    // runs is refused at limit 5 and accepted at exactly 6.
    PolicySpace small = space;
    small.max_runs = 5;
    expect_error(std::move(small).plan(), "policy space needs 6 runs, exceeding limit 5", 7001);

    auto plan = std::move(space).plan();
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->coordinates, (Coords{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));
    ASSERT_EQ(plan->policies.size(), 6u);
    // Run 3 is coordinate (1,1) and run 4 is (2,0): the run index is the altloc index times 2 plus
    // the hydrogens index.
    EXPECT_EQ(plan->policies[3].altloc, AltlocPolicy::of(AltlocPolicy::Kind::KeepAll));
    EXPECT_EQ(plan->policies[3].hydrogens, HydrogenPolicy::IncludeInferred);
    EXPECT_EQ(plan->policies[4].altloc, AltlocPolicy::with_label("B"));
    EXPECT_EQ(plan->policies[4].hydrogens, HydrogenPolicy::Exclude);
    EXPECT_EQ(plan->policies[4].precision, AnalysisPolicy{}.precision);  // untouched field
    EXPECT_EQ(plan->fields, (std::vector{PolicyField::Altloc, PolicyField::Hydrogens}));
    // The rationale and evidence of the dimension travel into its decision, joined by the
    // uncertainty class of the field.
    EXPECT_EQ(plan->decisions[0], (Decision{"why", "what", PolicyField::Altloc, UncertaintyClass::Interpretive}));
    EXPECT_TRUE(plan->balanced);
}

TEST(PolicySpace, RepeatedValuesGiveEqualPoliciesAtDistinctCoordinates) {
    PolicySpace space = limited(10);
    space.dimensions.push_back(dimension(PolicyField::Model, {"first", "first"}));
    auto plan = std::move(space).plan();
    ASSERT_TRUE(plan.has_value());
    // Duplicate values are not merged, so two runs share one policy and the coordinates are what
    // tells them apart.
    EXPECT_EQ(plan->coordinates, (Coords{{0}, {1}}));
    EXPECT_EQ(plan->policies[0], plan->policies[1]);
}

TEST(PolicySpace, CostChecksEachDimensionBeforeMultiplying) {
    struct Case {
        std::vector<PolicyDimension> dimensions;
        std::string message;
        std::uint16_t code;
    };
    PolicyDimension empty;
    empty.field = PolicyField::Altloc;
    std::vector<PolicyDimension> overflowing;
    for (PolicyField f : {PolicyField::Assembly, PolicyField::Model, PolicyField::Identifiers, PolicyField::Hydrogens,
                          PolicyField::Symmetry}) {
        // Four such dimensions give 10^16, which fits in 64 bits; the fifth brings the product to
        // 10^20, beyond the limit of about 1.8 * 10^19.
        overflowing.push_back(many(f, 10'000));  // 10^20 runs
    }
    auto with = [&](std::vector<PolicyDimension> head, std::vector<PolicyDimension> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // In the first two cases the faulty dimension comes after the overflow and must still be the
    // one reported, so all dimensions are validated before an overflow is. Both cases hold two
    // faults, and the earlier one wins: the empty altloc before the repeated assembly, the
    // repeated model before the empty altloc.
    std::vector<Case> cases = {
        {with(overflowing, {empty, many(PolicyField::Assembly, 2)}), "altloc has no alternatives", 5101},
        {with(overflowing, {many(PolicyField::Model, 1), empty}), "model is varied twice", 5101},
        {overflowing, "policy-space cost overflowed usize", 7001},
    };
    for (const Case& c : cases) {
        // The largest possible limit keeps the run limit from being the reason for refusal.
        PolicySpace space = limited(SIZE_MAX);
        space.dimensions = c.dimensions;
        ASSERT_FALSE(space.cost().has_value());
        EXPECT_EQ(space.cost().error().message(), c.message);
        expect_error(std::move(space).plan(), c.message, c.code);
    }
}

TEST(PolicySpace, ContradictoryBaseline) {
    PolicySpace space = limited(4);
    space.baseline.symmetry = SymmetryPolicy::Crystallographic;  // asymmetric unit assembly
    // The baseline is the only run. plan() names it as run 0, whereas plan_constrained() drops it,
    // has nothing left and reports that instead, under the same code.
    expect_error(PolicySpace(space).plan(), "run 0 combines decisions that contradict each other", 6004);
    expect_error(PolicySpace(space).plan_constrained(), "every combination is contradictory or forbidden", 6004);
}

TEST(PolicySpace, ForbiddenPairs) {
    PolicySpace space = limited(4);
    space.dimensions.push_back(dimension(PolicyField::Altloc, {"first", "keep-all"}));
    space.dimensions.push_back(dimension(PolicyField::Hydrogens, {"explicit-only", "exclude"}));
    space.forbidden.push_back({AltlocPolicy::of(AltlocPolicy::Kind::KeepAll), HydrogenPolicy::ExplicitOnly});
    // Two values of one field never hold together; a pair that never holds
    // forbids nothing.
    space.forbidden.push_back({HydrogenPolicy::Exclude, HydrogenPolicy::ExplicitOnly});
    space.forbidden.push_back({AltlocPolicy::with_label("Z"), HydrogenPolicy::Exclude});

    // The forbidden pair is keep-all with explicit-only, at coordinate (1,0), which is run 2.
    expect_error(PolicySpace(space).plan(), "run 2 combines decisions that contradict each other", 6004);
    auto plan = std::move(space).plan_constrained();
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->coordinates, (Coords{{0, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(plan->policies.size(), 3u);
    EXPECT_EQ(plan->skipped, 1u);
    // Dropping a combination leaves the values unevenly represented, so the plan no longer counts
    // as balanced.
    EXPECT_FALSE(plan->balanced);
}

TEST(PolicyValue, HoldsComparesTheWholePolicyByValue) {
    AnalysisPolicy policy;
    EXPECT_TRUE(PolicyValue(FloatTolerance{}).holds(policy));
    policy.float_tolerance.absolute = 0.0;
    // Negative zero equals zero here, so values are compared as numbers and not by their bits. The
    // untouched relative part must match as well.
    EXPECT_TRUE(PolicyValue(FloatTolerance{1e-9, -0.0}).holds(policy));
    EXPECT_FALSE(PolicyValue(FloatTolerance{1e-9, 1.0}).holds(policy));
    EXPECT_EQ(PolicyValue(HydrogenPolicy::Exclude).field(), PolicyField::Hydrogens);
}

TEST(PolicyValue, FloatTolerance) {
    struct Case {
        std::string_view text;
        double relative;
        double absolute;
    };
    // Blanks around each number are ignored, including the Unicode no-break and ideographic
    // spaces. "-0" passes although negative numbers are refused, because its value is zero.
    for (Case c : {Case{"1e-9,1e-12", 1e-9, 1e-12}, Case{" 0 , 0 ", 0.0, 0.0}, Case{"-0,0", -0.0, 0.0},
                   Case{"\u00a02.5,\t1\u3000", 2.5, 1.0}}) {
        auto value = PolicyValue::named(PolicyField::FloatTolerance, c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(value->field(), PolicyField::FloatTolerance);
        auto tolerance = std::get<FloatTolerance>(value->storage());
        EXPECT_EQ(tolerance.relative, c.relative) << c.text;
        EXPECT_EQ(tolerance.absolute, c.absolute) << c.text;
    }
    // Exactly two finite, non-negative numbers are required. 1e400 looks valid but exceeds the
    // range of a double.
    for (std::string_view bad : {"0.1", ",1", "1,", "-1,0", "inf,0", "nan,0", "1,2,3", "1e400,0"}) {
        auto value = PolicyValue::named(PolicyField::FloatTolerance, bad);
        ASSERT_FALSE(value.has_value()) << bad;
        // The error quotes the whole input, not just the half that failed.
        EXPECT_EQ(value.error(), PolicyParseError("float_tolerance", bad, "<relative>,<absolute>"));
        EXPECT_EQ(value.error().to_diagnostic().code, Code::error(6104));
    }
}

TEST(PolicyValue, WordsGoToTheFieldParser) {
    auto value = PolicyValue::named(PolicyField::Assembly, "crystal:8");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, PolicyValue(AssemblyChoice::crystal(8.0F)));
    AnalysisPolicy policy;
    value->apply_to(policy);
    EXPECT_EQ(policy.assembly, AssemblyChoice::crystal(8.0F));

    // One bad text fails the whole dimension, even though "pbc" before it parses, and the message
    // names that text along with the accepted words.
    auto dim = PolicyDimension::named(PolicyField::Periodic, {"pbc", "sideways", "none"});
    ASSERT_FALSE(dim.has_value());
    EXPECT_EQ(dim.error().message(), "invalid policy value for periodic: sideways (expected none, pbc, minimum-image)");
}

TEST(UncertaintyClass, FixedPerField) {
    using enum PolicyField;
    using enum UncertaintyClass;
    const std::vector<std::pair<PolicyField, UncertaintyClass>> table = {
        {Assembly, Interpretive},        {Model, Structural},          {Altloc, Interpretive},
        {Identifiers, Interpretive},     {MissingAtoms, Interpretive}, {Hydrogens, Interpretive},
        {AtomEquivalence, Interpretive}, {Symmetry, Interpretive},     {Alignment, Algorithmic},
        {Precision, Numerical},          {Periodic, Structural},       {VdwRadii, Algorithmic},
        {ContactDef, Algorithmic},       {FloatTolerance, Numerical}};
    // A newly added policy field fails here until the table gets a row for it.
    ASSERT_EQ(table.size(), core::contract::kPolicyFieldCount);
    for (auto [field, cls] : table) EXPECT_EQ(uncertainty_class(field), cls) << field_name(field);
    EXPECT_EQ(class_name(Structural), "structural");
    EXPECT_EQ(class_name(Numerical), "numerical");
}

}  // namespace
}  // namespace korvalin::audit
