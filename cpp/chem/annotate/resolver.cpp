/*
 * Derives per-atom chemistry from a component definition once and shares the result between
 * threads. Resolved::build makes the name index first, then carbonyl flags, then the donor and
 * acceptor roles that depend on both, and finally bond ends, stereo references and sugar flags.
 * Resolver::resolve looks in the worker's own cache, then the shared one under the mutex, and only
 * then asks the provider and builds.
 */
#include "chem/annotate/resolver.hpp"

#include <algorithm>

namespace korvalin::chem::annotate {

namespace {

constexpr std::uint8_t kHydrogen = 1;
constexpr std::uint8_t kCarbon = 6;
constexpr std::uint8_t kNitrogen = 7;
constexpr std::uint8_t kOxygen = 8;
constexpr std::uint8_t kFluorine = 9;
constexpr std::uint8_t kSulfur = 16;
constexpr std::uint8_t kChlorine = 17;

bool is_halogen_or_sulfur(std::uint8_t e) noexcept { return e == kFluorine || e == kSulfur || e == kChlorine; }

struct NitrogenRole {
    NitrogenKind kind = NitrogenKind::Other;
    bool acceptor = false;
};

// The acceptor role of nitrogen `i` of a definition, from its bonds there:
// - charged positive: none;
// - planar (a double bond, or flagged aromatic): an acceptor when it has two
//   heavy neighbours and no hydrogen, its lone pair in the plane (cytosine
//   N3, purine N1, N3 and N7), whatever its neighbours; none otherwise (a
//   pyrrole-type NH, purine N9);
// - bonded to a carbon that is a carbonyl carbon, carries a double bond or is
//   aromatic (amides, anilines, amidines, guanidines: the lone pair is
//   conjugated): none;
// - any other nitrogen (an amine): an acceptor.
// The kind tells which roles modelled hydrogens may decide later.
NitrogenRole nitrogen_role(const Component& c, const ComponentIndex& index, const std::vector<std::uint8_t>& carbonyl,
                           std::size_t i) {
    const std::span<const ComponentAtom> atoms = c.atom_list();
    const std::string_view id = atoms[i].atom_id;
    bool hydrogen = false, multiple = false, conjugated = false;
    std::size_t heavy = 0;
    // Whether atom j has a double or aromatic bond to an atom other than `id`.
    const auto unsaturated = [&](std::uint32_t j) {
        // A carbonyl carbon counts at once, because its double bond goes to O or S and so never to
        // this nitrogen. The scan below leaves out bonds back to the nitrogen, which are judged
        // separately as its own multiple bonds.
        if (atoms[j].aromatic || carbonyl[j] != 0) return true;
        for (const ComponentBond& bond : c.bond_list()) {
            if (bond.order != BondOrder::Double && bond.order != BondOrder::Triple && !bond.aromatic) continue;
            if ((bond.atom_id_1 == atoms[j].atom_id && bond.atom_id_2 != id) ||
                (bond.atom_id_2 == atoms[j].atom_id && bond.atom_id_1 != id)) {
                return true;
            }
        }
        return false;
    };
    for (const ComponentBond& bond : c.bond_list()) {
        const bool first = bond.atom_id_1 == id, second = bond.atom_id_2 == id;
        // Equal flags mean the bond either does not touch this nitrogen or names it at both ends;
        // neither gives a neighbour.
        if (first == second) continue;
        const std::optional<std::uint32_t> j = index.position(first ? bond.atom_id_2 : bond.atom_id_1);
        if (!j) continue;
        if (atoms[*j].element.atomic_number() == kHydrogen) {
            hydrogen = true;
            continue;
        }
        // Hydrogens have already been skipped, so this counts heavy neighbours only, and only
        // those the definition lists.
        ++heavy;
        if (bond.order == BondOrder::Double || bond.order == BondOrder::Triple) multiple = true;
        if (atoms[*j].element.atomic_number() == kCarbon && unsaturated(*j)) conjugated = true;
    }
    const bool planar = multiple || atoms[i].aromatic;
    NitrogenRole role;
    // A planar nitrogen with three heavy neighbours, such as purine N9, keeps the kind Other and
    // is no acceptor.
    if (planar && heavy <= 2) role.kind = NitrogenKind::Planar;
    if (!planar && !conjugated) role.kind = NitrogenKind::Amine;
    // The kind is set before this exit, so a positively charged amine is still reported as Amine,
    // just not as an acceptor.
    if (atoms[i].formal_charge > 0) return role;
    role.acceptor = planar ? heavy <= 2 && !hydrogen : !conjugated;
    return role;
}

}  // namespace

std::shared_ptr<const Resolved> Resolved::build(ComponentRef component) {
    auto out = std::make_shared<Resolved>();
    out->component = std::move(component);
    const Component& c = *out->component;
    // The index points into the component, so it is built from the object that this result owns,
    // after the move.
    out->index = ComponentIndex::build(c);
    const std::span<const ComponentAtom> atoms = c.atom_list();
    const std::size_t n = atoms.size();
    const auto element = [&](std::size_t i) { return atoms[i].element.atomic_number(); };

    out->carbonyl.assign(n, 0);
    for (const ComponentBond& bond : c.bond_list()) {
        const std::optional<std::uint32_t> a = out->index.position(bond.atom_id_1);
        const std::optional<std::uint32_t> b = out->index.position(bond.atom_id_2);
        // Only explicit double bonds count; a bond marked aromatic with another order does not
        // make a carbonyl.
        if (!a || !b || bond.order != BondOrder::Double) continue;
        const auto hetero = [&](std::uint32_t i) { return element(i) == kOxygen || element(i) == kSulfur; };
        if (element(*a) == kCarbon && hetero(*b)) out->carbonyl[*a] = 1;
        if (element(*b) == kCarbon && hetero(*a)) out->carbonyl[*b] = 1;
    }

    out->donor.assign(n, 0);
    out->nitrogen.assign(n, 0);
    out->acceptor.assign(n, 0);
    out->weak_acceptor.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t e = element(i);
        const std::int8_t charge = atoms[i].formal_charge;
        // Other elements keep zero in all four role vectors, and the bond scan is spared for them.
        if (e != kNitrogen && e != kOxygen && !is_halogen_or_sulfur(e)) continue;
        const std::vector<std::uint32_t> bonded = bonded_positions(out->index, atoms[i].atom_id);
        // Counts only hydrogens that the definition itself lists and bonds to this atom.
        const bool has_hydrogen =
            std::any_of(bonded.begin(), bonded.end(), [&](std::uint32_t j) { return element(j) == kHydrogen; });
        if (e == kNitrogen || e == kOxygen || e == kSulfur) out->donor[i] = has_hydrogen ? 1 : 0;
        if (e == kNitrogen) {
            const NitrogenRole role = nitrogen_role(c, out->index, out->carbonyl, i);
            out->nitrogen[i] = static_cast<std::uint8_t>(role.kind);
            out->acceptor[i] = role.acceptor ? 1 : 0;
        } else if (e == kOxygen) {
            out->acceptor[i] = charge <= 0 ? 1 : 0;
        } else {
            // The charge decides between the two flags: a sulfur at -1 is a full acceptor, at 0 a
            // weak one, and at +1 neither.
            out->acceptor[i] = charge < 0 ? 1 : 0;
            out->weak_acceptor[i] = charge == 0 ? 1 : 0;
        }
    }

    out->bond_ends.reserve(c.bond_list().size());
    for (const ComponentBond& bond : c.bond_list()) {
        // One entry is added per bond, even when an end has no position, so entry k always belongs
        // to bond k of the definition.
        out->bond_ends.emplace_back(out->index.position(bond.atom_id_1), out->index.position(bond.atom_id_2));
    }
    const std::span<const std::uint32_t> order = out->index.order();
    for (std::size_t k = 1; k < order.size(); ++k) {
        // In sorted order equal ids are neighbours, so comparing adjacent entries finds every
        // repeat.
        if (atoms[order[k - 1]].atom_id == atoms[order[k]].atom_id) out->unique_ids = false;
    }
    out->stereo.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (atoms[i].stereo == AtomStereo::R || atoms[i].stereo == AtomStereo::S) {
            out->stereo[i] = stereo_reference(c, atoms[i].atom_id);
        }
    }

    for (const ComponentAtom& atom : atoms) {
        if (atom.atom_id == "O2'" || atom.atom_id == "O2*") out->ribose = true;
    }
    // A ribonucleotide has a C2' as well, so that name means deoxyribose only when no O2' was
    // found.
    if (!out->ribose) {
        for (const ComponentAtom& atom : atoms) {
            if (atom.atom_id == "C2'" || atom.atom_id == "C2*") out->deoxyribose = true;
        }
    }
    return out;
}

std::expected<ResolvedRef, core::Diagnostic> Resolver::resolve(Worker& worker, std::string_view id) const {
    ResolvedCache& local = worker.cache();
    if (const auto it = local.find(id); it != local.end()) return it->second;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = shared_.find(id); it != shared_.end()) {
            ResolvedRef value = it->second;
            // Copied into the worker's cache so that its next request for this identifier takes no
            // lock.
            local.emplace(std::string(id), value);
            return value;
        }
    }
    ComponentAnswer answer = provider_->get(id);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // An identifier unknown to the provider becomes a null value that is cached like any other, so
    // it is not asked for again. An error has returned above and leaves no entry, so a later call
    // asks the provider anew.
    ResolvedRef value = *answer ? Resolved::build(std::move(*answer)) : nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto [it, inserted] = shared_.emplace(std::string(id), value);
        // Another thread may have stored its own build meanwhile. Taking that one means every
        // worker ends up with the same object for an identifier.
        if (!inserted) value = it->second;
    }
    local.emplace(std::string(id), value);
    return value;
}

std::vector<std::pair<std::string, ComponentRef>> Resolver::definitions() const {
    std::vector<std::pair<std::string, ComponentRef>> out;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, value] : shared_) {
            if (value) out.emplace_back(id, value->component);
        }
    }
    // The shared cache is unordered, so sorting makes the result independent of hashing and thread
    // timing. It works on the copied list, after the mutex is released.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

}  // namespace korvalin::chem::annotate
