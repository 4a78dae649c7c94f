/*
 * Runs audit_analyses over small plans with scripted outcomes and checks the report it builds.
 * Each analysis returns a Record per policy; the driver validates it, then compares outcomes with
 * the metric and splits their variation among the varied fields. Outcomes are listed in run order
 * with the last field changing fastest, so for four runs the order is (0,0), (0,1), (1,0), (1,1).
 * The stateful lambdas count their own calls and therefore depend on being called once per run, in
 * that order.
 */
#include "audit/outcomes/outcomes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audit_fixture.hpp"

namespace korvalin::audit {
namespace {

using namespace testing;
using Shares = std::vector<std::pair<double, PolicyField>>;
using ClassShares = std::vector<std::pair<double, UncertaintyClass>>;

TEST(AuditDriver, InteractionOnly) {
    RunPlan plan = altloc_by_precision();
    std::size_t calls = 0;
    // The outcomes form an exclusive-or: changing either field alone moves the answer by 1,
    // changing both brings it back to 0. No field has an effect on average, so the interaction
    // must carry everything.
    auto report = audit_analyses(plan, Scripted{{0.0, 1.0, 1.0, 0.0}}, AbsoluteError{&calls});
    ASSERT_TRUE(report.has_value());
    // Six unordered pairs of four runs, plus four distances to the first run, its distance to
    // itself included. The effects must reuse the pair distances, or the count would rise.
    EXPECT_EQ(calls, 6u + 4u);
    EXPECT_EQ(report->metric, "absolute-error");
    EXPECT_EQ(report->runs.size(), 4u);
    EXPECT_EQ(report->runs[3].policy, plan.policies[3]);
    EXPECT_EQ(report->runs[2].run.outcome, 1.0);
    EXPECT_EQ(report->read, both_fields());
    EXPECT_TRUE(report->indeterminate.empty());
    EXPECT_EQ(report->distances_to_first, (std::vector<double>{0, 1, 1, 0}));

    const Decomposition& d = *report->decomposition;
    // Squared pair distances summed and divided by the number of runs: four pairs at distance 1
    // give 4/4.
    EXPECT_EQ(d.total_variation, 1.0);
    ASSERT_EQ(d.effects.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(d.effects[k].field, plan.fields[k]);
        EXPECT_EQ(d.effects[k].mean_change, 1.0);
        EXPECT_EQ(d.effects[k].comparisons, 2u);
        // The change per step is 1, yet the share is 0: both altloc settings average 0.5, and so
        // do both precision settings.
        EXPECT_EQ(d.effects[k].share, 0.0);
    }
    ASSERT_EQ(d.interactions.size(), 1u);
    EXPECT_EQ(d.interactions[0].first, PolicyField::Altloc);
    EXPECT_EQ(d.interactions[0].second, PolicyField::Precision);
    EXPECT_EQ(d.interactions[0].share, 1.0);
    EXPECT_EQ(d.higher_order, 0.0);
    // Shapley shares divide the interaction evenly between its two fields, so they sum to 1 even
    // where the effect shares are 0.
    EXPECT_EQ(d.shapley, (Shares{{0.5, PolicyField::Altloc}, {0.5, PolicyField::Precision}}));
    EXPECT_EQ(d.by_class, (ClassShares{{0.5, UncertaintyClass::Interpretive}, {0.5, UncertaintyClass::Numerical}}));
    // Four of the six pairs differ by 1, so the mean is 4/6.
    EXPECT_EQ(d.mean_distance, 0.6666666666666666);
    EXPECT_EQ(d.max_distance, 1.0);
    EXPECT_TRUE(d.balanced);
}

TEST(AuditDriver, AdditiveEffects) {
    RunPlan plan = altloc_by_precision();
    // Altloc adds 1 and precision adds 2, independently. Around the mean 1.5 the squares sum to
    // 2.25 + 0.25 + 0.25 + 2.25 = 5. The altloc averages 1 and 2 explain 1 of that, the precision
    // averages 0.5 and 2.5 explain 4, hence shares of 0.2 and 0.8 with nothing left for the
    // interaction.
    auto report = audit_analyses(plan, Scripted{{0.0, 2.0, 1.0, 3.0}}, AbsoluteError{});
    ASSERT_TRUE(report.has_value());
    const Decomposition& d = *report->decomposition;
    EXPECT_EQ(d.total_variation, 5.0);
    EXPECT_EQ(d.effects[0].mean_change, 1.0);
    EXPECT_EQ(d.effects[1].mean_change, 2.0);
    EXPECT_NEAR(d.effects[0].share, 0.2, 1e-12);
    EXPECT_NEAR(d.effects[1].share, 0.8, 1e-12);
    EXPECT_NEAR(d.interactions[0].share, 0.0, 1e-12);
    EXPECT_NEAR(d.higher_order, 0.0, 1e-12);
    ASSERT_EQ(d.shapley.size(), 2u);
    EXPECT_NEAR(d.shapley[0].first, 0.2, 1e-12);
    EXPECT_NEAR(d.shapley[1].first, 0.8, 1e-12);
}

TEST(AuditDriver, EveryFieldVariedAcrossTwoRuns) {
    RunPlan plan;
    plan.fields.assign(core::contract::kPolicyFields.begin(), core::contract::kPolicyFields.end());
    // Both policies stay at their defaults and are equal; the coordinates alone tell the driver
    // that all fields changed between the runs.
    plan.policies.resize(2);
    plan.coordinates = {std::vector<std::size_t>(14, 0), std::vector<std::size_t>(14, 1)};
    plan.balanced = false;
    auto analyse = [&, calls = 0](const AnalysisPolicy& p) mutable -> std::expected<Record, int> {
        // Reports every varied field as read, since an unread one would end the audit with a plan
        // error.
        return answer(p, calls++, plan.fields);
    };
    auto report = audit_analyses(plan, analyse, AbsoluteError{});
    ASSERT_TRUE(report.has_value());
    const Decomposition& d = *report->decomposition;
    ASSERT_EQ(d.shapley.size(), 14u);
    // With all fields changing together nothing separates them, so symmetry gives each the same
    // share.
    for (auto [share, field] : d.shapley) EXPECT_NEAR(share, 1.0 / 14.0, 1e-12);
    ASSERT_EQ(d.by_class.size(), 4u);
    // A class is treated as one unit and not as the sum of its fields. Summing would give each
    // class a share proportional to its number of fields, and those numbers differ.
    for (auto [share, cls] : d.by_class) EXPECT_NEAR(share, 0.25, 1e-12);
    // One entry per unordered pair of fields: 14 * 13 / 2.
    EXPECT_EQ(d.interactions.size(), 91u);
    EXPECT_FALSE(d.balanced);
}

TEST(AuditDriver, DegenerateOutcomes) {
    // One universe: nothing to compare.
    PolicySpace one = limited(1);
    // A dimension with a single value still yields an effect entry, but no pair of runs to
    // compare.
    one.dimensions.push_back(*PolicyDimension::named(PolicyField::Altloc, {"first"}));
    RunPlan single = *std::move(one).plan();
    std::size_t calls = 0;
    auto report = audit_analyses(single, Scripted{{7.0}}, AbsoluteError{&calls});
    ASSERT_TRUE(report.has_value());
    // The one call is the distance of run 0 to itself.
    EXPECT_EQ(calls, 1u);
    const Decomposition& d = *report->decomposition;
    EXPECT_EQ(d.total_variation, 0.0);
    ASSERT_EQ(d.effects.size(), 1u);
    EXPECT_EQ(d.effects[0].mean_change, 0.0);
    EXPECT_EQ(d.effects[0].comparisons, 0u);
    EXPECT_EQ(d.effects[0].share, 0.0);
    EXPECT_EQ(d.higher_order, 0.0);
    // With no variation there is nothing to divide, so the list is empty instead of holding zeros.
    EXPECT_TRUE(d.shapley.empty());
    EXPECT_TRUE(d.by_class.empty());
    EXPECT_EQ(d.mean_distance, 0.0);
    EXPECT_EQ(d.max_distance, 0.0);
    EXPECT_EQ(report->distances_to_first, std::vector<double>{0.0});

    // Every outcome equal: shares and higher order are 0, not 1.
    RunPlan plan = altloc_by_precision();
    report = audit_analyses(plan, Scripted{{2.0, 2.0, 2.0, 2.0}}, AbsoluteError{});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->decomposition->total_variation, 0.0);
    EXPECT_EQ(report->decomposition->effects[0].share, 0.0);
    EXPECT_EQ(report->decomposition->interactions[0].share, 0.0);
    EXPECT_EQ(report->decomposition->higher_order, 0.0);
    EXPECT_TRUE(report->decomposition->shapley.empty());

    // A distance that is not a number poisons the variation but not the maximum.
    report = audit_analyses(plan, Scripted{{0.0, 1.0, 1.0, std::nan("")}}, AbsoluteError{});
    ASSERT_TRUE(report.has_value());
    const Decomposition& poisoned = *report->decomposition;
    // The three pairs that involve run 3 are NaN, and so is any sum containing them. Shares must
    // then fall back to 0 instead of passing NaN on.
    EXPECT_TRUE(std::isnan(poisoned.total_variation));
    EXPECT_EQ(poisoned.effects[0].share, 0.0);
    EXPECT_EQ(poisoned.interactions[0].share, 0.0);
    EXPECT_EQ(poisoned.higher_order, 0.0);
    EXPECT_TRUE(poisoned.shapley.empty());
    // Pairs among runs 0 to 2 have distances 1, 1 and 0, so the largest ordinary distance is kept.
    EXPECT_EQ(poisoned.max_distance, 1.0);
}

TEST(AuditDriver, IndeterminateRunSkipsTheComparison) {
    RunPlan plan = altloc_by_precision();
    std::size_t calls = 0;
    // An empty optional marks the run as indeterminate. The remaining run is still executed and
    // recorded, but a decomposition over part of the plan would be misleading, so the metric is
    // not called at all.
    auto report = audit_analyses(plan, Scripted{{0.0, 1.0, std::nullopt, 0.0}}, AbsoluteError{&calls});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(report->runs.size(), 4u);
    EXPECT_EQ(report->indeterminate, std::vector<std::size_t>{2});
    EXPECT_FALSE(report->decomposition.has_value());
    EXPECT_FALSE(report->distances_to_first.has_value());
    EXPECT_EQ(report->metric, "absolute-error");
}

TEST(AuditDriver, ChecksEachRunInOrder) {
    RunPlan plan = altloc_by_precision();
    using Result = std::expected<Record, std::string>;

    // A varied field the analysis never reads, at run 0.
    PolicySpace space = limited(4);
    // The space varies model while the records list no reads, so the check fails on the first
    // record.
    space.dimensions.push_back(*PolicyDimension::named(PolicyField::Model, {"first", "all"}));
    RunPlan models = *std::move(space).plan();
    std::size_t runs = 0;
    auto no_reads = [&](const AnalysisPolicy& p) -> Result {
        ++runs;
        return answer(p, 1.0, {});
    };
    auto unread = audit_analyses(models, no_reads, AbsoluteError{});
    ASSERT_FALSE(unread.has_value());
    ASSERT_EQ(unread.error().kind(), AuditError<std::string>::Kind::Plan);
    EXPECT_EQ(unread.error().plan_error().message(),
              "the analysis never reads model, so varying it would report stability it has not "
              "earned");
    EXPECT_EQ(unread.error().plan_error().to_diagnostic().code, core::Code::error(6103));
    // The audit stops at the first bad run, before paying for the other.
    EXPECT_EQ(runs, 1u);

    // Run 0 without an estimand, run 1 with one.
    auto estimands = [calls = 0](const AnalysisPolicy& p) mutable -> Result {
        Record r = answer(p, 1.0);
        // The counter advances on every call, so the parameter is dropped for run 0 alone. Its
        // absence becomes the reference, and run 1 is the first to differ from it.
        if (calls++ == 0) r.provenance->parameters.erase("estimand");
        return r;
    };
    auto mismatch = audit_analyses(plan, estimands, AbsoluteError{});
    ASSERT_FALSE(mismatch.has_value());
    ASSERT_EQ(mismatch.error().kind(), AuditError<std::string>::Kind::EstimandMismatch);
    EXPECT_EQ(mismatch.error().estimand_mismatch().run, 1u);
    EXPECT_EQ(mismatch.error().estimand_mismatch().message(),
              "run 1 declares a different estimand; compare answers to the same question");

    // An estimand that is not a text counts as none.
    auto numeric = [calls = 0](const AnalysisPolicy& p) mutable -> Result {
        Record r = answer(p, 1.0);
        // Runs 0 to 2 carry the text estimand, so run 3, whose integer counts as absent, is the
        // mismatch.
        if (calls++ == 3) r.provenance->set_parameter("estimand", ParameterValue::integer(1));
        return r;
    };
    EXPECT_EQ(audit_analyses(plan, numeric, AbsoluteError{}).error().estimand_mismatch().run, 3u);

    // The callable's own error comes before the reads check, and the reads
    // check before the estimand check.
    auto failing = [](const AnalysisPolicy&) -> Result { return std::unexpected("no structure"); };
    auto failed = audit_analyses(plan, failing, AbsoluteError{});
    ASSERT_EQ(failed.error().kind(), AuditError<std::string>::Kind::Analyse);
    EXPECT_EQ(failed.error().analyse_error(), "no structure");

    auto both = [calls = 0](const AnalysisPolicy& p) mutable -> Result {
        // Run 1 breaks both rules at once, and the reads error must win. The counter is only
        // looked at here and advanced on the next line, so both conditions see the same run.
        Record r = answer(p, 1.0, calls == 1 ? std::vector{PolicyField::Altloc} : both_fields());
        if (calls++ == 1) r.provenance->set_parameter("estimand", ParameterValue::text("median"));
        return r;
    };
    auto first_failure = audit_analyses(plan, both, AbsoluteError{});
    ASSERT_EQ(first_failure.error().kind(), AuditError<std::string>::Kind::Plan);
    EXPECT_EQ(first_failure.error().plan_error(), PlanError::unread_field(PolicyField::Precision));
}

TEST(AuditDriver, ReadsMergeInFirstAppearanceOrder) {
    RunPlan plan = altloc_by_precision();
    // Each list contains both varied fields, which keeps the reads check satisfied; the extra
    // fields are not varied and are allowed. Run 0 fixes the order precision, altloc; run 1 adds
    // model and run 2 adds hydrogens.
    std::vector<std::vector<PolicyField>> reads = {
        {PolicyField::Precision, PolicyField::Altloc},
        {PolicyField::Altloc, PolicyField::Model, PolicyField::Precision},
        {PolicyField::Hydrogens, PolicyField::Precision, PolicyField::Altloc, PolicyField::Model},
        {PolicyField::Altloc, PolicyField::Precision}};
    auto analyse = [&, calls = 0](const AnalysisPolicy& p) mutable -> std::expected<Record, int> {
        return answer(p, 0.0, reads[calls++]);
    };
    auto report = audit_analyses(plan, analyse, AbsoluteError{});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->read,
              (std::vector{PolicyField::Precision, PolicyField::Altloc, PolicyField::Model, PolicyField::Hydrogens}));
}

}  // namespace
}  // namespace korvalin::audit
