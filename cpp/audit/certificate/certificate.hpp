#pragma once
// The audit certificate: an RO-Crate 1.1 JSON-LD document that records what
// an audit varied, the inputs and software each universe ran with, and how
// far the answer moved. The entity builders are here; the whole document is
// assembled from a run plan and an audit report by `document`.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audit/certificate/json.hpp"
#include "audit/outcomes/decomposition.hpp"
#include "audit/plan/plan.hpp"
#include "core/contract/provenance.hpp"

namespace korvalin::audit::certificate {

using core::Provenance;

// The RO-Crate 1.1 profile and JSON-LD context identifiers.
inline constexpr std::string_view kProfile = "https://w3id.org/ro/crate/1.1";
inline constexpr std::string_view kContext = "https://w3id.org/ro/crate/1.1/context";

// The runs' provenance records in run order; a null entry is a run without one.
using Provenances = std::span<const Provenance* const>;

// The distinct inputs of an audit's runs.
struct Inputs {
    struct Entity {
        std::string name;                   // path, name, "(memory)" or "(none)"
        std::optional<std::string> digest;  // "sha256:" and 64 lower-case hex digits

        friend bool operator==(const Entity&, const Entity&) = default;
    };

    // In first-appearance order; input j is "#input-j".
    std::vector<Entity> entities;
    // Runs that came without a provenance record.
    std::size_t missing = 0;

    // Inputs equal in name and digest (both absent or both equal) count once.
    static Inputs of(Provenances provenances);
};

// One "File" entity per input, in index order.
std::vector<Json> entities(const Inputs& inputs);

// {"@type": "PropertyValue", "name": name, "value": value}.
Json property(std::string_view name, Json value);

// The metadata descriptor "ro-crate-metadata.json".
Json descriptor();

// The root dataset "./"; "hasPart" lists the inputs sorted by their JSON text.
Json root(const Inputs& inputs);

// The root's "datePublished" (RO-Crate 1.1 requires one): the newest
// modification day (UTC, YYYY-MM-DD) of the inputs found as files under
// their recorded names, else 1970-01-01; the same inputs give the same
// certificate.
std::string date_published(const Inputs& inputs);

// "#korvalin", then "#algorithm" when the first run with a provenance names
// its algorithm.
std::vector<Json> software(Provenances provenances);

// One entity per decision of the plan, holding the distinct values the runs
// recorded for its field in first-seen order.
std::vector<Json> decisions(const RunPlan& plan, Provenances provenances);

// The entity of run i: "outcome" then every pair of its provenance record.
Json universe(std::size_t i, const Provenance* provenance, bool determinate, const Inputs& inputs);

// The whole certificate of a finished audit: descriptor, root, inputs,
// software, decisions, universes, the audit action and the findings.
// `provenances` holds one entry per run of the report.
Json document(const RunPlan& plan, const AuditFindings& findings, Provenances provenances);

// The document's compact text.
std::string text(const RunPlan& plan, const AuditFindings& findings, Provenances provenances);

// The provenance of every run of a driver's report, in run order.
template <typename Report>
std::vector<const Provenance*> provenances_of(const Report& report) {
    std::vector<const Provenance*> out;
    out.reserve(report.runs.size());
    for (const auto& run : report.runs) {
        out.push_back(run.run.provenance ? &*run.run.provenance : nullptr);
    }
    return out;
}

// The document and its text from a report of the driver.
template <typename Report>
Json document(const RunPlan& plan, const Report& report) {
    return document(plan, report, provenances_of(report));
}
template <typename Report>
std::string text(const RunPlan& plan, const Report& report) {
    return text(plan, report, provenances_of(report));
}

}  // namespace korvalin::audit::certificate
