/*
 * Compares a docked model with its native by shared contacts, ligand placement and interface
 * shape, and averages the three into one score. dockq_in_namespace reads the atom lists and
 * classes from the native and hands them to dockq_on_positions, which applies them to both
 * position lists, so one index must mean the same atom in each. Sides turns the lists into residue
 * contacts and backbone selections, and gather turns selections into paired points for the fits.
 * Contact search groups atoms by residue and discards distant groups before testing atoms.
 */
#include "compare/scoring/docking_quality.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "compare/alignment/seed_search.hpp"
#include "core/structure/structure_data.hpp"
#include "geom/superpose/superpose.hpp"

namespace korvalin::compare {

namespace {

using Unexpected = std::unexpected<CompareError>;

bool positive_finite(double x) noexcept { return std::isfinite(x) && x > 0.0; }

double squared_distance(const geom::Position& a, const geom::Position& b) noexcept {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = static_cast<double>(a[k]) - static_cast<double>(b[k]);
        sum += d * d;
    }
    return sum;
}

}  // namespace

// Keeps the order of the indices, so gathering from two lists of equal length with the same
// indices gives points that pair up row by row, as the fits require.
std::vector<geom::Position> gather(std::span<const geom::Position> positions, std::span<const std::size_t> indices) {
    std::vector<geom::Position> out;
    out.reserve(indices.size());
    for (const std::size_t i : indices) {
        if (i < positions.size()) out.push_back(positions[i]);
    }
    return out;
}

// Keeps the order of the side, so atoms of one residue that are adjacent there stay adjacent for
// groups_of.
std::vector<std::pair<std::uint64_t, geom::Position>> Sides::heavy(std::span<const std::size_t> side,
                                                                   std::span<const geom::Position> positions) const {
    std::vector<std::pair<std::uint64_t, geom::Position>> out;
    for (const std::size_t i : side) {
        if (i < infos.size() && i < positions.size() && infos[i].heavy)
            out.emplace_back(infos[i].residue, positions[i]);
    }
    return out;
}

namespace {

// A run of consecutive heavy atoms of one residue, with a sphere around them.
struct Group {
    std::uint64_t residue;
    std::size_t first, end;
    geom::Vec3 centre;
    double radius;  // NaN when a coordinate is not finite
};

// Only neighbouring atoms are joined, so a residue whose atoms are split by another's gives
// several groups. The centre is the plain mean of the atoms and the radius reaches the farthest
// one.
std::vector<Group> groups_of(const std::vector<std::pair<std::uint64_t, geom::Position>>& atoms) {
    std::vector<Group> out;
    for (std::size_t i = 0; i < atoms.size();) {
        std::size_t end = i;
        geom::Vec3 c{0.0, 0.0, 0.0};
        while (end < atoms.size() && atoms[end].first == atoms[i].first) {
            for (int k = 0; k < 3; ++k) c[k] += static_cast<double>(atoms[end].second[k]);
            ++end;
        }
        const double n = static_cast<double>(end - i);
        for (int k = 0; k < 3; ++k) c[k] /= n;
        double r2 = 0.0;
        for (std::size_t j = i; j < end; ++j) {
            double d2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double d = static_cast<double>(atoms[j].second[k]) - c[k];
                d2 += d * d;
            }
            // std::max(r2, d2) would return r2 when d2 is NaN and hide the bad coordinate, so NaN
            // is carried on explicitly into the radius.
            r2 = std::isnan(d2) || std::isnan(r2) ? std::nan("") : std::max(r2, d2);
        }
        out.push_back({atoms[i].first, i, end, c, std::sqrt(r2)});
        i = end;
    }
    return out;
}

}  // namespace

Sides::Contacts Sides::residue_pairs(float cutoff, std::span<const geom::Position> positions) const {
    // With equal cutoffs both sets are the same, so either one would do.
    return residue_pairs_within(cutoff, cutoff, positions).second;
}

// The atom pairs of two residues are only tested when the residues' spheres
// come within the farther cutoff (with a margin far above rounding); the
// first pair within the nearer cutoff decides both sets for the residue pair.
std::pair<Sides::Contacts, Sides::Contacts> Sides::residue_pairs_within(
    float near, float far, std::span<const geom::Position> positions) const {
    std::pair<Contacts, Contacts> out;
    const auto lr = heavy(receptor, positions);
    const auto ll = heavy(ligand, positions);
    if (lr.empty() || ll.empty()) return out;
    const double n2 = static_cast<double>(near) * static_cast<double>(near);
    const double f2 = static_cast<double>(far) * static_cast<double>(far);
    // The slack is relative plus absolute, so rounding in the centres and radii cannot discard a
    // pair that lies just within the cutoff.
    const double reach = static_cast<double>(far) * (1.0 + 1e-9) + 1e-6;
    const auto gr = groups_of(lr), gl = groups_of(ll);
    for (const Group& a : gr) {
        for (const Group& b : gl) {
            double d2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double d = a.centre[k] - b.centre[k];
                d2 += d * d;
            }
            const double span = reach + a.radius + b.radius;
            // No two atoms can be closer than the centre distance less both radii. With a far
            // cutoff of 10, radii of 2 and 3 and centres 16 apart, the nearest pair is at least 11
            // apart and the groups are skipped.
            if (d2 > span * span) continue;  // false for NaN: such groups are tested atom by atom
            const std::pair<std::uint64_t, std::uint64_t> key{a.residue, b.residue};
            bool within_near = out.first.contains(key), within_far = out.second.contains(key);
            // The key can already be present when a residue came in several groups. A near pair is
            // in both sets, so nothing is left to learn; a pair that is only far may still turn
            // out near.
            if (within_near) continue;
            for (std::size_t i = a.first; i < a.end && !within_near; ++i) {
                double e2 = 0.0;
                for (int k = 0; k < 3; ++k) {
                    const double d = static_cast<double>(lr[i].second[k]) - b.centre[k];
                    e2 += d * d;
                }
                const double atom_span = reach + b.radius;
                // The same bound for a single atom against the sphere of b, which spares the inner
                // loop for atoms on the far side of a.
                if (e2 > atom_span * atom_span) continue;  // this atom reaches no atom of b
                for (std::size_t j = b.first; j < b.end; ++j) {
                    const double q = squared_distance(lr[i].second, ll[j].second);
                    // Squared distances avoid the root and keep the cutoff strict. A NaN distance
                    // fails both tests, so such an atom makes no contact.
                    within_far = within_far || q < f2;
                    if (q < n2) {
                        within_near = true;
                        break;
                    }
                }
            }
            if (within_near) out.first.insert(key);
            if (within_far || within_near) out.second.insert(key);
        }
    }
    return out;
}

// Returns atom indices, not positions, so one selection can be gathered from both the model and
// the native. A null set means no residue filter.
std::vector<std::size_t> Sides::backbone(std::span<const std::size_t> side,
                                         const std::set<std::uint64_t>* residues) const {
    std::vector<std::size_t> out;
    for (const std::size_t i : side) {
        if (i >= infos.size() || !infos[i].backbone) continue;
        if (residues && !residues->contains(infos[i].residue)) continue;
        out.push_back(i);
    }
    return out;
}

std::expected<DockqResult, CompareError> dockq_on_positions(std::span<const geom::Position> model,
                                                            std::span<const geom::Position> native,
                                                            std::span<const std::size_t> receptor,
                                                            std::span<const std::size_t> ligand,
                                                            std::span<const AtomInfo> infos,
                                                            const DockqOptions& options) {
    if (!positive_finite(options.contact_distance) || !positive_finite(options.interface_distance)) {
        return Unexpected(CompareError::of(CompareError::Kind::InvalidCutoff));
    }
    if (!positive_finite(options.ligand_scale) || !positive_finite(options.interface_scale)) {
        return Unexpected(CompareError::of(CompareError::Kind::InvalidLengthScale));
    }
    const CompareError none = CompareError::of(CompareError::Kind::NoEligiblePairs);
    const Sides sides{receptor, ligand, infos};
    // The native contacts and the interface pairs of the native in one pass
    // when the contact cutoff is the nearer one.
    Sides::Contacts native_contacts, interface_pairs;
    // residue_pairs_within needs its nearer cutoff first; with the options the other way round,
    // each cutoff gets its own search.
    if (options.contact_distance <= options.interface_distance) {
        std::tie(native_contacts, interface_pairs) =
            sides.residue_pairs_within(options.contact_distance, options.interface_distance, native);
    } else {
        native_contacts = sides.residue_pairs(options.contact_distance, native);
        interface_pairs = sides.residue_pairs(options.interface_distance, native);
    }
    // fnat divides by this count. An empty chain list also ends here, since it yields no contacts.
    if (native_contacts.empty()) return Unexpected(none);
    const Sides::Contacts model_contacts = sides.residue_pairs(options.contact_distance, model);
    std::size_t shared = 0;
    // With 8 native contacts, 10 in the model and 6 shared, fnat is 0.75 and fnonnat is 4 / 10 =
    // 0.4.
    for (const auto& pair : native_contacts) shared += model_contacts.contains(pair) ? 1 : 0;
    DockqResult out;
    out.fnat = static_cast<double>(shared) / static_cast<double>(native_contacts.size());
    out.fnonnat = model_contacts.empty() ? 0.0
                                         : static_cast<double>(model_contacts.size() - shared) /
                                               static_cast<double>(model_contacts.size());

    const auto r = sides.backbone(receptor);
    const auto l = sides.backbone(ligand);
    if (r.empty() || l.empty()) return Unexpected(none);
    // Fits the model onto the native by the receptor backbone alone.
    const auto fit = geom::superpose_weighted_with_options(gather(model, r), gather(native, r), {}, kFitOptions);
    if (!fit) return Unexpected(CompareError::superposition(fit.error()));
    // The ligand is carried along by the receptor's transform and gets no fit of its own, so a
    // misplaced ligand shows up as distance. gather returns a copy, so the model's positions stay
    // unchanged.
    std::vector<geom::Position> moved = gather(model, l);
    fit->transform.apply_all(moved);
    const auto ligand_rmsd = geom::rmsd(moved, gather(native, l));
    if (!ligand_rmsd) return Unexpected(CompareError::superposition(ligand_rmsd.error()));
    out.ligand_rmsd = *ligand_rmsd;

    // One set holds residues of both sides, which relies on receptor and ligand sharing one
    // residue numbering; atom_infos numbers across all chains.
    std::set<std::uint64_t> interface;
    for (const auto& [a, b] : interface_pairs) {
        interface.insert(a);
        interface.insert(b);
    }
    std::vector<std::size_t> b = sides.backbone(receptor, &interface);
    const auto bl = sides.backbone(ligand, &interface);
    // Receptor atoms come first, then ligand atoms, and the same list serves model and native, so
    // the rows match.
    b.insert(b.end(), bl.begin(), bl.end());
    if (b.empty()) return Unexpected(none);
    const auto interface_fit =
        geom::superpose_weighted_with_options(gather(model, b), gather(native, b), {}, kFitOptions);
    if (!interface_fit) return Unexpected(CompareError::superposition(interface_fit.error()));
    // The residual of a separate fit over both sides of the interface, independent of the receptor
    // fit above.
    out.interface_rmsd = interface_fit->rmsd;

    // An RMSD equal to its scale gives a term of one half and zero gives one. With the default
    // scales, RMSDs of 8.5 and 1.5 and an fnat of 0.75 score (0.5 + 0.75 + 0.5) / 3, about 0.583.
    const double ql = out.ligand_rmsd / options.ligand_scale;
    const double qi = out.interface_rmsd / options.interface_scale;
    const double tl = 1.0 / (1.0 + ql * ql);
    const double ti = 1.0 / (1.0 + qi * qi);
    out.score = ((tl + out.fnat) + ti) / 3.0;
    return out;
}

std::expected<DockqResult, CompareError> dockq_in_namespace(const core::Structure& model, const core::Structure& native,
                                                            std::string_view receptor, std::string_view ligand,
                                                            core::contract::Namespace ns, const DockqOptions& options) {
    // The native's atom indices are used on the model's positions too, so the counts must agree.
    // Only counts are compared; the same atom order is the caller's duty.
    if (model->atom_count() != native->atom_count()) {
        return Unexpected(CompareError::length_mismatch(model->atom_count(), native->atom_count()));
    }
    auto r = chain_atoms(native, receptor, ns);
    if (!r) return Unexpected(r.error());
    auto l = chain_atoms(native, ligand, ns);
    if (!l) return Unexpected(l.error());
    const std::vector<AtomInfo> infos = atom_infos(native);
    return dockq_on_positions(model.positions(), native.positions(), *r, *l, infos, options);
}

}  // namespace korvalin::compare
