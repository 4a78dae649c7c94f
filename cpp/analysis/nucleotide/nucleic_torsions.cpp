/*
 * Computes the seven torsions of each nucleotide from atoms found by role. Each chain is first
 * reduced to its nucleotides, then every nucleotide is tested for a bond to the one before and the
 * one after it in that reduced list. Its own ten role atoms and those borrowed from linked
 * neighbours are gathered as optional positions, and a missing position simply leaves the torsions
 * that use it empty. An ambiguous role is different: it ends the whole run with an error and no
 * records.
 */
#include "analysis/nucleotide/nucleic_torsions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "analysis/secondary/secondary_structure_assignment.hpp"
#include "chem/roles/polymer_atom_role.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "core/structure/handles.hpp"
#include "geom/measure/measure.hpp"

namespace korvalin::analysis::nucleotide {
namespace {

using Error = NucleicTorsionError;
using Slot = std::optional<core::Vec3f>;
namespace role = chem::role;

constexpr double kDegrees = 57.29577951308232;
// Every nucleic role bit, phosphate (32) through the base (65536).
constexpr std::uint32_t kNucleicMask = 0x1FFE0;

// The ten role atoms of one nucleotide, in the order they are searched.
enum Atom : std::size_t { P, O5, C5, C4, C3, O3, O4, C1, Glycosidic, BaseReference, kAtoms };
// Indexed by Atom, so the two lists must keep the same order; a mask out of place would put one
// atom's position in another's slot.
constexpr std::array<std::uint32_t, kAtoms> kMasks = {
    role::kNucleicPhosphate, role::kNucleicO5, role::kNucleicC5, role::kNucleicC4,         role::kNucleicC3,
    role::kNucleicO3,        role::kNucleicO4, role::kNucleicC1, role::kNucleicGlycosidic, role::kNucleicBaseReference};
using NucleotideAtoms = std::array<Slot, kAtoms>;

// The search sees only the kept atoms, when a selection is given.
struct View {
    // Both members are borrowed: the structure data and the selection must outlive the view. A
    // null `visible` means every atom is searched.
    const core::StructureData& data;
    const core::AtomSelection* visible;
};

Error ambiguous(const secondary::SecondaryStructureError& e) {
    return Error{Error::Kind::AmbiguousRole, e.residue, static_cast<std::int64_t>(e.role)};
}

// Three outcomes: an error for two visible matches, an empty optional for none, otherwise the
// atom's index.
std::expected<std::optional<core::AtomIndex>, Error> role_atom(const View& view, core::ResidueIndex residue,
                                                               std::uint32_t mask) {
    auto atom = secondary::role_atom(view.data, residue, mask, view.visible);
    if (!atom) return std::unexpected(ambiguous(atom.error()));
    return *atom;
}

// Empty both when the residue lacks the atom and when the atom has no position; the torsions treat
// the two alike.
std::expected<Slot, Error> role_position(const View& view, core::ResidueIndex residue, std::uint32_t mask) {
    auto atom = role_atom(view, residue, mask);
    if (!atom) return std::unexpected(atom.error());
    if (!*atom) return Slot();
    return core::AtomRef(view.data, **atom).position();
}

// All ten roles are searched whether or not a torsion will end up using them, so a doubled atom in
// any one of them fails the nucleotide.
std::expected<NucleotideAtoms, Error> project(const View& view, core::ResidueIndex residue) {
    NucleotideAtoms out;
    for (std::size_t k = 0; k < kAtoms; ++k) {
        auto position = role_position(view, residue, kMasks[k]);
        if (!position) return std::unexpected(position.error());
        out[k] = *position;
    }
    return out;
}

// Whether O3' of `first` is bonded to P of `second` in the bond table; never
// by distance, and never without an available table.
std::expected<bool, Error> linked(const View& view, core::ResidueIndex first, core::ResidueIndex second) {
    auto o3 = role_atom(view, first, role::kNucleicO3);
    if (!o3) return std::unexpected(o3.error());
    auto p = role_atom(view, second, role::kNucleicPhosphate);
    if (!p) return std::unexpected(p.error());
    // The role searches come first, so an ambiguous O3' or P is reported even when there is no
    // bond table to consult.
    if (!*o3 || !*p || !view.data.bonds.available()) return false;
    const auto neighbours = view.data.bonds.adjacency(view.data.atom_count()).neighbours((*o3)->value());
    // The binary search needs the neighbour list in ascending atom order.
    return std::binary_search(neighbours.begin(), neighbours.end(), **p);
}

std::optional<double> torsion(const Slot& a, const Slot& b, const Slot& c, const Slot& d) {
    if (!a || !b || !c || !d) return std::nullopt;
    const std::optional<double> radians = geom::dihedral(*a, *b, *c, *d);
    // An undefined dihedral and a non-finite one both become absent, which keeps NaN out of the
    // records.
    if (!radians || !std::isfinite(*radians)) return std::nullopt;
    return *radians * kDegrees;
}

// Looks at every atom of the residue, not only the kept ones, so the alternate-location choice
// cannot change which residues get a record.
bool is_nucleotide(const core::StructureData& data, const core::IntegerColumn& roles, core::ResidueIndex residue) {
    const std::optional<core::ChildRange> atoms = data.topology.residues.atoms(residue);
    if (!atoms) return false;
    for (std::uint32_t a = atoms->first; a < atoms->end; ++a) {
        const std::optional<std::int64_t> value = roles.value(a);
        // The sign test must precede the mask: -1 has every bit set and would pass as nucleic.
        // With valid values, 32 & 0x1FFE0 is 32 and counts, while 16 & 0x1FFE0 is 0 and does not.
        if (value && *value >= 0 && *value < secondary::kRoleValueBound && (*value & kNucleicMask) != 0) return true;
    }
    return false;
}

}  // namespace

std::string NucleicTorsionError::message() const {
    if (kind == Kind::MissingRoleAnnotations)
        return "nucleic torsions require explicit CCD polymer atom-role annotations";
    return "residue " + std::to_string(residue.value()) + " has multiple atoms for polymer role " +
           std::to_string(role);
}

core::Diagnostic NucleicTorsionError::to_diagnostic() const {
    const core::Code code = core::Code::error(kind == Kind::MissingRoleAnnotations ? 6103 : 5105);
    return core::Diagnostic(code).with_message(message());
}

std::expected<std::vector<NucleicTorsions>, NucleicTorsionError> nucleic_torsions_with_policy(
    const core::Structure& structure, const core::AnalysisPolicy& policy) {
    const core::StructureData& data = structure.data();
    const core::AtomAnnotation* annotation = data.annotations.get(chem::kPolymerAtomRoleColumn);
    const core::IntegerColumn* roles = annotation != nullptr ? annotation->get_if<core::IntegerColumn>() : nullptr;
    if (roles == nullptr) return std::unexpected(Error{});
    const std::optional<core::AtomSelection> kept = secondary::altloc_selection(structure, policy);
    // The view points into `kept`, which therefore has to live as long as the loops below.
    const View view{data, kept ? &*kept : nullptr};

    std::vector<NucleicTorsions> out;
    const core::Topology& topology = data.topology;
    for (std::size_t c = 0; c < topology.chains.size() && c <= 0xFFFF'FFFFu; ++c) {
        const auto residues = topology.chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
        if (!residues) continue;
        std::vector<core::ResidueIndex> chain;
        // Residues without a nucleic role drop out here, so with nucleotides in rows 3, 4 and 6
        // the pair 4 and 6 is tested for a link too. The bond decides, not the row numbers.
        for (std::uint32_t r = residues->first; r < residues->end; ++r) {
            if (is_nucleotide(data, *roles, core::ResidueIndex(r))) chain.emplace_back(r);
        }
        for (std::size_t k = 0; k < chain.size(); ++k) {
            std::optional<core::ResidueIndex> previous, next;
            if (k > 0) {
                auto joined = linked(view, chain[k - 1], chain[k]);
                if (!joined) return std::unexpected(joined.error());
                if (*joined) previous = chain[k - 1];
            }
            if (k + 1 < chain.size()) {
                auto joined = linked(view, chain[k], chain[k + 1]);
                if (!joined) return std::unexpected(joined.error());
                if (*joined) next = chain[k + 1];
            }
            auto here = project(view, chain[k]);
            if (!here) return std::unexpected(here.error());
            // Stays empty at a chain start or a break, which leaves alpha absent.
            Slot previous_o3;
            if (previous) {
                auto o3 = role_position(view, *previous, role::kNucleicO3);
                if (!o3) return std::unexpected(o3.error());
                previous_o3 = *o3;
            }
            // Starts with ten empty slots; without a linked successor epsilon and zeta stay absent
            // while the other torsions are unaffected.
            NucleotideAtoms after;
            if (next) {
                auto projected = project(view, *next);
                if (!projected) return std::unexpected(projected.error());
                after = *projected;
            }
            const NucleotideAtoms& a = *here;
            NucleicTorsions record;
            record.alpha = torsion(previous_o3, a[P], a[O5], a[C5]);
            record.beta = torsion(a[P], a[O5], a[C5], a[C4]);
            record.gamma = torsion(a[O5], a[C5], a[C4], a[C3]);
            record.delta = torsion(a[C5], a[C4], a[C3], a[O3]);
            record.epsilon = torsion(a[C4], a[C3], a[O3], after[P]);
            record.zeta = torsion(a[C3], a[O3], after[P], after[O5]);
            record.chi = torsion(a[O4], a[C1], a[Glycosidic], a[BaseReference]);
            record.residue = chain[k];
            out.push_back(record);
        }
    }
    // Records were gathered chain by chain; sorting by row gives the promised order even when the
    // chain table does not follow the residue table.
    std::stable_sort(out.begin(), out.end(),
                     [](const NucleicTorsions& x, const NucleicTorsions& y) { return x.residue < y.residue; });
    return out;
}

}  // namespace korvalin::analysis::nucleotide
