#pragma once
// The identity of one governed analysis: name, version, estimand sentence,
// the caller's parameters, the policy fields the kernel reads, the input
// requirements it needs and the policy values it refuses. The executor reads
// it before any frame and writes it into the result's provenance.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/governed/requirements.hpp"
#include "core/contract/provenance.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis::governed {

using core::contract::ParameterValue;
using core::contract::PolicyField;

struct AnalysisDescriptor {
    std::string name;     // "hydrogen-bonds": the algorithm name and the name in error texts
    std::string version;  // "1" for every kernel of the catalogue
    std::optional<std::string_view> estimand;
    // Ordered by the bytes of the names; a name occurs once.
    std::map<std::string, ParameterValue, std::less<>> parameters;
    std::vector<PolicyField> reads;  // the kernel's own reads, repeats allowed
    std::vector<Requirement> requirements;
    std::vector<ForbiddenResolution> forbidden;
    // False for an analysis that is not defined on a system of atom copies
    // (a biological assembly or a crystal-contact view).
    bool defined_over_copies = true;
    // The periodic decision under which the kernel measures through the
    // input's unit cell ("minimum-image"); none for a kernel that never does.
    // A run under periodic "none" on an input that carries a cell records
    // that the cell is not applied and warns with this value.
    std::optional<core::contract::PeriodicPolicy> cell_policy;

    // A descriptor with no parameters, reads, requirements or refusals.
    static AnalysisDescriptor named(std::string_view name, std::string_view version = "1",
                                    std::optional<std::string_view> estimand = std::nullopt);

    // The builder step of kernel constructors: inserts the parameter, replacing
    // the value of an existing name.
    AnalysisDescriptor with_parameter(std::string_view name, ParameterValue value) &&;

    // Writes the algorithm (name, version), every parameter in name order,
    // "estimand" when there is one and, when there are reads, "policy_reads".
    core::Provenance apply(core::Provenance provenance) const;
};

// The recorded forms of caller settings: a 32-bit setting as the double of
// its shortest decimal (1.4f is recorded as 1.4), an unsigned count as an integer or, past the signed 64-bit range, as the
// text of its digits.
ParameterValue float_parameter(float value);
ParameterValue count_parameter(std::uint64_t value);
// The text "BruteForce", "CellList", "KdTree", "NeighborList" or "Auto".
ParameterValue backend_parameter(spatial::SpatialBackend backend);

// The executor's own reads (assembly, symmetry, model, altloc, hydrogens,
// missing_atoms) followed by the kernel's, repeats kept.
std::vector<PolicyField> executor_reads(const std::vector<PolicyField>& kernel_reads);

// The refusal of hydrogens "exclude" and the ModelledHydrogens requirement,
// shared by the kernels that measure modelled hydrogens.
AnalysisDescriptor needing_hydrogens(AnalysisDescriptor descriptor);

}  // namespace korvalin::analysis::governed
