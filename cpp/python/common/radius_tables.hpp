// Radius tables for Python operations, from the process-wide table store:
// van der Waals radii chosen by a `radii=` text and a policy, a van der Waals
// table by name or path, and the profile's covalent radii. Every failure is
// raised as the table error's class (ResourceError 7102, KorvalinIOError 7101,
// PolicyError 7103, SchemaError 2201).
#pragma once

#include <optional>
#include <string>

#include "chem/radii/element_radii.hpp"
#include "chem/radii/radius_selection.hpp"
#include "core/contract/policy.hpp"

namespace korvalin::python::tables {

struct VdwUnderPolicy {
    chem::RadiusSelection selection;
    core::contract::RadiiSet set = core::contract::RadiiSet::Bondi;
    chem::SharedTable<chem::VdwRadii> table;
};

// The van der Waals table of a governed operation: by the policy's radius set
// when no text is given, else the requested table, checked against the
// policy's set when a policy is given.
VdwUnderPolicy radii_under(const std::optional<std::string>& radii, const core::AnalysisPolicy* policy);

// A van der Waals table by name or path; the profile's without a text.
chem::SharedTable<chem::VdwRadii> radius_source(const std::optional<std::string>& radii);

// The covalent radius table the reference profile names.
chem::SharedTable<chem::CovalentRadii> covalent_radii();

}  // namespace korvalin::python::tables
