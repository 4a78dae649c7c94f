/*
 * Finds protein backbone atoms through their role bits and turns them, chain by chain, into
 * torsion angles. A residue enters the list when one of its atoms has a backbone role; its N, CA
 * and C are then looked up, placed with the model's coordinates and linked to the next listed
 * residue if the bond table joins them. The geometry library computes the angles from that list.
 * An ambiguous role ends the whole calculation, whereas a missing atom or bond only leaves its
 * slot empty or its link unset.
 */
#include "engine/structure/backbone.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "chem/roles/polymer_atom_role.hpp"
#include "core/chunk/atom_chunk.hpp"
#include "core/topology/child_ranges.hpp"

namespace korvalin::engine::structure {

namespace {

// Values from 262144 up are treated as no role at all. Together with the test for negative values
// this keeps the cast to 32 bits in role_of lossless.
constexpr std::int64_t kRoleLimit = std::int64_t{1} << 18;
constexpr std::uint32_t kBackboneRoles = chem::role::kProteinBackbone;

// Null both when the column is absent and when it holds another type than integers. role_atom
// answers that with "none", the torsion calculation with E4003.
const core::IntegerColumn* role_column(const core::StructureData& data) noexcept {
    const core::AtomAnnotation* column = data.annotations.get(chem::kPolymerAtomRoleColumn);
    return column == nullptr ? nullptr : column->get_if<core::IntegerColumn>();
}

// The role bits of an atom when its value is present and valid.
std::optional<std::uint32_t> role_of(const core::IntegerColumn& column, std::uint32_t atom) noexcept {
    const auto value = column.value(atom);
    if (!value || *value < 0 || *value >= kRoleLimit) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<core::ChildRange> atoms_of(const core::StructureData& data, std::uint32_t residue) noexcept {
    const core::ResidueTable& residues = data.topology.residues;
    return core::child_range_of(residues.first_atom, residues.atom_count, residue);
}

// The alternate-location identifier of an atom; 0 for blank or unreadable.
std::uint32_t alt_of(const core::StructureData& data, std::uint32_t atom) noexcept {
    const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
    if (chunk == nullptr) return 0;
    // The chunk counts its rows from its own first atom, so the structure-wide index has to be
    // shifted.
    const auto alt = chunk->alt_id(atom - chunk->first_atom());
    return alt ? alt->raw() : 0;
}

// Scans the whole residue instead of stopping at the first match, because a second match decides
// between success and E4002. With CA atoms in conformations A and B the one met first is returned;
// two CA atoms with blank identifiers, or one blank and one B, are an error. Later atoms are
// compared with the first match alone, so A, B, B still yields A.
std::expected<std::optional<std::uint32_t>, core::Diagnostic> role_atom_in(const core::IntegerColumn* column,
                                                                           const core::StructureData& data,
                                                                           std::uint32_t residue, std::uint32_t mask) {
    if (column == nullptr) return std::nullopt;
    const auto range = atoms_of(data, residue);
    if (!range) return std::nullopt;
    std::optional<std::uint32_t> found;
    for (std::uint32_t atom = range->first; atom < range->end; ++atom) {
        const auto role = role_of(*column, atom);
        if (!role || (*role & mask) == 0) continue;
        if (found) {
            // The role in another alternate conformation than the first one met:
            // the first conformation is the one measured.
            const std::uint32_t first_alt = alt_of(data, *found), alt = alt_of(data, atom);
            if (first_alt != 0 && alt != 0 && first_alt != alt) continue;
            return std::unexpected(core::Diagnostic(core::Code::error(4002))
                                       .with_message("residue " + std::to_string(residue) +
                                                     " has more than one atom with the polymer role " +
                                                     std::to_string(mask))
                                       .with_context("residue", std::to_string(residue))
                                       .with_context("required", "unique polymer role " + std::to_string(mask)));
        }
        found = atom;
    }
    return found;
}

// Any one backbone role is enough, so a residue with nothing but its carbonyl oxygen is listed and
// gets a record without positions. Uniqueness is not tested here but in role_atom_in.
bool has_backbone_role(const core::IntegerColumn& column, const core::StructureData& data, std::uint32_t residue) {
    const auto range = atoms_of(data, residue);
    if (!range) return false;
    for (std::uint32_t atom = range->first; atom < range->end; ++atom) {
        const auto role = role_of(column, atom);
        if (role && (*role & kBackboneRoles) != 0) return true;
    }
    return false;
}

}  // namespace

std::expected<std::optional<std::uint32_t>, core::Diagnostic> role_atom(const core::StructureData& data,
                                                                        std::uint32_t residue, std::uint32_t mask) {
    return role_atom_in(role_column(data), data, residue, mask);
}

std::expected<std::vector<ResidueTorsions>, core::Findings> structure_backbone_torsions_model(
    const core::Structure& structure, std::uint32_t model) {
    const core::StructureData& data = structure.data();
    const core::IntegerColumn* column = role_column(data);
    // Tested before the model is looked up, so a structure without roles fails even for a model
    // that does not exist.
    if (column == nullptr) {
        return std::unexpected(core::Findings(
            core::Diagnostic(core::Code::error(4003))
                .with_message(
                    "backbone torsions need polymer atom-role annotations, which this structure does not carry")
                .with_context("required", "explicit CCD polymer atom-role annotations")));
    }
    std::vector<ResidueTorsions> out;
    const core::CoordinateBlock* block = data.coordinates.model_block(model);
    if (block == nullptr) return out;
    const std::span<const core::Vec3f> positions = block->positions();
    // An atom that was not found and an index past the model's positions both become an absent
    // position.
    const auto position_of = [&](const std::optional<std::uint32_t>& atom) -> std::optional<geom::Position> {
        if (!atom || *atom >= positions.size()) return std::nullopt;
        return positions[*atom];
    };
    // With an unknown bond table the adjacency is never requested and bonded answers false, so no
    // residues are linked, however close their atoms lie.
    const bool bonds_known = data.bonds.available();
    const core::BondAdjacency* adjacency = bonds_known ? &data.bonds.adjacency(data.atom_count()) : nullptr;
    const auto bonded = [&](std::uint32_t c, std::uint32_t n) {
        if (adjacency == nullptr) return false;
        const auto neighbours = adjacency->neighbours(c);
        // The binary search relies on the neighbours being in ascending atom order.
        return std::binary_search(neighbours.begin(), neighbours.end(), core::AtomIndex(n));
    };

    const core::ChainTable& chains = data.topology.chains;
    out.reserve(data.topology.residues.size());
    // Both vectors are cleared for each chain and keep their capacity. Entry k of one belongs to
    // entry k of the other.
    std::vector<std::uint32_t> listed;
    std::vector<geom::BackboneResidue> backbone;
    for (std::size_t chain = 0; chain < chains.size(); ++chain) {
        const auto range = core::child_range_of(chains.first_residue, chains.residue_count, chain);
        if (!range) continue;
        listed.clear();
        // Residues without a backbone role drop out here, so neighbours in the list need not be
        // adjacent rows; the bond test below decides whether they are linked.
        for (std::uint32_t r = range->first; r < range->end; ++r) {
            if (has_backbone_role(*column, data, r)) listed.push_back(r);
        }
        backbone.clear();
        // Each residue's nitrogen is looked up once: as the next residue's while
        // linking, then carried over as its own.
        std::expected<std::optional<std::uint32_t>, core::Diagnostic> n = std::nullopt;
        for (std::size_t k = 0; k < listed.size(); ++k) {
            if (k == 0) n = role_atom_in(column, data, listed[k], chem::role::kProteinNitrogen);
            if (!n) return std::unexpected(core::Findings(std::move(n.error())));
            auto ca = role_atom_in(column, data, listed[k], chem::role::kProteinAlphaCarbon);
            if (!ca) return std::unexpected(core::Findings(std::move(ca.error())));
            auto c = role_atom_in(column, data, listed[k], chem::role::kProteinCarbonylCarbon);
            if (!c) return std::unexpected(core::Findings(std::move(c.error())));
            // Has to be built before n is overwritten with the next residue's nitrogen, or this
            // residue would get its neighbour's position. The link starts as false and stays so
            // for the last residue of a chain.
            geom::BackboneResidue residue{position_of(*n), position_of(*ca), position_of(*c), false};
            if (k + 1 < listed.size()) {
                n = role_atom_in(column, data, listed[k + 1], chem::role::kProteinNitrogen);
                if (!n) return std::unexpected(core::Findings(std::move(n.error())));
                // Both atoms must have been found before they are dereferenced; the short-circuit
                // ensures it.
                residue.peptide_bond_to_next = c->has_value() && n->has_value() && bonded(**c, **n);
            }
            backbone.push_back(residue);
        }
        // Called once per chain, so no angle spans two chains. The loop below needs one result per
        // listed residue, in the same order.
        const std::vector<geom::BackboneTorsions> torsions = geom::backbone_torsions(backbone);
        for (std::size_t k = 0; k < listed.size(); ++k) out.push_back(ResidueTorsions{torsions[k], listed[k]});
    }
    return out;
}

}  // namespace korvalin::engine::structure
