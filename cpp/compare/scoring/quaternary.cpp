/*
 * Scores how far two structures agree on the contacts between two sets of residues. Both chains
 * are looked up in the native, reduced to representative atoms, and measured in the native and in
 * the model with the same atom indices. This gives two contact maps under the same residue keys,
 * which are then compared entry by entry. Shared contacts feed the numerator and the denominator,
 * while contacts found in one map feed the denominator alone.
 */
#include "compare/scoring/quaternary.hpp"

#include <algorithm>
#include <cmath>

#include "core/structure/structure_data.hpp"

namespace korvalin::compare {

namespace {

// 1 up to 5 A, then a Gaussian of width 4.28 A.
double weight(double d) noexcept {
    // Both branches give 1 at d = 5, so the weight has no jump there. At 9.28, t is 1 and the
    // weight is exp(-2), about 0.135.
    if (d <= 5.0) return 1.0;
    const double t = (d + (-5.0)) / 4.28;
    return std::exp((t * -2.0) * t);
}

}  // namespace

Representatives representatives(std::span<const std::size_t> atoms, std::span<const AtomInfo> infos) {
    Representatives out;
    for (const std::size_t i : atoms) {
        // Atoms beyond the info table are dropped silently, and the order of the input list is
        // kept.
        if (i < infos.size() && infos[i].representative) out.emplace_back(infos[i].residue, i);
    }
    return out;
}

ContactMap contact_distances(float cutoff, std::span<const geom::Position> positions, const Representatives& first,
                             const Representatives& second) {
    ContactMap out;
    const double c2 = static_cast<double>(cutoff) * static_cast<double>(cutoff);
    for (const auto& [ra, ia] : first) {
        if (ia >= positions.size()) continue;
        for (const auto& [rb, ib] : second) {
            // A residue present in both lists forms no contact with itself.
            if (ib >= positions.size() || rb == ra) continue;
            double d2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double d = static_cast<double>(positions[ia][k]) - static_cast<double>(positions[ib][k]);
                d2 += d * d;
            }
            // The cutoff is inclusive. Ordering the key makes (7, 3) and (3, 7) one entry, so a
            // pair met twice is stored once, with the distance measured last.
            if (d2 <= c2) out.insert_or_assign({std::min(ra, rb), std::max(ra, rb)}, std::sqrt(d2));
        }
    }
    return out;
}

std::expected<double, CompareError> qs_on_positions(float contact_distance, std::span<const geom::Position> model,
                                                    std::span<const geom::Position> native,
                                                    std::span<const std::size_t> first,
                                                    std::span<const std::size_t> second,
                                                    std::span<const AtomInfo> infos, bool require_contacts) {
    // NaN and infinities fail the first test; zero and negative cutoffs fail the second.
    if (!std::isfinite(contact_distance) || !(contact_distance > 0.0f)) {
        return std::unexpected(CompareError::of(CompareError::Kind::InvalidCutoff));
    }
    const Representatives a = representatives(first, infos);
    const Representatives b = representatives(second, infos);
    if (a.empty() || b.empty()) return std::unexpected(CompareError::of(CompareError::Kind::NoEligiblePairs));
    // The same representatives serve both structures, which is what makes the keys of the two maps
    // comparable.
    const ContactMap dn = contact_distances(contact_distance, native, a, b);
    const ContactMap dm = contact_distances(contact_distance, model, a, b);
    // Two empty maps agree trivially and score 1, unless the caller asked for contacts.
    if (dn.empty() && dm.empty()) {
        if (require_contacts) return std::unexpected(CompareError::of(CompareError::Kind::NoEligiblePairs));
        return 1.0;
    }
    double shared = 0.0, numerator = 0.0, unshared = 0.0;
    for (const auto& [pair, n] : dn) {
        const auto found = dm.find(pair);
        if (found == dm.end()) {
            unshared += weight(n);
            continue;
        }
        // The shorter distance sets the weight, so a contact that is close in either structure
        // counts strongly.
        const double w = weight(std::min(n, found->second));
        shared += w;
        // Agreement falls linearly with the gap and reaches 0 at 12. Distances of 4 and 7 have
        // weight 1 and add 0.75.
        numerator += (std::abs(n - found->second) / -12.0 + 1.0) * w;
    }
    // The first loop has handled the shared pairs, so this pass adds just the contacts the native
    // lacks.
    for (const auto& [pair, m] : dm) {
        if (!dn.contains(pair)) unshared += weight(m);
    }
    const double total = shared + unshared;
    // The weights of very long contacts can underflow to zero, and the guard then avoids 0/0.
    return total > 0.0 ? numerator / total : 0.0;
}

std::expected<double, CompareError> qs_score_in_namespace(const core::Structure& model, const core::Structure& native,
                                                          std::string_view first, std::string_view second,
                                                          float contact_distance, core::contract::Namespace ns,
                                                          bool require_contacts) {
    // Atom indices found in the native are applied to the model's positions, so the counts must
    // match. Equal order of the atoms is not checked here and remains the caller's duty.
    if (model->atom_count() != native->atom_count()) {
        return std::unexpected(CompareError::length_mismatch(model->atom_count(), native->atom_count()));
    }
    auto a = chain_atoms(native, first, ns);
    if (!a) return std::unexpected(a.error());
    auto b = chain_atoms(native, second, ns);
    if (!b) return std::unexpected(b.error());
    const std::vector<AtomInfo> infos = atom_infos(native);
    return qs_on_positions(contact_distance, model.positions(), native.positions(), *a, *b, infos, require_contacts);
}

}  // namespace korvalin::compare
