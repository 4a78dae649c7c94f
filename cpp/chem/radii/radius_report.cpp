/*
 * Reduces a resolved radius policy to the identities and choices that describe it, without the
 * tables' contents, and renders that record as one line of text.
 */
#include "chem/radii/radius_report.hpp"

namespace korvalin::chem {

AppliedRadiusPolicy AppliedRadiusPolicy::of(const RadiusPolicy& policy) {
    AppliedRadiusPolicy applied;
    applied.metal_tables = policy.metals.identities();
    // Without a van der Waals table the identity stays default-constructed, as there is nothing to
    // read it from.
    if (policy.vdw) applied.vdw = policy.vdw->identity;
    applied.hetero = policy.hetero;
    applied.fallback = policy.fallback;
    return applied;
}

std::string AppliedRadiusPolicy::text() const {
    std::string out = "radii ";
    out.append(vdw.display()).append("; metals ").append(metal_fallback_word(fallback));
    if (!metal_tables.empty()) {
        out.append(" [");
        for (std::size_t i = 0; i < metal_tables.size(); ++i) {
            if (i > 0) out.append(", ");
            out.append(metal_tables[i].display());
        }
        out.append("]");
    }
    out.append("; hetero ").append(hetero.text());
    return out;
}

}  // namespace korvalin::chem
