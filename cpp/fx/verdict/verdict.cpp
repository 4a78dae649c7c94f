/*
 * Tests each rule of a profile against the observed metrics and folds the results into one
 * verdict, keeping an outcome for every rule.
 */
#include "fx/verdict/verdict.hpp"

namespace korvalin::fx {

namespace {

// A NaN value fails every kind of comparison, since each of these tests is false for NaN.
bool passes(const RuleComparison& c, double f) noexcept {
    switch (c.kind) {
        case ComparisonKind::LessThan: return f < c.bound;
        case ComparisonKind::AtMost: return f <= c.bound;
        case ComparisonKind::GreaterThan: return f > c.bound;
        case ComparisonKind::AtLeast: return f >= c.bound;
        case ComparisonKind::Between: break;
    }
    return c.bound <= f && f <= c.upper;
}

}  // namespace

std::string_view verdict_word(VerdictKind kind) noexcept {
    switch (kind) {
        case VerdictKind::Pass: return "pass";
        case VerdictKind::Fail: return "fail";
        case VerdictKind::Indeterminate: break;
    }
    return "indeterminate";
}

Verdict VerdictProfile::decide(const std::map<std::string, double>& metrics) const {
    Verdict out;
    out.profile = id;
    bool failed = false;
    bool incomplete = false;
    for (const VerdictRule& rule : rules) {
        RuleOutcome outcome;
        outcome.metric = rule.metric;
        const auto found = metrics.find(rule.metric);
        if (found != metrics.end()) {
            outcome.observed = found->second;
            outcome.passed = passes(rule.comparison, found->second);
            failed = failed || !*outcome.passed;
        } else if (missing == MissingMetric::Fail) {
            // The outcome keeps both optionals empty here too; only the overall verdict shows the
            // failure.
            failed = true;
        } else {
            incomplete = true;
        }
        out.outcomes.push_back(std::move(outcome));
    }
    // A failure outranks a missing metric: one failed and one unobserved rule give Fail, not
    // Indeterminate. A profile without rules gives Pass.
    out.verdict = failed ? VerdictKind::Fail : incomplete ? VerdictKind::Indeterminate : VerdictKind::Pass;
    return out;
}

}  // namespace korvalin::fx
