/*
 * Turns an atom-level pair search into a residue contact table. atom_residues first inverts the
 * topology into one entry per atom row, and residue_contact_map_periodic passes that table with a
 * selection of all atoms to residue_contacts. The contacts it returns are then copied into
 * columns, or its error is handed on.
 */
#include "analysis/interaction/contact_map.hpp"

#include "analysis/interaction/residue_contacts.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis {

namespace {

// (residue, chain) of every atom row a chain's residue holds.
std::vector<ResidueEntry> atom_residues(const core::StructureData& data) {
    const std::uint32_t n = data.atom_count();
    // Atoms that no residue claims keep their value-initialised entry.
    std::vector<ResidueEntry> table(n);
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const std::uint64_t first_residue = chains.first_residue[c];
        const std::uint64_t residue_end = first_residue + chains.residue_count[c];
        // Both loops stop at the table sizes as well as at the declared ranges, so a range
        // reaching past the end is cut short. A chain with first residue 10 and count 5 covers
        // rows 10 to 14.
        for (std::uint64_t r = first_residue; r < residue_end && r < residues.size(); ++r) {
            const std::uint64_t first_atom = residues.first_atom[r];
            const std::uint64_t atom_end = first_atom + residues.atom_count[r];
            for (std::uint64_t a = first_atom; a < atom_end && a < n; ++a) {
                // The residue is its row in the whole structure, not its place in the chain. If
                // two residues list the same atom, the later one overwrites the earlier.
                table[a] = {1, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)};
            }
        }
    }
    return table;
}

}  // namespace

spatial::SpatialResult<ContactMap> residue_contact_map_periodic(const core::Structure& structure,
                                                                std::uint32_t minimum_separation,
                                                                spatial::SpatialBackend backend,
                                                                const spatial::PeriodicBox* box,
                                                                const core::ExecutionContext& context, float cutoff) {
    const core::StructureData& data = structure.data();
    const std::vector<ResidueEntry> atoms = atom_residues(data);
    const auto all = core::AtomSelection::all(data.atom_count());
    auto contacts =
        residue_contacts(structure.positions(), box, all, atoms, minimum_separation, cutoff, backend, context);
    if (!contacts) return std::unexpected(std::move(contacts.error()));
    ContactMap map;
    map.residue_count = data.topology.residues.size();
    ResidueContactTable& table = map.contacts;
    table.first_residue.reserve(contacts->size());
    table.second_residue.reserve(contacts->size());
    table.min_distance.reserve(contacts->size());
    // Nothing is sorted here: the table's ascending order is the order in which residue_contacts
    // returns its rows.
    for (const ResidueContact& contact : *contacts) {
        table.first_residue.push_back(contact.first);
        table.second_residue.push_back(contact.second);
        table.min_distance.push_back(contact.distance);
    }
    return map;
}

}  // namespace korvalin::analysis
