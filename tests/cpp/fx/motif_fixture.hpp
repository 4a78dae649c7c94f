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

// The motif of `body` (components and constraints) with kAnyProfile, or
// with the profile given.
// A body without constraint tables gets an empty list.
inline MotifDefinition motif(std::string_view body, std::string_view profile = kAnyProfile) {
    const std::string empty = body.find("[[constraints]]") == std::string_view::npos ? "constraints = []\n" : "";
    return motif_from_toml(empty + std::string(body) + std::string(profile));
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
