/*
 * Folds the link test of neighbouring records into a running count of breaks, so a stretch of any
 * length is checked by comparing two entries.
 */
#include "chem/secondary/links.hpp"

namespace korvalin::chem::secondary {

namespace {

constexpr float kPeptideSquared = 6.25f;  // 2.5 Å

bool peptide_link(const DsspBackbone& a, const DsspBackbone& b) noexcept {
    if (a.model != b.model || a.chain != b.chain || !a.c || !b.n) return false;
    const float dx = (*a.c)[0] - (*b.n)[0], dy = (*a.c)[1] - (*b.n)[1], dz = (*a.c)[2] - (*b.n)[2];
    return dx * dx + dy * dy + dz * dz <= kPeptideSquared;
}

}  // namespace

BackboneLinks::BackboneLinks(std::span<const DsspBackbone> backbones) : breaks_(backbones.size() + 1, 0) {
    for (std::size_t k = 0; k < backbones.size(); ++k) {
        const bool linked = k + 1 < backbones.size() && peptide_link(backbones[k], backbones[k + 1]);
        // The last record has no successor and counts as a break: three linked records give 0, 0,
        // 0, 1.
        breaks_[k + 1] = breaks_[k] + (linked ? 0 : 1);
    }
}

}  // namespace korvalin::chem::secondary
