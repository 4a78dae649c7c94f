#pragma once
// The solvent-accessible-surface kernels: "solvent-accessible-surface" (one
// area per atom of the frame) and "residue-solvent-accessible-surface" (one
// area per residue). Each frame checks the options' radius table against the
// policy's radius set, records the radius policy applied, and reports the
// included atoms the table gives no radius as missing coverage with a W6004
// warning (item "vdw_radii"): such atoms get no area and occlude nothing.
//
//   const auto kernel = sasa_kernel(*options, chem::RadiusSelection::policy());
//   auto areas = analyse_structure(structure, policy, kernel, context);

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "analysis/area/residue_sasa.hpp"
#include "analysis/governed/definition.hpp"
#include "analysis/governed/kernel.hpp"
#include "chem/radii/radius_selection.hpp"
#include "surface/exposure/structure_sasa.hpp"

namespace korvalin::analysis::governed {

// The residue kernel's failure: the radius table's refusal, or the residue
// areas' own (no measurable atom, the surface computation).
class ResidueKernelError {
public:
    using Value = std::variant<chem::TableError, ResidueAreaError>;

    ResidueKernelError(Value value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose

    const Value& value() const noexcept { return value_; }
    template <class V>
    const V* as() const noexcept {
        return std::get_if<V>(&value_);
    }

    // The table error's text; "the structure has no included atom with a van
    // der Waals radius to measure"; "the surface could not be computed: " and
    // the surface error's text.
    std::string message() const;
    // The wrapped error's code (E5103 for no measurable atom), the registry's
    // severity and message() as the message; nothing else.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const ResidueKernelError&, const ResidueKernelError&) = default;

private:
    Value value_;
};

struct SasaBody {
    chem::RadiusSelection selection;
    surface::SasaOptions options;
    std::expected<FrameKernelResult<std::vector<double>>, DefinitionError> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using SasaKernel = ClosureStructureKernel<std::vector<double>, DefinitionError, SasaBody>;

struct ResidueSasaBody {
    chem::RadiusSelection selection;
    surface::SasaOptions options;
    std::expected<FrameKernelResult<ResidueAreas>, ResidueKernelError> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using ResidueSasaKernel = ClosureStructureKernel<ResidueAreas, ResidueKernelError, ResidueSasaBody>;

// "solvent-accessible-surface": NaN for an atom not measured. Reads
// vdw_radii; parameters "probe", "method", "hetero", "metals", "radii_table".
SasaKernel sasa_kernel(surface::SasaOptions options, chem::RadiusSelection selection);
// "residue-solvent-accessible-surface": the residue areas of the frame.
ResidueSasaKernel residue_sasa_kernel(surface::SasaOptions options, chem::RadiusSelection selection);

// The radius-policy assumption (on vdw_radii, unmeasured): the applied
// policy's text, ProfileDefault when the options' table is the policy's set
// by name, else Explicit; the table error (E7103) when the request does not
// agree with the set.
std::expected<core::contract::Assumption, chem::TableError> radii_assumption(const surface::SasaOptions& options,
                                                                             const chem::RadiusSelection& selection,
                                                                             const core::AnalysisPolicy& policy);

// "{water} water and {other} other heteroatom atoms are measured as
// occluders and receive areas because the options include them", counting
// atoms with a finite area; none when both counts are 0.
std::optional<core::contract::Assumption> scope_assumption(const core::Structure& frame, std::span<const double> areas);

// The included atoms without a positive finite radius, counted per element
// symbol ("unknown element" without an element) in byte order of the
// labels: "Se (2), unknown element (1)".
std::string missing_elements(const core::Structure& frame, std::span<const float> radii,
                             std::span<const std::uint8_t> included);

}  // namespace korvalin::analysis::governed
