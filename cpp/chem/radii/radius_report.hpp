#pragma once
// The report of the radius tables and choices an analysis applied.

#include <string>
#include <vector>

#include "chem/radii/radius_policy.hpp"
#include "chem/tables/table_identity.hpp"

namespace korvalin::chem {

struct AppliedRadiusPolicy {
    std::vector<TableIdentity> metal_tables;  // metal-site first, then ionic; empty with fallback none
    TableIdentity vdw;
    HeteroPolicy hetero;
    MetalFallback fallback = MetalFallback::None;

    // The report of a resolved policy.
    static AppliedRadiusPolicy of(const RadiusPolicy& policy);

    // "radii {vdw}; metals {fallback}[ [{metal tables, ", "-joined}]]; hetero
    // {hetero}", identities in their display form; the bracketed list only
    // when metal tables were used.
    std::string text() const;

    friend bool operator==(const AppliedRadiusPolicy&, const AppliedRadiusPolicy&) = default;
};

}  // namespace korvalin::chem
