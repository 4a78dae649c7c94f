#pragma once
// Helpers of the motif tests: a validated motif from TOML text, a
// plan over a structure built with the chem Molecule builder, and the rows of
// a plan's stream.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "chem/structure_fixture.hpp"
#include "core/contract/policy.hpp"
#include "fx/config/document.hpp"
#include "fx/motif/model.hpp"
#include "fx/stream/plan.hpp"

namespace korvalin::fx::testing {

using chem::testing::Molecule;

// The profile most tests need: one rule that every mapping meets or misses.
inline constexpr std::string_view kAnyProfile = R"(
[profile]
id = "p"
missing = "indeterminate"
[[profile.rules]]
metric = "none"
comparison = "at-least"
values = [0]
)";

inline MotifDefinition motif_from_toml(std::string_view toml) {
    auto document = read_toml_document(toml);
    if (!document) throw std::runtime_error("fixture does not read: " + document.error());
    auto definition = validate(std::move(*document));
    if (!definition) throw std::runtime_error("fixture does not validate: " + definition.error().message());
    return std::move(*definition);
}

// The profile kAnyProfile reads as: one rule on the metric "none", which no
// motif measures, so every verdict is indeterminate.
inline VerdictProfile any_profile() {
    VerdictProfile profile;
    profile.id = "p";
    profile.missing = MissingMetric::Indeterminate;
    VerdictRule rule;
    rule.metric = "none";
    rule.comparison.kind = ComparisonKind::AtLeast;
    profile.rules.push_back(rule);
    return profile;
}

// The text after `key` up to the next `end`, or empty.
inline std::string text_after(std::string_view body, std::string_view key, char end) {
    const std::size_t at = body.find(key);
    if (at == std::string_view::npos) return {};
    const std::size_t from = at + key.size();
    const std::size_t stop = body.find(end, from);
    return stop == std::string_view::npos ? std::string() : std::string(body.substr(from, stop - from));
}

// The motif of `body` (components and constraints) with kAnyProfile, or
// with the profile given. A body without constraint tables gets an empty
// list. Validation refuses a rule on a metric the motif does not measure,
// so a body is validated with a rule on a constraint of its own (for a body
// without one, a steric exclusion on its first component that is taken out
// again) and then given any_profile().
inline MotifDefinition motif(std::string_view body, std::string_view profile = kAnyProfile) {
    const bool constrained = body.find("[[constraints]]") != std::string_view::npos;
    const std::string empty = constrained ? "" : "constraints = []\n";
    if (profile != kAnyProfile) return motif_from_toml(empty + std::string(body) + std::string(profile));
    const auto rule_on = [](const std::string& metric) {
        return "[profile]\nid = \"p\"\nmissing = \"indeterminate\"\n[[profile.rules]]\nmetric = \"" + metric +
               "\"\ncomparison = \"at-least\"\nvalues = [0]\n";
    };
    MotifDefinition out;
    if (constrained) {
        out = motif_from_toml(std::string(body) + rule_on(text_after(body, "name = \"", '"')));
    } else if (const std::string component = text_after(body, "[components.", ']'); !component.empty()) {
        out = motif_from_toml(std::string(body) + "[[constraints]]\nkind = \"steric-exclusion\"\nname = \"any\"\n" +
                              "first = \"" + component + ".A\"\nsecond = \"" + component + ".B\"\nmin_distance = 0\n" +
                              rule_on("any"));
        out.motif.constraints.clear();
    } else {
        out = motif_from_toml(empty + std::string(body) + std::string(kAnyProfile));
    }
    out.profile = any_profile();
    return out;
}

inline std::shared_ptr<const MappingPlan> plan_of(
    const core::Structure& structure, const MotifDefinition& definition, PlanAdmission admission = PlanAdmission::all(),
    const chem::ComponentProvider* provider = nullptr,
    core::contract::EquivalencePolicy equivalence = core::contract::EquivalencePolicy::Ccd) {
    core::AnalysisPolicy policy;
    policy.atom_equivalence = equivalence;
    auto plan = MappingPlan::build_admitting(structure, definition.motif, provider, policy, admission);
    if (!plan) throw std::runtime_error("plan does not build: " + plan.error().message());
    return std::make_shared<const MappingPlan>(std::move(*plan));
}

inline std::uint64_t count_of(const MappingPlan& plan) {
    auto n = plan.count(core::CancellationToken());
    if (!n) throw std::runtime_error(n.error().message());
    return *n;
}

using Rows = std::vector<std::vector<std::uint32_t>>;

// Every row of a fresh stream.
inline Rows rows_of(const std::shared_ptr<const MappingPlan>& plan) {
    MappingStream stream = MappingPlan::stream(plan);
    Rows rows;
    std::vector<std::uint32_t> row(plan->levels());
    for (;;) {
        auto more = stream.next_into(row, core::CancellationToken());
        if (!more) throw std::runtime_error(more.error().message());
        if (!*more) return rows;
        rows.push_back(row);
    }
}

}  // namespace korvalin::fx::testing
