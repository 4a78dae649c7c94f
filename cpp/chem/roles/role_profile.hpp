#pragma once
// Polymer role profiles: user rules that say which atoms of which components
// play which polymer roles, for chemistries the standard annotator does not
// know (modified residues, non-standard backbones). Applying a profile writes
// the per-atom integer column "polymer_atom_role" with the union of the roles
// of every matching rule, replacing any column of that name.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chem/model/component.hpp"
#include "chem/provider/component_provider.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::chem {

// One rule. It matches an atom whose name equals `atom_name` byte for byte,
// whose component definition has the identifier `component_id` when that is
// given, and the kind `component_kind` when that is given. A valid rule has a
// non-empty atom name, a non-zero role and at least one of the two component
// conditions.
struct PolymerRoleRule {
    std::string atom_name;
    std::optional<std::string> component_id;
    std::uint32_t role = 0;  // `role::` bits
    std::optional<ComponentKind> component_kind;

    friend bool operator==(const PolymerRoleRule&, const PolymerRoleRule&) = default;
};

// A named, immutable list of rules in the user's order.
struct PolymerRoleProfile {
    std::string id;
    std::shared_ptr<const std::vector<PolymerRoleRule>> rules;
};

struct PolymerRoleApplication {
    // A copy of the input with the role column.
    core::Structure structure;
    // The component identifiers the provider does not know, each once, in
    // ascending byte order.
    std::vector<std::string> unresolved;
    std::string components_version;
    std::string profile;
};

// Applies a profile. Per atom row: the union of the matching rules' roles
// (present); 0 with presence Absent when the atom's component was found but
// no rule matched; 0 with presence Unknown when the atom has no component
// identifier, no name, or a component the provider does not know.
//
// Each distinct identifier is asked of the provider once per call. Fails
// with E4003 (context "required" = "non-empty versioned polymer role rules")
// for an invalid profile, before the provider is asked anything; with the
// provider's own finding, unchanged, when a lookup fails; and with E6009
// "polymer-role column exceeds the supported row count" when the column
// cannot hold the atom count. The input is never changed.
std::expected<PolymerRoleApplication, core::Diagnostic> apply_polymer_role_profile(const core::Structure& structure,
                                                                                   const ComponentProvider& provider,
                                                                                   const PolymerRoleProfile& profile);

}  // namespace korvalin::chem
