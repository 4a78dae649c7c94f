#pragma once
// Contact as the analysis policy defines it: the radius set (vdw_radii)
// and the contact definition (contact_def, a distance tolerance or a
// surface probe) turned into the contacts of one frame, the error of that
// evaluation, and the two contact kernels: "contacts-by-definition" (the
// policy's definition) and "surface-contacts" (radii given per input atom
// and every setting explicit).

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "analysis/governed/kernel.hpp"
#include "analysis/interaction/atom_pairs.hpp"
#include "analysis/interaction/contact_table.hpp"
#include "analysis/interaction/surface_contacts.hpp"
#include "chem/tables/table_error.hpp"
#include "spatial/model/types.hpp"
#include "surface/exposure/sasa_error.hpp"

namespace korvalin::chem {
class TableStore;
}

namespace korvalin::analysis::governed {

// How the surface definition samples the surface.
struct SurfaceSettings {
    float tolerance = 0.0f;     // angstrom of slack between two surfaces
    float density = 0.0f;       // sample points per square angstrom
    float minimum_area = 0.0f;  // exposed square angstrom each atom of a contact keeps
};

class DefinitionError {
public:
    struct UnknownPolicyValue {
        std::string value;
        friend bool operator==(const UnknownPolicyValue&, const UnknownPolicyValue&) = default;
    };
    struct MissingRadius {
        std::string set;
        std::uint64_t count = 0;
        friend bool operator==(const MissingRadius&, const MissingRadius&) = default;
    };
    using Value =
        std::variant<spatial::SpatialError, surface::SasaError, chem::TableError, UnknownPolicyValue, MissingRadius>;

    DefinitionError(Value value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose

    const Value& value() const noexcept { return value_; }
    template <class V>
    const V* as() const noexcept {
        return std::get_if<V>(&value_);
    }

    // The wrapped error's own text; "the policy's {value} is not one this
    // kernel knows"; "{count} atoms have an element with no radius in the
    // {set} set, and a surface calculation cannot be decided without one".
    std::string message() const;
    // The wrapped error's code and kind (E6103, E5103 for the other two), the
    // registry's severity, message() as the message, nothing else.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const DefinitionError&, const DefinitionError&) = default;

private:
    Value value_;
};

// The contacts of one frame under the policy's radius set and contact
// definition. Distance: every pair with both radii within r(i) + r(j) +
// tolerance, atoms without a radius counted missing. Surface: the
// surface-contact search with the policy's probe and `surface`; any atom
// without a radius is MissingRadius.
std::expected<FrameKernelResult<ContactTable>, DefinitionError> evaluate(
    const core::Structure& frame, const core::AnalysisPolicy& policy, spatial::SpatialBackend backend,
    const SurfaceSettings& surface, const chem::TableStore& store, const core::ExecutionContext& context);

struct DefinitionContactsBody {
    std::shared_ptr<const chem::TableStore> store;
    SurfaceSettings surface;
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;

    std::expected<FrameKernelResult<ContactTable>, DefinitionError> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using DefinitionContactsKernel = ClosureStructureKernel<ContactTable, DefinitionError, DefinitionContactsBody>;

// "contacts-by-definition": reads contact_def and vdw_radii.
DefinitionContactsKernel definition_contacts_kernel(spatial::SpatialBackend backend, const SurfaceSettings& surface,
                                                    std::shared_ptr<const chem::TableStore> store);

// One radius per analysed atom: analysed atom i takes the radius of its
// source atom atom_origin[i]. A source index past the list is RadiusCount
// with the largest source index + 1 expected and the list's length found.
surface::SasaResult<std::vector<float>> radii_of_origin(std::span<const float> radii,
                                                        std::span<const std::uint64_t> atom_origin);

struct SurfaceContactsBody {
    std::span<const float> radii;  // one per input atom, borrowed for the run
    SurfaceContactOptions options;

    std::expected<FrameKernelResult<std::vector<Contact>>, surface::SasaError> operator()(
        const core::Structure& frame, std::span<const std::uint64_t> atom_origin, const core::AnalysisPolicy& policy,
        const core::ExecutionContext& context) const;
};
using SurfaceContactsKernel =
    MappedClosureStructureKernel<std::vector<Contact>, surface::SasaError, SurfaceContactsBody>;

// "surface-contacts": `radii` holds one radius per atom of the input
// structure and must outlive the run; each frame carries them over to the
// analysed atoms.
SurfaceContactsKernel surface_contacts_kernel(std::span<const float> radii, const SurfaceContactOptions& options);

}  // namespace korvalin::analysis::governed
