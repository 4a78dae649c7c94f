/*
 * Scores how much of a reference's residue contact area a model keeps, and builds contact tables
 * from atoms. Both tables go through normalize, which folds pair order and repeats into a map
 * sorted by (lower, higher), so cad_score can walk the reference and look each pair up in the
 * model. Each loss is booked to the whole and, through accumulate_local, to both residues. The
 * same fraction_kept then turns the sums into the local scores and the total.
 */
#include "compare/scoring/contact_area_difference.hpp"

#include <algorithm>
#include <cmath>

#include "surface/exposure/contact.hpp"

namespace korvalin::compare {

std::string CadError::message() const { return "CAD contact areas must be finite, non-negative and join two residues"; }

core::Diagnostic CadError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(5101)).with_message(message());
}

std::string CadConstructionError::message() const {
    if (kind == Kind::Surface) return surface.message();
    return "positions, radii and residue identifiers must have equal length";
}

core::Diagnostic CadConstructionError::to_diagnostic() const {
    const std::uint16_t code = kind == Kind::Surface ? 5101 : 5102;
    return core::Diagnostic(core::Code::error(code)).with_message(message());
}

std::expected<NormalizedContacts, CadError> normalize(std::span<const ContactArea> contacts) {
    NormalizedContacts out;
    for (const ContactArea& c : contacts) {
        // One bad entry rejects the whole table, and isfinite also catches NaN, which the
        // comparison with zero would let through. A zero area is accepted and still makes an
        // entry.
        if (c.first == c.second || !std::isfinite(c.area) || c.area < 0.0) return std::unexpected(CadError{});
        // A new entry starts at zero, so (7, 3) with 2.0 and (3, 7) with 1.5 end as one entry (3,
        // 7) with 3.5.
        out[{std::min(c.first, c.second), std::max(c.first, c.second)}] += c.area;
    }
    return out;
}

void accumulate_local(double reference_area, double lost_area, std::map<std::uint32_t, std::pair<double, double>>& sums,
                      std::uint32_t residue) {
    // try_emplace leaves sums that already exist alone, so repeated calls for a residue add up.
    auto& entry = sums.try_emplace(residue, 0.0, 0.0).first->second;
    entry.first += reference_area;
    entry.second += lost_area;
}

namespace {

double fraction_kept(double reference, double lost) noexcept {
    // Nothing to lose counts as fully kept, which also avoids dividing by zero. The negated test
    // sends NaN here too.
    if (!(reference > 0.0)) return 1.0;
    return std::clamp(1.0 - lost / reference, 0.0, 1.0);
}

}  // namespace

std::expected<CadResult, CadError> cad_score(std::span<const ContactArea> reference,
                                             std::span<const ContactArea> model) {
    auto r = normalize(reference);
    if (!r) return std::unexpected(r.error());
    auto m = normalize(model);
    if (!m) return std::unexpected(m.error());
    CadResult out;
    std::map<std::uint32_t, std::pair<double, double>> sums;
    for (const auto& [pair, area] : *r) {
        const auto found = m->find(pair);
        const double model_area = found == m->end() ? 0.0 : found->second;
        // With a reference area of 10, a model area of 4 loses 6, while 25 loses 10 and not 15. A
        // missing pair loses its whole area.
        const double lost = std::min(std::abs(area - model_area), area);
        out.contacts.push_back({area, model_area, lost, pair.first, pair.second});
        // Both residues get the full area, so the local sums together come to twice the totals
        // below.
        accumulate_local(area, lost, sums, pair.first);
        accumulate_local(area, lost, sums, pair.second);
        out.reference_area += area;
        out.lost_area += lost;
    }
    for (const auto& [residue, s] : sums) {
        out.local.push_back({residue, s.first, s.second, fraction_kept(s.first, s.second)});
    }
    // Taken from the summed areas, so large contacts weigh more; it is not the mean of the local
    // scores.
    out.score = fraction_kept(out.reference_area, out.lost_area);
    return out;
}

std::expected<std::vector<ContactArea>, CadConstructionError> cad_contact_areas(Points positions,
                                                                                std::span<const float> radii,
                                                                                std::span<const std::uint32_t> residues,
                                                                                float probe, float density,
                                                                                const core::ExecutionContext& context) {
    if (positions.size() != radii.size() || positions.size() != residues.size()) {
        return std::unexpected(CadConstructionError{});
    }
    auto atoms = surface::contact::atom_contact_areas(positions, radii, context, probe, density);
    if (!atoms) return std::unexpected(CadConstructionError{CadConstructionError::Kind::Surface, atoms.error()});
    NormalizedContacts merged;
    for (const auto& c : *atoms) {
        const std::uint32_t ri = residues[c.first];
        const std::uint32_t rj = residues[c.second];
        // The many atom pairs between two residues add up to one area below.
        if (ri == rj || c.area == 0.0) continue;
        merged[{std::min(ri, rj), std::max(ri, rj)}] += c.area;
    }
    std::vector<ContactArea> out;
    out.reserve(merged.size());
    for (const auto& [pair, area] : merged) out.push_back({area, pair.first, pair.second});
    return out;
}

}  // namespace korvalin::compare
