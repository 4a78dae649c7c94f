// Building one MMTF model: its chains, groups, atoms and bonds.

#include <cmath>
#include <limits>

#include "core/bond/bond_table.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "pdb/mmtf/reader.hpp"

namespace korvalin::pdb::mmtf::reader {

namespace {

using core::Diagnostic;
using validation::schema_error;

// Marks an atom of the file that has no row in the built model, such as a discarded hydrogen.
constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();
// Table sizes are tested against this before they are narrowed to 32 bits, where a larger size
// would wrap to a small index.
constexpr std::uint64_t kU32 = std::uint64_t{1} << 32;

Diagnostic index_overflow(std::string_view field) {
    return schema_error("MMTF index exceeds unsigned 32-bit range").with_context("field", field);
}

Diagnostic rejected(std::string_view message, const core::TableError& error) {
    return schema_error(message).with_context("cause", error.message());
}

// The alternate location or insertion code of a byte: none for 0 (and for a
// blank alternate location, which files write for "no alternate location").
std::expected<core::SymbolId, Diagnostic> char_symbol(const Shared& shared, std::uint8_t byte, bool blank_is_none) {
    if (byte == 0 || (blank_is_none && byte == ' ')) return core::NO_SYMBOL;
    // `shared.chars` is looked up by the byte itself, so this test keeps the index at 127 or
    // below.
    if (byte >= 0x80) return std::unexpected(schema_error("MMTF character is not ASCII"));
    return shared.chars[byte];
}

}  // namespace

// Walks chains, then groups, then atoms, with two file-wide cursors, `group` and `atom`, that
// start at the model's range and move on through it. `rows` counts the atoms kept and falls behind
// `atom` once hydrogens are dropped. Decoded columns are read at file-wide indices, while tables
// and bonds of the result use the model's own rows; `atom_map` links the two.
std::expected<core::StructureData, Diagnostic> build_model_data(const Shared& shared,
                                                                std::span<const bonds::GlobalBond> global_bonds,
                                                                std::uint32_t model_index, const ModelRange& range) {
    const Decoded& d = *shared.decoded;
    const schema::File& f = d.file;
    // Works on a copy of the template, so the shared one stays unchanged for the next model.
    core::StructureData payload = *shared.template_payload;
    core::ChunkBuilder atoms;
    atoms.reserve(range.atom_count);
    // Indexed by the atom's offset within the model, not within the file. For atoms N, H, C with
    // hydrogens dropped it ends as 0, absent, 1, so a bond between offsets 0 and 2 becomes one
    // between rows 0 and 1.
    std::vector<std::uint32_t> atom_map(range.atom_count, kAbsent);
    core::BondTableBuilder bond_builder;
    std::uint32_t rows = 0;
    std::uint64_t group = range.first_group;
    std::uint64_t atom = range.first_atom;
    auto& residues = payload.topology.residues;
    auto& chains = payload.topology.chains;

    for (std::uint64_t c = range.first_chain; c < range.first_chain + range.chain_count; ++c) {
        if (c >= shared.chain_entity.size()) return std::unexpected(schema_error("chain has no entity mapping"));
        const std::uint32_t entity = shared.chain_entity[c];
        const auto& kinds = payload.topology.entities.kind;
        // An entity index outside the table counts as not polymer, which makes the chain's
        // residues hetero further down.
        const bool polymer = entity < kinds.size() && kinds[entity] == core::EntityKind::Polymer;
        if (residues.size() >= kU32) return std::unexpected(index_overflow("residue index"));
        // Taken before the groups are added: together with the table size after them it gives the
        // chain's residue range.
        const auto first_residue = static_cast<std::uint32_t>(residues.size());
        const std::int32_t group_count = f.groups_per_chain[c];
        if (group_count < 0) return std::unexpected(schema_error("MMTF count or index is negative"));
        for (std::int32_t k = 0; k < group_count; ++k, ++group) {
            if (group >= d.group_types.size()) return std::unexpected(schema_error("group type missing"));
            const std::int32_t type = d.group_types[group];
            // The sign is tested first, because the cast to an unsigned type below would turn a
            // negative type into a huge one.
            if (type < 0) return std::unexpected(schema_error("MMTF count or index is negative"));
            if (static_cast<std::size_t>(type) >= f.group_list.size()) {
                return std::unexpected(schema_error("group type index is out of bounds"));
            }
            const schema::Group& g = f.group_list[type];
            const auto& names = shared.atom_names[type];
            const auto& elements = shared.elements[type];
            if (residues.size() >= kU32) return std::unexpected(index_overflow("residue index"));
            const auto residue = core::ResidueIndex(static_cast<std::uint32_t>(residues.size()));
            const std::uint32_t first_row = rows;
            // Bond endpoints in a group type count from the group's first atom; this offset shifts
            // them to positions within the model.
            const std::uint64_t group_first_local = atom - range.first_atom;
            for (std::size_t i = 0; i < names.size(); ++i) {
                // The skipped atom leaves its map entry absent and takes no row. An atom beyond
                // the element list has no known element and is kept.
                if (shared.discard_hydrogens && i < elements.size() && elements[i] == 1) continue;
                const std::uint64_t a = atom + i;
                const std::uint64_t local = a - range.first_atom;
                if (local >= range.atom_count)
                    return std::unexpected(schema_error("MMTF model atom offset is out of bounds"));
                // Set before the record is pushed, so `rows` is the index this atom is about to
                // take.
                atom_map[local] = rows;
                core::AtomRecord record;
                record.name = names[i];
                if (d.alt_locs && a < d.alt_locs->size()) {
                    // A blank is passed as "none" here but not for insertion codes below, where a
                    // space stays a code of its own.
                    auto sym = char_symbol(shared, (*d.alt_locs)[a], true);
                    if (!sym) return std::unexpected(std::move(sym.error()));
                    if (*sym != core::NO_SYMBOL) record.alt_id = core::AltId::from_label(*sym);
                }
                if (i >= g.formal_charges.size()) return std::unexpected(schema_error("group formal charge missing"));
                const std::int32_t charge = g.formal_charges[i];
                // The charge is stored in 8 bits, so it is refused outside -128 to 127; a charge
                // of 130 would otherwise turn into -126.
                if (charge < -128 || charge > 127) return std::unexpected(schema_error("formal charge is outside i8"));
                record.formal_charge = static_cast<std::int8_t>(charge);
                record.formal_charge_presence = core::Presence::Present;
                if (a >= d.x.size()) return std::unexpected(schema_error("x coordinate missing"));
                if (a >= d.y.size()) return std::unexpected(schema_error("y coordinate missing"));
                if (a >= d.z.size()) return std::unexpected(schema_error("z coordinate missing"));
                // A non-finite coordinate is no position: the atom is kept without one.
                if (std::isfinite(d.x[a]) && std::isfinite(d.y[a]) && std::isfinite(d.z[a])) {
                    record.position = core::Vec3f{d.x[a], d.y[a], d.z[a]};
                }
                record.element = core::Element(i < elements.size() ? elements[i] : 0);
                if (d.occupancies && a < d.occupancies->size()) {
                    record.occupancy = (*d.occupancies)[a];
                    record.occupancy_presence = core::Presence::Present;
                } else {
                    // Full occupancy is filled in but not marked present, which keeps this default
                    // apart from a 1.0 read from the file.
                    record.occupancy = 1.0f;
                }
                if (d.b_factors && a < d.b_factors->size()) {
                    record.b_factor = (*d.b_factors)[a];
                    record.b_factor_presence = core::Presence::Present;
                }
                if (d.atom_ids) {
                    // When the file has an identifier column it must reach every atom kept, unlike
                    // occupancies and B factors, where a short column falls back to defaults.
                    if (a >= d.atom_ids->size()) return std::unexpected(schema_error("atom identifier missing"));
                    const std::int32_t id = (*d.atom_ids)[a];
                    if (id < 0) return std::unexpected(schema_error("atom identifier is negative"));
                    if (id == 0) {
                        return std::unexpected(
                            schema_error("present MMTF atom identifier cannot be represented as zero"));
                    }
                    record.atom_site_id = static_cast<std::uint32_t>(id);
                }
                record.residue = residue;
                atoms.push(record);
                ++rows;
            }
            core::ResidueRecord rec;
            rec.name = shared.group_names[type];
            // The group name serves as both names of the residue.
            rec.auth_name = rec.name;
            // The file counts sequence positions from 0 and the residue number from 1, so index 41
            // becomes 42. The largest signed value is left without a number, as adding 1 to it
            // would overflow.
            if (d.sequence_indices && group < d.sequence_indices->size() &&
                (*d.sequence_indices)[group] != std::numeric_limits<std::int32_t>::max()) {
                rec.number = (*d.sequence_indices)[group] + 1;
            }
            if (group >= d.group_ids.size()) return std::unexpected(schema_error("group id missing"));
            rec.auth_number = d.group_ids[group];
            if (d.ins_codes && group < d.ins_codes->size()) {
                auto sym = char_symbol(shared, (*d.ins_codes)[group], false);
                if (!sym) return std::unexpected(std::move(sym.error()));
                rec.insertion_code = *sym;
            }
            rec.hetero = !polymer;
            // The residue owns rows first_row up to but not including `rows`. If its atoms were
            // all discarded the two are equal and the range is empty.
            if (auto pushed = residues.push(rec, first_row, rows); !pushed) {
                return std::unexpected(rejected("residue table rejected a row", pushed.error()));
            }
            if (g.bond_atoms.size() % 2 != 0) {
                return std::unexpected(schema_error("group bond endpoint list has odd length"));
            }
            // Endpoints come in pairs: bond k reads entries 2k and 2k+1, which is why an odd
            // length was refused above.
            for (std::size_t k = 0; 2 * k < g.bond_atoms.size(); ++k) {
                const std::int32_t ea = g.bond_atoms[2 * k];
                const std::int32_t eb = g.bond_atoms[2 * k + 1];
                if (ea < 0 || eb < 0) return std::unexpected(schema_error("MMTF count or index is negative"));
                // Adding in 64 bits keeps the sum of offset and endpoint from wrapping before it
                // is compared with the atom count.
                const std::uint64_t la = group_first_local + static_cast<std::uint64_t>(ea);
                const std::uint64_t lb = group_first_local + static_cast<std::uint64_t>(eb);
                // A pair outside the model or joining an atom to itself is no bond.
                if (la >= range.atom_count || lb >= range.atom_count || la == lb) continue;
                // A bond to a discarded hydrogen is dropped along with the atom.
                if (atom_map[la] == kAbsent || atom_map[lb] == kAbsent) continue;
                bond_builder.push({core::AtomIndex(atom_map[la]), core::AtomIndex(atom_map[lb]), core::OptionalSymbol(),
                                   static_cast<core::BondOrder>(order_code(g.bond_orders, g.bond_resonances, k)),
                                   core::BondProvenance::File});
            }
            // Moves by the full size of the group type, dropped hydrogens included, since the
            // file's columns still hold entries for them. Counting kept atoms instead would shift
            // the coordinates of each later group.
            atom += names.size();
        }
        core::ChainRecord chain;
        chain.label = shared.chain_ids[c];
        // Chain names may end early; later chains then keep the default author label.
        if (c < shared.chain_names.size()) chain.auth_label = shared.chain_names[c];
        chain.entity = entity;
        chain.polymer_kind = polymer ? core::PolymerKind::Other : core::PolymerKind::None;
        if (residues.size() >= kU32) return std::unexpected(index_overflow("residue count"));
        if (auto pushed = chains.push(chain, first_residue, static_cast<std::uint32_t>(residues.size())); !pushed) {
            return std::unexpected(rejected("chain table rejected a row", pushed.error()));
        }
    }
    // Both cursors must stop exactly at the end of the model's range. This catches group counts or
    // group sizes that disagree with it, including a shortfall that no bounds check above would
    // notice.
    if (group != range.first_group + range.group_count || atom != range.first_atom + range.atom_count) {
        return std::unexpected(schema_error("MMTF model hierarchy traversal was inconsistent"));
    }
    // Bonds from outside the group types come in with endpoints already relative to the model, so
    // no group offset is added. They wait until now because either end may lie in any group, and
    // the map has to be complete.
    for (const bonds::GlobalBond& bond : global_bonds) {
        if (bond.a >= range.atom_count || bond.b >= range.atom_count || bond.a == bond.b) continue;
        if (atom_map[bond.a] == kAbsent || atom_map[bond.b] == kAbsent) continue;
        bond_builder.push({core::AtomIndex(atom_map[bond.a]), core::AtomIndex(atom_map[bond.b]), core::OptionalSymbol(),
                           static_cast<core::BondOrder>(bond.order), core::BondProvenance::File});
    }
    core::BuiltChunks built = std::move(atoms).finish();
    payload.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    payload.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    payload.bonds = std::move(bond_builder).finish_with_availability(true);
    // The model number is one above the index, so 2147483646 is the last index whose number still
    // fits a signed 32-bit integer.
    if (model_index > 2147483646u) return std::unexpected(schema_error("too many models"));
    if (chains.size() >= kU32) return std::unexpected(index_overflow("chain count"));
    if (auto pushed = payload.topology.models.push(static_cast<std::int32_t>(model_index) + 1, 0,
                                                   static_cast<std::uint32_t>(chains.size()));
        !pushed) {
        return std::unexpected(rejected("model table rejected a row", pushed.error()));
    }
    return payload;
}

}  // namespace korvalin::pdb::mmtf::reader
