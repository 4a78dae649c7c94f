/*
 * Checks how ReadOptions::finish turns a structure and the findings gathered for it into either a
 * result or an error. The parse mode sets the severity at which a read fails, and the occupancy
 * policy may add a finding or change values before the verdict. Structures are built with a single
 * occupancy: 0.5 stays quiet, while 1.5 triggers the policy. The last tests pass more than 10,000
 * findings to show that dropped ones still count.
 */
#include "core/io/read_options.hpp"

#include <gtest/gtest.h>

#include "core/io/structure_fixture.hpp"

namespace korvalin::core {
using namespace korvalin::core::fixture;

// A finding at the threshold already fails the read, as the verdict cases below show: Permissive
// accepts a Strict finding and refuses an Invalidating one.
TEST(ReadOptions, ModeThresholds) {
    EXPECT_EQ(failure_threshold(ParseMode::Strict), Severity::Strict);
    EXPECT_EQ(failure_threshold(ParseMode::Permissive), Severity::Invalidating);
    EXPECT_EQ(failure_threshold(ParseMode::Recover), Severity::Breaking);
}

TEST(ReadOptions, DefaultsFollowThePythonConstructor) {
    const ReadOptions options;
    EXPECT_EQ(options.format, Format::Auto);
    EXPECT_EQ(options.mode, ParseMode::Permissive);
    EXPECT_FALSE(options.first_model_only || options.coordinates_only || options.discard_hydrogens ||
                 options.digest_input);
    EXPECT_EQ(options.missing_element, MissingElementPolicy::InferFromAtomName);
    EXPECT_EQ(options.ambiguous_residue_boundary, AmbiguousResidueBoundaryPolicy::Reject);
    EXPECT_EQ(options.occupancy_policy, OccupancyPolicy::Keep);
    EXPECT_EQ(options.categories.kind(), CategoryFilter::Kind::All);
    EXPECT_TRUE(options.perceive);
}

namespace {

// The code stays the same whatever the severity, so the verdicts below depend on severity alone.
Diagnostic with_severity(Severity severity) { return Diagnostic(Code::error(3001)).with_severity(severity); }

}  // namespace

struct VerdictCase {
    ParseMode mode;
    Severity worst;
    bool succeeds;
};

class ReadVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ReadVerdict, FollowsTheModeThreshold) {
    ReadOptions options;
    options.mode = GetParam().mode;
    // The Info finding goes in first and an occupancy of 0.5 adds none, so two findings with the
    // worst in front show that finish reorders its input.
    auto outcome =
        options.finish(make_structure({0.5f}), {with_severity(Severity::Info), with_severity(GetParam().worst)});
    EXPECT_EQ(outcome.has_value(), GetParam().succeeds);
    // A successful read keeps its list in findings and a failed one in diagnostics; both must hold
    // the full set.
    const auto& findings = outcome ? outcome->findings : outcome.error().diagnostics;
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].severity, GetParam().worst);  // most severe first
}

// Each mode is tried one severity below its threshold and exactly at it; the last case goes beyond
// the threshold.
INSTANTIATE_TEST_SUITE_P(ReadOptions, ReadVerdict,
                         ::testing::Values(VerdictCase{ParseMode::Strict, Severity::Loose, true},
                                           VerdictCase{ParseMode::Strict, Severity::Strict, false},
                                           VerdictCase{ParseMode::Permissive, Severity::Strict, true},
                                           VerdictCase{ParseMode::Permissive, Severity::Invalidating, false},
                                           VerdictCase{ParseMode::Recover, Severity::Invalidating, true},
                                           VerdictCase{ParseMode::Recover, Severity::Breaking, false},
                                           VerdictCase{ParseMode::Permissive, Severity::Breaking, false}),
                         [](const ::testing::TestParamInfo<VerdictCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

TEST(ReadOptions, OccupancyPolicyDecidesWithTheMode) {
    ReadOptions options;
    // No findings are passed in, so the 3009 comes from finish checking the 1.5 itself. Keep
    // leaves the read successful under Permissive, but the same finding fails it under Strict.
    auto kept = options.finish(make_structure({1.5f}), Diagnostics{});
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->findings.size(), 1u);
    EXPECT_EQ(kept->findings[0].code, Code::error(3009));
    EXPECT_EQ(kept->findings[0].context, context("1", "0", "1.5"));

    options.mode = ParseMode::Strict;
    EXPECT_FALSE(options.finish(make_structure({1.5f}), Diagnostics{}).has_value());

    options.mode = ParseMode::Permissive;
    // Reject fails the read in the very mode that let the same 1.5 through under Keep.
    options.occupancy_policy = OccupancyPolicy::Reject;
    auto rejected = options.finish(make_structure({1.5f}), Diagnostics{});
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().primary().code, Code::error(3009));

    options.mode = ParseMode::Strict;
    // Clamp changes 1.5 to 1.0 and reports warning 3014 instead of error 3009, which passes even
    // in the strictest mode.
    options.occupancy_policy = OccupancyPolicy::Clamp;
    auto clamped = options.finish(make_structure({1.5f}), Diagnostics{});
    ASSERT_TRUE(clamped.has_value());
    EXPECT_EQ(clamped->findings[0].code, Code::warning(3014));
    EXPECT_EQ(occupancies_of(clamped->structure), std::vector<float>{1.0f});
}

TEST(ReadOptions, SuppressedFindingsStillDecide) {
    std::vector<Diagnostic> findings(10'000, with_severity(Severity::Info));
    // The breaking finding arrives after 10,000 others. The list that comes back also has 10,001
    // entries, but its last is the 1901 summary, so one finding was dropped and the read still
    // fails.
    findings.push_back(with_severity(Severity::Breaking));
    ReadOptions options;
    options.mode = ParseMode::Recover;
    auto outcome = options.finish(make_structure({0.5f}), std::move(findings));
    ASSERT_FALSE(outcome.has_value());
    ASSERT_EQ(outcome.error().diagnostics.size(), 10'001u);
    EXPECT_EQ(outcome.error().diagnostics.back().code, Code::warning(1901));
}

TEST(ReadOptions, KeepsWhatTheReadersCeilingDropped) {
    // A reader's collection that already dropped three findings, one of them
    // breaking: the verdict sees the breaking one and the summary counts all three.
    Diagnostics reader;
    // Fills the collection to its ceiling, so the three pushes that follow are counted but not
    // stored.
    for (int i = 0; i < 10'000; ++i) reader.push(with_severity(Severity::Info));
    reader.push(with_severity(Severity::Info));
    reader.push(with_severity(Severity::Breaking));
    reader.push(with_severity(Severity::Info));
    ReadOptions options;
    options.mode = ParseMode::Recover;
    auto outcome = options.finish(make_structure({0.5f}), std::move(reader));
    ASSERT_FALSE(outcome.has_value());
    const auto& findings = outcome.error().diagnostics;
    ASSERT_EQ(findings.size(), 10'001u);
    EXPECT_EQ(findings.back().code, Code::warning(1901));
    EXPECT_EQ(findings.back().context_value("suppressed"), "3");
    EXPECT_EQ(findings.back().context_value("retained"), "10000");
}

}  // namespace korvalin::core
