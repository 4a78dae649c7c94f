/*
 * Assigns secondary-structure codes by reducing each residue to a backbone record, four optional
 * positions and a proline flag, and passing the records to the DSSP routine. Backbone atoms are
 * found through the integer role column, which is added to a working copy when the input has none.
 * A selection from the alternate-location rule limits the search, and a null selection means all
 * atoms. The record vector, the codes and the residue list are all indexed by residue row, so a
 * row number means the same thing at each stage. Role lookup, role position and the selection
 * helper also serve callers outside this namespace.
 */
#include "analysis/secondary/secondary_structure_assignment.hpp"

#include <cmath>
#include <utility>

#include "chem/roles/polymer_atom_role.hpp"
#include "chem/secondary/classify.hpp"
#include "chem/standard/standard_roles.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "core/structure/absent_atoms.hpp"
#include "core/structure/disorder.hpp"
#include "core/structure/handles.hpp"

namespace korvalin::analysis::secondary {
namespace {

using chem::secondary::DsspBackbone;
using Error = SecondaryStructureError;

constexpr std::uint8_t kHydrogen = 1;  // also deuterium and tritium
// A single N-C bond is about 1.47 Å and atoms two bonds apart sit near 2.5 Å, so this limit
// separates bonded atoms from the rest.
constexpr float kProlineReach = 1.9f;

// Null both when the column is absent and when it holds something other than integers; callers
// treat the two alike.
const core::IntegerColumn* role_column(const core::StructureData& data) {
    const core::AtomAnnotation* annotation = data.annotations.get(chem::kPolymerAtomRoleColumn);
    return annotation != nullptr ? annotation->get_if<core::IntegerColumn>() : nullptr;
}

// The valid role bits of an atom; none without a recorded valid value.
std::optional<std::uint32_t> role_bits(const core::IntegerColumn* roles, std::uint32_t atom) {
    if (roles == nullptr) return std::nullopt;
    const std::optional<std::int64_t> value = roles->value(atom);
    // Negative values go before the cast, which would otherwise turn them into large numbers with
    // many role bits set.
    if (!value || *value < 0 || *value >= kRoleValueBound) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

bool visible(const core::AtomSelection* selection, std::uint32_t atom) {
    return selection == nullptr || selection->contains(atom);
}

// An atom with no recorded element is not a hydrogen here, so the neighbour count takes it as a
// heavy atom.
bool is_hydrogen(const core::AtomRef& atom) {
    const std::optional<core::Element> element = atom.element();
    return element && element->atomic_number() == kHydrogen;
}

std::optional<core::ChildRange> atom_range(const core::StructureData& data, std::uint32_t residue) {
    return data.topology.residues.atoms(core::ResidueIndex(residue));
}

// Heavy atoms of the nitrogen's own residue that it is bonded to, or, when
// the bond table is not available or lists no neighbour of the nitrogen,
// that lie closer than 1.9 Å.
std::uint32_t heavy_neighbours(const core::StructureData& data, std::uint32_t residue, core::ChildRange atoms,
                               std::uint32_t nitrogen, const core::AtomSelection* selection) {
    if (data.bonds.available()) {
        const auto neighbours = data.bonds.adjacency(data.atom_count()).neighbours(nitrogen);
        // One listed neighbour is enough to make the table's answer final, even if every neighbour
        // is then filtered out and the count is 0. Distances are used only when the table says
        // nothing about this nitrogen.
        if (!neighbours.empty()) {
            std::uint32_t count = 0;
            for (const core::AtomIndex other : neighbours) {
                const core::AtomRef atom(data, other);
                if (is_hydrogen(atom)) continue;
                const std::optional<core::ResidueRef> parent = atom.residue();
                // The carbonyl carbon of the preceding residue is also bonded to the nitrogen.
                // Counting it would give an ordinary residue two neighbours, that carbon and its
                // own alpha carbon, and make it look like a ring.
                if (!parent || parent->index().value() != residue) continue;
                if (selection != nullptr && !selection->contains(other.value())) continue;
                ++count;
            }
            return count;
        }
    }
    const std::optional<core::Vec3f> n = core::AtomRef(data, core::AtomIndex(nitrogen)).position();
    // Without a position nothing can be measured; 0 leaves the residue unmarked as proline.
    if (!n) return 0;
    std::uint32_t count = 0;
    for (std::uint32_t a = atoms.first; a < atoms.end; ++a) {
        if (a == nitrogen || !visible(selection, a)) continue;
        const core::AtomRef atom(data, core::AtomIndex(a));
        if (is_hydrogen(atom)) continue;
        const std::optional<core::Vec3f> p = atom.position();
        if (!p) continue;
        const float dx = (*p)[0] - (*n)[0], dy = (*p)[1] - (*n)[1], dz = (*p)[2] - (*n)[2];
        // An offset of (1.2, 0.8, 0.3) gives sqrt(1.44 + 0.64 + 0.09), about 1.47, and is counted.
        // A NaN coordinate fails the comparison and is not.
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < kProlineReach) ++count;
    }
    return count;
}

}  // namespace

std::string SecondaryStructureError::message() const {
    switch (kind) {
        case Kind::RoleAnnotation: return "standard protein atom roles could not be assigned";
        case Kind::InvalidOptions: return "secondary-structure options are invalid";
        // Leaves the switch for the message below, the only one that needs the residue and the
        // role.
        case Kind::AmbiguousRole: break;
    }
    return "residue residue(" + std::to_string(residue.value()) + ") has multiple atoms for polymer role " +
           std::to_string(role);
}

// The residue and its atoms are looked up again in `data`, so it should be the structure data,
// role column included, in which the error arose. Two alternate alpha carbons read as "residue A
// 12 SER has 2 atoms for backbone role CA (CA (A), CA (B)) and no alternate location they share",
// followed by the advice.
std::string SecondaryStructureError::message_for(const core::StructureData& data) const {
    if (kind != Kind::AmbiguousRole) return message();
    const core::AbsentResidue key = core::absent_residue_key(data, residue);
    const char* role_name = role == chem::role::kProteinNitrogen         ? "N"
                            : role == chem::role::kProteinAlphaCarbon    ? "CA"
                            : role == chem::role::kProteinCarbonylCarbon ? "C"
                            : role == chem::role::kProteinCarbonylOxygen ? "O"
                                                                         : "?";
    std::string atoms;
    std::size_t count = 0;
    const core::IntegerColumn* roles = role_column(data);
    if (const std::optional<core::ChildRange> range = data.topology.residues.atoms(residue); range && roles) {
        // Goes over all atoms of the residue without a selection, so the count can exceed the
        // number of atoms that were visible when the search failed.
        for (std::uint32_t a = range->first; a < range->end; ++a) {
            const std::optional<std::uint32_t> bits = role_bits(roles, a);
            if (!bits || (*bits & role) == 0) continue;
            const core::AtomRef atom(data, core::AtomIndex(a));
            // The count is tested before it is raised, so every atom but the first gets a comma in
            // front.
            atoms.append(count++ == 0 ? "" : ", ").append(atom.name().value_or("?"));
            if (const auto label = atom.alt_label(); label && !label->empty())
                atoms.append(" (").append(*label).append(")");
        }
    }
    return "residue " + (key.chain.empty() ? std::string("-") : key.chain) + " " + std::to_string(key.number) +
           key.insertion + " " + key.name + " has " + std::to_string(count) + " atoms for backbone role " + role_name +
           " (" + atoms +
           ") and no alternate location they share; resolve the conformers first (a policy's altloc "
           "decision, or Structure.resolve_altlocs)";
}

std::expected<std::optional<core::AtomIndex>, SecondaryStructureError> role_atom(const core::StructureData& data,
                                                                                 core::ResidueIndex residue,
                                                                                 std::uint32_t mask,
                                                                                 const core::AtomSelection* selection) {
    const core::IntegerColumn* roles = role_column(data);
    const std::optional<core::ChildRange> atoms = data.topology.residues.atoms(residue);
    // No role column or no atom range counts as not found, not as an error; only a doubled role
    // fails.
    if (roles == nullptr || !atoms) return std::optional<core::AtomIndex>();
    std::optional<std::uint32_t> found;
    // The scan runs on after the first match, because only the rest of the residue can show
    // whether that match is unique.
    for (std::uint32_t a = atoms->first; a < atoms->end; ++a) {
        if (!visible(selection, a)) continue;
        const std::optional<std::uint32_t> bits = role_bits(roles, a);
        // An atom may carry several role bits; sharing one with the mask is enough.
        if (!bits || (*bits & mask) == 0) continue;
        if (found) return std::unexpected(Error{Error::Kind::AmbiguousRole, residue, mask});
        found = a;
    }
    if (!found) return std::optional<core::AtomIndex>();
    return core::AtomIndex(*found);
}

std::expected<std::optional<core::Vec3f>, SecondaryStructureError> role_position(const core::StructureData& data,
                                                                                 core::ResidueIndex residue,
                                                                                 std::uint32_t mask,
                                                                                 const core::AtomSelection* selection) {
    auto atom = role_atom(data, residue, mask, selection);
    if (!atom) return std::unexpected(atom.error());
    // An empty result therefore has two causes, no atom of the role or an atom without a position;
    // a caller that must tell them apart needs role_atom.
    if (!*atom) return std::optional<core::Vec3f>();
    return core::AtomRef(data, **atom).position();
}

std::optional<core::AtomSelection> altloc_selection(const core::Structure& structure,
                                                    const core::AnalysisPolicy& policy) {
    auto resolved = core::resolve_altlocs(structure, policy);
    // When the rule gives no definite choice the result is empty, and callers then search every
    // atom. Alternate copies of a backbone atom then show up as an ambiguous role.
    if (!resolved.is_determinate()) return std::nullopt;
    return std::move(resolved.value).value();
}

std::expected<std::vector<DsspBackbone>, SecondaryStructureError> role_backbones(const core::Structure& structure,
                                                                                 const core::AtomSelection* selection) {
    const core::StructureData& data = structure.data();
    const core::IntegerColumn* roles = role_column(data);
    const core::Topology& topology = data.topology;
    // One record per residue row from the start; a row that no model and chain reach keeps its
    // default record, so later indexing by row still holds.
    std::vector<DsspBackbone> records(topology.residues.size());
    const std::size_t models = topology.models.size();
    for (std::size_t m = 0; m < models && m <= 0xFFFF'FFFFu; ++m) {
        const auto chains = topology.models.chains(core::ModelIndex(static_cast<std::uint32_t>(m)));
        if (!chains) continue;
        for (std::uint32_t c = chains->first; c < chains->end; ++c) {
            const auto residues = topology.chains.residues(core::ChainIndex(c));
            if (!residues) continue;
            // The second bound keeps the write to records[r] inside the vector if a chain's range
            // runs past the residue table.
            for (std::uint32_t r = residues->first; r < residues->end && r < records.size(); ++r) {
                const std::optional<core::ChildRange> atoms = atom_range(data, r);
                DsspBackbone record;
                record.model = static_cast<std::uint32_t>(m);
                record.chain = c;
                // A residue named PRO donates no backbone hydrogen bond
                // whatever the model keeps of its ring (a cryo-EM model may
                // stop its side chain at CB); any other residue whose
                // nitrogen is bonded into a ring of its own is treated alike.
                record.proline = core::ResidueRef(data, core::ResidueIndex(r)).name() == "PRO";
                // The neighbour count is needed only when the name has not already settled the
                // matter.
                if (atoms && !record.proline) {
                    for (std::uint32_t a = atoms->first; a < atoms->end; ++a) {
                        if (!visible(selection, a)) continue;
                        const std::optional<std::uint32_t> bits = role_bits(roles, a);
                        if (!bits || (*bits & chem::role::kProteinNitrogen) == 0) continue;
                        // A ring nitrogen has two heavy neighbours in its own residue, as proline
                        // has its alpha and delta carbons; an ordinary backbone nitrogen has just
                        // the alpha carbon.
                        record.proline = heavy_neighbours(data, r, *atoms, a, selection) >= 2;
                        // The first visible nitrogen decides. A second one needs no care here,
                        // since the position search below rejects the residue as ambiguous.
                        break;
                    }
                }
                const core::ResidueIndex residue(r);
                // Slots and masks are matched by position, so both lists must change together.
                std::optional<core::Vec3f>* slots[] = {&record.ca, &record.n, &record.c, &record.o};
                const std::uint32_t masks[] = {chem::role::kProteinAlphaCarbon, chem::role::kProteinNitrogen,
                                               chem::role::kProteinCarbonylCarbon, chem::role::kProteinCarbonylOxygen};
                for (std::size_t k = 0; k < 4; ++k) {
                    auto position = role_position(data, residue, masks[k], selection);
                    // One ambiguous backbone role in any residue ends the whole pass, and the
                    // records built so far are dropped.
                    if (!position) return std::unexpected(position.error());
                    *slots[k] = *position;
                }
                records[r] = record;
            }
        }
    }
    return records;
}

std::expected<SecondaryStructureAssignment, SecondaryStructureError> secondary_structure(
    const core::Structure& structure, const chem::secondary::DsspOptions& options) {
    // Checked before any copying or annotating, so bad options are reported ahead of any role
    // problem.
    if (!chem::secondary::valid_options(options)) return std::unexpected(Error{Error::Kind::InvalidOptions});
    // Roles may have to be added, and the caller's structure is const; everything after this reads
    // the copy.
    core::Structure working = structure;
    // An integer role column already present is used as it stands, even where it leaves backbone
    // atoms without a role.
    if (role_column(structure.data()) == nullptr) {
        auto annotated = chem::annotate_standard_protein_roles(structure);
        if (!annotated) return std::unexpected(Error{Error::Kind::RoleAnnotation});
        working = std::move(*annotated);
    }
    // The default policy applies here, as the function takes none. The selection must outlive the
    // raw pointers to it passed below.
    const std::optional<core::AtomSelection> selection = altloc_selection(working, core::AnalysisPolicy{});
    auto records = role_backbones(working, selection ? &*selection : nullptr);
    if (!records) return std::unexpected(records.error());
    std::optional<std::vector<core::SecondaryStructure>> codes =
        chem::secondary::dssp_from_backbones(*records, options);
    if (!codes) return std::unexpected(Error{Error::Kind::InvalidOptions});
    SecondaryStructureAssignment out;
    out.residues.reserve(codes->size());
    // Entry r of the residue list is simply row r, the residue that codes[r] describes.
    for (std::size_t r = 0; r < codes->size(); ++r) out.residues.emplace_back(static_cast<std::uint32_t>(r));
    out.codes = std::move(*codes);
    // A backbone atom the residue has whose position is absent or not finite
    // (the alternate-location selection leaves such an atom out: then the
    // residue's only atom of that role).
    const core::StructureData& data = working.data();
    const std::uint32_t masks[] = {chem::role::kProteinNitrogen, chem::role::kProteinAlphaCarbon,
                                   chem::role::kProteinCarbonylCarbon, chem::role::kProteinCarbonylOxygen};
    // Gathers the residues with an unusable backbone position, in ascending row order.
    for (std::size_t r = 0; r < out.codes.size(); ++r) {
        const core::ResidueIndex residue(static_cast<std::uint32_t>(r));
        for (const std::uint32_t mask : masks) {
            auto atom = role_atom(data, residue, mask, selection ? &*selection : nullptr);
            // Only a search that found nothing is repeated without the selection. If that wider
            // search meets two atoms it returns an error, and the next line passes over the role.
            if (atom && !*atom && selection) atom = role_atom(data, residue, mask, nullptr);
            // A role with no atom at all is not reported, so a ligand or a residue with a missing
            // backbone atom is not listed for that.
            if (!atom || !*atom) continue;
            const std::optional<core::Vec3f> p = core::AtomRef(data, **atom).position();
            if (!p || !std::isfinite((*p)[0]) || !std::isfinite((*p)[1]) || !std::isfinite((*p)[2])) {
                out.not_finite.push_back(residue);
                // One bad atom is enough; stopping here keeps a residue from being listed twice.
                break;
            }
        }
    }
    return out;
}

}  // namespace korvalin::analysis::secondary
