/*
 * Assembles the identity of a governed analysis and copies it into a provenance record. A kernel
 * starts from named(), chains with_parameter() on the temporary and may pass the result through
 * needing_hydrogens(). The small conversion helpers turn settings into recorded values. Once the
 * descriptor is complete, apply() reads it without changing it.
 */
#include "analysis/governed/descriptor.hpp"

#include <charconv>
#include <iterator>
#include <limits>
#include <utility>

namespace korvalin::analysis::governed {

namespace {

// Must stay static text: a RunFailure keeps the reason as a view, not a copy.
constexpr std::string_view kHydrogenGeometryReason =
    "the donor-hydrogen-acceptor geometry is the modelled hydrogen, and excluding the hydrogens would return no "
    "bonds rather than an answer";

bool excludes_hydrogens(const core::AnalysisPolicy& policy) {
    return policy.hydrogens == core::contract::HydrogenPolicy::Exclude;
}

}  // namespace

AnalysisDescriptor AnalysisDescriptor::named(std::string_view name, std::string_view version,
                                             std::optional<std::string_view> estimand) {
    AnalysisDescriptor descriptor;
    descriptor.name = std::string(name);
    descriptor.version = std::string(version);
    // Unlike name and version, the estimand stays a view, so its text must outlive the descriptor.
    descriptor.estimand = estimand;
    return descriptor;
}

AnalysisDescriptor AnalysisDescriptor::with_parameter(std::string_view name, ParameterValue value) && {
    // The map's transparent comparator lets a string_view be looked up directly; a std::string key
    // is built only for a new name.
    const auto it = parameters.find(name);
    if (it != parameters.end()) {
        it->second = std::move(value);
    } else {
        parameters.emplace(std::string(name), std::move(value));
    }
    return std::move(*this);
}

core::Provenance AnalysisDescriptor::apply(core::Provenance provenance) const {
    provenance = std::move(provenance).with_algorithm(core::contract::AlgorithmId(name, version));
    for (const auto& [key, value] : parameters) provenance.set_parameter(key, value);
    if (estimand) {
        provenance = std::move(provenance)
                         .with_parameter(core::Provenance::kEstimand, ParameterValue::text(std::string(*estimand)));
    }
    // Writes the reads exactly as stored; the fields from executor_reads() are not added here.
    if (!reads.empty()) provenance = std::move(provenance).with_policy_reads(reads);
    return provenance;
}

ParameterValue float_parameter(float value) {
    // The shortest decimal that reads back as this float, as a double: a
    // probe given as 1.4 is recorded as 1.4, not as the float's 1.39999997...
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    // The plain widening is the fallback if the conversion to text fails.
    double recorded = static_cast<double>(value);
    if (written.ec == std::errc()) std::from_chars(text, written.ptr, recorded);
    return ParameterValue::floating(recorded);
}

ParameterValue count_parameter(std::uint64_t value) {
    // 9223372036854775807 still fits and stays an integer; 9223372036854775808 becomes text, since
    // the cast below would make it negative.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return ParameterValue::text(std::to_string(value));
    }
    return ParameterValue::integer(static_cast<std::int64_t>(value));
}

ParameterValue backend_parameter(spatial::SpatialBackend backend) {
    return ParameterValue::text(std::string(spatial::backend_debug_name(backend)));
}

std::vector<PolicyField> executor_reads(const std::vector<PolicyField>& kernel_reads) {
    constexpr PolicyField kOwn[] = {PolicyField::Assembly, PolicyField::Symmetry,  PolicyField::Model,
                                    PolicyField::Altloc,   PolicyField::Hydrogens, PolicyField::MissingAtoms};
    std::vector<PolicyField> out;
    out.reserve(std::size(kOwn) + kernel_reads.size());
    for (const PolicyField field : kOwn) out.push_back(field);
    for (const PolicyField field : kernel_reads) out.push_back(field);
    return out;
}

AnalysisDescriptor needing_hydrogens(AnalysisDescriptor descriptor) {
    // The two entries act at different stages: admit() turns the refusal into an error before any
    // atom is selected, while an unmet requirement makes prepare_run() record an indeterminacy.
    descriptor.forbidden.push_back(
        ForbiddenResolution{kHydrogenGeometryReason, &excludes_hydrogens, PolicyField::Hydrogens});
    descriptor.requirements.push_back(Requirement::ModelledHydrogens);
    return descriptor;
}

}  // namespace korvalin::analysis::governed
