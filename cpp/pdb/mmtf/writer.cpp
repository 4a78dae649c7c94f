/*
 * Rebuilds an MMTF map from a structure in memory and sends it to a byte writer as MessagePack. It
 * works only for structures that carry MMTF metadata: charges, names and coordinates come from the
 * structure, while group descriptions, entities and assemblies come from that metadata, and the
 * two are checked against each other. `write_mmtf` turns away ragged structures and calls `build`,
 * which first derives the group types, then walks models, chains and residues to fill flat lists,
 * and finally encodes the lists into binary columns. One shared topology is repeated for each
 * model, so chain, group and atom positions in those lists run on from one model to the next. The
 * first refusal ends the work and is passed back as a diagnostic.
 */
#include "pdb/mmtf/writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "core/diagnostic/render.hpp"
#include "core/structure/structure_data.hpp"
#include "pdb/mmtf/codec.hpp"
#include "pdb/mmtf/encoding.hpp"
#include "pdb/mmtf/model.hpp"
#include "pdb/mmtf/rows.hpp"

namespace korvalin::pdb::mmtf::writer {

namespace {

using core::Diagnostic;
using encoding::refusal;
using model::MmtfOptionalField;

template <typename T>
using Result = std::expected<T, Diagnostic>;

// The ASCII byte of a one-character field, 0 for none.
Result<std::uint8_t> one_byte(std::optional<std::string_view> text, std::string_view field) {
    // Absent text and empty text differ: no value gives 0, but a present empty string has size 0
    // and is refused below. For example "A" gives 65 and "AB" is refused.
    if (!text) return std::uint8_t{0};
    if (text->size() != 1) return std::unexpected(refusal("MMTF character field must contain one ASCII byte", field));
    const auto byte = static_cast<std::uint8_t>(text->front());
    if (byte >= 0x80) return std::unexpected(refusal("MMTF character field must be ASCII", field));
    return byte;
}

// Folds only A to Z, independent of locale, and compares other bytes exactly. "CL" equals "Cl",
// which lets element symbols match whatever case the deposited list uses.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[k]) != lower(b[k])) return false;
    }
    return true;
}

// A run of atom indices from `first` up to but not including `first + count`.
struct Residue {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Callers loop with a 32-bit `a < first + count`, so the sum must fit in 32 bits. A run starting
// at 4294967290 with count 5 ends at 4294967295 and is kept; with count 10 the sum would wrap, so
// the residue is treated as having no atoms.
Residue residue_atoms(const core::ResidueTable& residues, std::size_t r) {
    const std::uint32_t first = residues.first_atom[r];
    const std::uint32_t count = residues.atom_count[r];
    if (std::uint64_t{first} + count > std::numeric_limits<std::uint32_t>::max()) return {first, 0};
    return {first, count};
}

// The group list and one group-type index per residue.
struct Groups {
    std::vector<schema::Group> list;
    std::vector<std::int32_t> type_of_residue;
};

// Builds one group per residue from its atoms, finds the metadata group with the same name and the
// same ordered atom names, and takes from it the fields the structure does not supply. Equal
// groups are then merged, so residues ALA, GLY, ALA give types 0, 1, 0 and a list of two when both
// ALA agree in every field. The bond lists of each group stay empty, because `build` writes every
// bond in the file-wide columns.
Result<Groups> build_groups(const core::StructureData& data, const model::MmtfMetadata& meta) {
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;
    // One component name can have several metadata groups with different atom lists, so each name
    // keeps all its positions, in metadata order.
    for (std::size_t k = 0; k < meta.groups.size(); ++k) by_name[meta.groups[k].group_name].push_back(k);
    // The key is the whole group. Two residues with the same names but different formal charges
    // therefore become two types.
    std::unordered_map<schema::Group, std::int32_t, schema::GroupHash> dedup;
    const auto& residues = data.topology.residues;
    // Residues past this cap get no type; `build` refuses a chain that refers to one.
    const std::size_t count = std::min<std::size_t>(residues.size(), std::size_t{1} << 32);
    Groups out;
    out.type_of_residue.assign(count, 0);
    // The reservation is capped at 65536 because distinct types are usually far fewer than
    // residues. The list can still grow beyond it.
    out.list.reserve(std::min<std::size_t>(count, 1 << 16));
    RowCursor cursor(data.chunks.span());
    std::vector<std::string_view> names;
    std::vector<core::Element> elements;
    for (std::size_t r = 0; r < count; ++r) {
        const Residue atoms = residue_atoms(residues, r);
        schema::Group group;
        names.clear();
        elements.clear();
        group.formal_charges.reserve(atoms.count);
        // Each residue's atoms are walked twice, first for charges and then for names and
        // elements, so a missing charge is reported before a missing name. An atom index without a
        // chunk counts as having no charge and is refused here.
        for (std::uint32_t a = atoms.first; a < atoms.first + atoms.count; ++a) {
            const auto [chunk, row] = cursor.at(a);
            const auto charge = chunk ? chunk->formal_charge(row) : std::nullopt;
            if (!charge || charge->second != core::Presence::Present) {
                return std::unexpected(refusal("MMTF requires a formal charge for every atom"));
            }
            group.formal_charges.push_back(charge->first);
        }
        group.atom_names.reserve(atoms.count);
        for (std::uint32_t a = atoms.first; a < atoms.first + atoms.count; ++a) {
            const auto [chunk, row] = cursor.at(a);
            const auto symbol = chunk ? chunk->atom_name(row) : std::nullopt;
            auto name = encoding::required_text(symbol ? data.symbols.resolve(*symbol) : std::nullopt, "atom name");
            if (!name) return std::unexpected(std::move(name.error()));
            group.atom_names.push_back(std::move(*name));
            // Pushed for every atom, known or not, so that `elements` stays index for index in
            // step with `atom_names` for the comparison further down.
            elements.push_back(chunk ? chunk->element(row).value_or(core::Element()) : core::Element());
        }
        auto component = encoding::required_text(data.symbols.resolve(residues.name[r]), "component name");
        if (!component) return std::unexpected(std::move(component.error()));
        const model::MmtfGroupMetadata* matched = nullptr;
        if (auto it = by_name.find(*component); it != by_name.end()) {
            // The first group with an identical atom name list wins. Order counts: N, CA, C does
            // not match CA, N, C. Charges play no part in the match, since they are taken from the
            // structure.
            for (std::size_t k : it->second) {
                if (meta.groups[k].atom_names == group.atom_names) {
                    matched = &meta.groups[k];
                    break;
                }
            }
        }
        if (!matched) return std::unexpected(refusal("MMTF group chemistry no longer matches the structure"));
        // When the metadata has no element list, the group's own list stays absent rather than
        // empty, a difference the schema keeps.
        if (matched->elements) {
            const auto& deposited = *matched->elements;
            // The size test must come first: it guarantees that `deposited[i]` exists for every
            // index the loop reaches.
            bool same = deposited.size() == atoms.count;
            for (std::size_t i = 0; same && i < elements.size(); ++i) {
                // An atom without a known element is not compared.
                if (elements[i].is_known()) same = equal_ignoring_case(elements[i].symbol(), deposited[i]);
            }
            if (!same) return std::unexpected(refusal("MMTF deposited elements no longer match the structure"));
            // The deposited spelling is copied, not the structure's symbols, so its letter case
            // and its entries for unknown atoms carry over unchanged.
            group.elements = deposited;
        }
        const bool too_wide = component->size() > 5 || std::any_of(group.atom_names.begin(), group.atom_names.end(),
                                                                   [](const std::string& n) { return n.size() > 5; });
        if (too_wide) return std::unexpected(refusal("MMTF atom and component names are limited to five bytes"));
        group.group_name = std::move(*component);
        group.single_letter_code = matched->single_letter_code;
        group.chem_comp_type = matched->chem_comp_type;
        // Tested before the cast below, so the largest index handed out is 2147483647 and the
        // conversion to a signed 32-bit value cannot wrap.
        if (out.list.size() >= (std::size_t{1} << 31)) {
            return std::unexpected(refusal("MMTF count exceeds signed 32-bit range", "group type"));
        }
        // The candidate index is the list's present size, which is the slot a new group takes in
        // the next step. The map copies `group` as its key, so the original is still intact to be
        // moved into the list; for a repeated group the earlier index in `it->second` is used.
        auto [it, inserted] = dedup.try_emplace(group, static_cast<std::int32_t>(out.list.size()));
        if (inserted) out.list.push_back(std::move(group));
        out.type_of_residue[r] = it->second;
    }
    return out;
}

// The per-atom values of the shared topology, written once per model.
struct AtomValues {
    // These columns are filled through `push`, which can refuse a value; the message given with
    // each push is about a column that mixes present and absent values.
    OptionalColumn<float> b_factors, occupancies;
    OptionalColumn<std::int32_t> ids;
    std::vector<std::uint8_t> alt_locs;
};

// Reads atoms 0 to `atoms - 1` in order, so each position in the columns is the atom's topology
// index. `build` calls it once, for the first model, and reuses the result for the others.
Result<void> push_atom_values(const core::StructureData& data, std::uint32_t atoms, AtomValues& v) {
    RowCursor cursor(data.chunks.span());
    // Only a value marked `Present` counts; one with any other presence state is handled like a
    // missing one.
    auto present = [](std::optional<std::pair<float, core::Presence>> value) -> std::optional<float> {
        if (value && value->second == core::Presence::Present) return value->first;
        return std::nullopt;
    };
    for (std::uint32_t a = 0; a < atoms; ++a) {
        const auto [chunk, row] = cursor.at(a);
        if (auto ok = v.b_factors.push(chunk ? present(chunk->b_factor(row)) : std::nullopt,
                                       "MMTF cannot represent partially absent B factors");
            !ok) {
            return ok;
        }
        if (auto ok = v.occupancies.push(chunk ? present(chunk->occupancy(row)) : std::nullopt,
                                         "MMTF cannot represent partially absent occupancies");
            !ok) {
            return ok;
        }
        std::optional<std::int32_t> id;
        // A serial of 0 stands for none: a present MMTF identifier is never 0.
        if (const auto site = chunk ? chunk->atom_site_id(row) : std::nullopt; site && *site != 0) {
            // 2147483647 still passes, while 2147483648 would turn negative in the cast below.
            if (*site >= (std::uint32_t{1} << 31))
                return std::unexpected(refusal("MMTF atom IDs are signed 32-bit integers"));
            id = static_cast<std::int32_t>(*site);
        }
        if (auto ok = v.ids.push(id, "MMTF cannot represent partially absent atom identifiers"); !ok) return ok;
        // `alt` stays empty when the atom has no chunk, no alternate id or no label, and
        // `one_byte` then stores 0 for it.
        std::optional<std::string_view> alt;
        if (chunk) {
            if (const auto alt_id = chunk->alt_id(row); alt_id && alt_id->label()) {
                alt = data.symbols.resolve(*alt_id->label());
            }
        }
        auto byte = one_byte(alt, "alternate location");
        if (!byte) return std::unexpected(std::move(byte.error()));
        v.alt_locs.push_back(*byte);
    }
    return {};
}

// Bond order and resonance of a bond-order code.
std::pair<std::int32_t, std::int32_t> bond_values(core::BondOrder order) {
    switch (order) {
        case core::BondOrder::Single: return {1, 0};
        case core::BondOrder::Double: return {2, 0};
        case core::BondOrder::Triple: return {3, 0};
        case core::BondOrder::Quadruple: return {4, 0};
        // Aromatic shares order 1 with a single bond; only the resonance value of 1 tells them
        // apart.
        case core::BondOrder::Aromatic: return {1, 1};
        // Gives the same pair as a single bond, so the distinction of a polymer link is not
        // carried into the bond columns.
        case core::BondOrder::PolymerLink: return {1, 0};
        case core::BondOrder::Unknown: break;
    }
    // Reached for `Unknown`, which breaks out of the switch: -1 in both columns marks that neither
    // value is known.
    return {-1, -1};
}

}  // namespace

// Fills the flat lists model by model, then encodes them into a `schema::File`. It repeats one
// topology for every model, which is why `write_mmtf` turns ragged structures away before calling
// it.
Result<schema::File> build(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    const auto meta = data.extensions.get<model::MmtfMetadata>();
    if (!meta) {
        // Not a format's limit but a structure from elsewhere: say which
        // structures MMTF is written for.
        return std::unexpected(refusal("MMTF chemistry metadata is absent")
                                   .with_context(core::kRemedyLabel,
                                                 "write MMTF only for a structure read from MMTF, whose group "
                                                 "chemistry it keeps; write mmCIF or BinaryCIF for any other"));
    }
    const auto& store = data.coordinates;
    // A store that does not keep coordinates per model counts as exactly one model.
    const std::uint64_t models = store.is_per_model() ? store.blocks().size() : 1;
    const std::uint32_t atoms = data.atom_count();
    std::uint64_t capacity;
    if (__builtin_mul_overflow(std::uint64_t{atoms}, models, &capacity)) {
        return std::unexpected(refusal("MMTF atom capacity overflows"));
    }
    const auto& residues = data.topology.residues;
    const auto& chains = data.topology.chains;
    // Reserve what a faithful structure needs, never more than the atoms held.
    const std::size_t atom_rows = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, std::uint64_t{1} << 32));

    // Must run before the model loop, which looks up each residue's type here. The types do not
    // depend on the model, so one pass serves all of them.
    auto groups = build_groups(data, *meta);
    if (!groups) return std::unexpected(std::move(groups.error()));

    std::vector<float> xs, ys, zs;
    xs.reserve(atom_rows);
    ys.reserve(atom_rows);
    zs.reserve(atom_rows);
    std::vector<std::int32_t> group_ids, group_types, sequence_indices, groups_per_chain;
    std::vector<std::uint8_t> ins_codes;
    std::vector<std::string> chain_labels;
    OptionalColumn<std::string> chain_names;
    // `values` holds a single pass over the topology's atoms. The lists declared after it gather
    // the output of all models and are what gets encoded.
    AtomValues values;
    std::vector<std::uint8_t> alt_locs;
    OptionalColumn<float> b_factors, occupancies;
    OptionalColumn<std::int32_t> ids;
    const std::size_t chain_count = std::min<std::size_t>(chains.size(), std::size_t{1} << 32);
    for (std::uint64_t m = 0; m < models; ++m) {
        // Chains are listed again for each model: chains A and B in two models give A, B, A, B,
        // with matching entries in `groups_per_chain`.
        for (std::size_t c = 0; c < chain_count; ++c) {
            auto label = encoding::required_text(data.symbols.resolve(chains.label[c]), "chain label");
            if (!label) return std::unexpected(std::move(label.error()));
            chain_labels.push_back(std::move(*label));
            const auto auth = data.symbols.resolve(chains.auth_label[c]);
            if (auto ok = chain_names.push(auth ? std::optional<std::string>(*auth) : std::nullopt,
                                           "MMTF cannot represent partially absent author chain names");
                !ok) {
                return std::unexpected(std::move(ok.error()));
            }
            const std::uint32_t first = chains.first_residue[c];
            const std::uint32_t count = chains.residue_count[c];
            auto per_chain = encoding::i32_of(count, "groups per chain");
            if (!per_chain) return std::unexpected(std::move(per_chain.error()));
            groups_per_chain.push_back(*per_chain);
            // The index is 64 bits wide so that `first + count` cannot wrap; a chain that runs
            // past the residue table is refused inside the loop.
            for (std::uint64_t r = first; r < std::uint64_t{first} + count; ++r) {
                if (r >= residues.size()) return std::unexpected(refusal("MMTF group type is missing for a residue"));
                const std::int32_t auth_number = residues.auth_number[r];
                if (auth_number == core::NO_SEQUENCE_NUMBER) {
                    return std::unexpected(refusal("MMTF requires an author residue sequence identifier"));
                }
                group_ids.push_back(auth_number);
                if (r >= groups->type_of_residue.size()) {
                    return std::unexpected(refusal("MMTF group type is missing for a residue"));
                }
                group_types.push_back(groups->type_of_residue[r]);
                auto ins = one_byte(data.symbols.resolve(residues.insertion_code[r]), "insertion code");
                if (!ins) return std::unexpected(std::move(ins.error()));
                ins_codes.push_back(*ins);
                const std::int32_t number = residues.number[r];
                // Residue numbers count from 1 in the structure and sequence indices from 0 in the
                // file, so number 1 becomes 0. A residue without a number gets -1.
                sequence_indices.push_back(number == core::NO_SEQUENCE_NUMBER ? -1 : number - 1);
            }
        }
        // Guards the cast below. `m` rises by one each time, so testing for the first value that
        // does not fit is enough.
        if (m == (std::uint64_t{1} << 32)) return std::unexpected(refusal("MMTF model index exceeds u32"));
        const auto positions = structure.model_positions(static_cast<std::uint32_t>(m));
        if (!positions) return std::unexpected(refusal("MMTF requires a dense coordinate frame"));
        // Coordinates of all models are joined with no separator, so atom `a` of model `m` is
        // found at `m * atoms + a` only if each model adds exactly `atoms` entries. The bond
        // offsets below rely on this.
        if (positions->size() != atoms)
            return std::unexpected(refusal("MMTF frame length differs from the shared topology"));
        for (const core::Vec3f& p : *positions) {
            xs.push_back(p[0]);
            ys.push_back(p[1]);
            zs.push_back(p[2]);
        }
        // The topology's values are the same for every model, so they are read on the first pass
        // only; later passes copy from `values`.
        if (m == 0) {
            if (auto ok = push_atom_values(data, atoms, values); !ok) return std::unexpected(std::move(ok.error()));
        }
        // Every model repeats the topology's per-atom values, but for the
        // occupancies and B-factors a model keeps of its own.
        alt_locs.insert(alt_locs.end(), values.alt_locs.begin(), values.alt_locs.end());
        const core::ModelAtomValues* own = store.model_values(static_cast<std::uint32_t>(m));
        // Adds one model's share to a file-wide column. A non-empty span of the model's own values
        // takes the place of the shared ones, with NaN read as absent; otherwise the shared column
        // is pushed again. When there is neither, a single empty push stands for the whole model,
        // with `mixed` as the refusal text because other models may have had values.
        const auto repeat = [](OptionalColumn<float>& column, const OptionalColumn<float>& first,
                               std::span<const float> own_values, std::string_view mixed) -> Result<void> {
            if (!own_values.empty()) {
                for (const float x : own_values) {
                    if (auto ok = column.push(std::isnan(x) ? std::nullopt : std::optional(x), mixed); !ok) return ok;
                }
            } else if (const auto* v = first.values()) {
                for (float x : *v) (void)column.push(x, "");
            } else if (auto ok = column.push(std::nullopt, mixed); !ok) {
                return ok;
            }
            return {};
        };
        if (auto ok = repeat(b_factors, values.b_factors, own ? own->b_factor.span() : std::span<const float>(),
                             "MMTF cannot represent partially absent B factors");
            !ok)
            return std::unexpected(std::move(ok.error()));
        if (auto ok = repeat(occupancies, values.occupancies, own ? own->occupancy.span() : std::span<const float>(),
                             "MMTF cannot represent partially absent occupancies");
            !ok)
            return std::unexpected(std::move(ok.error()));
        if (const auto* v = values.ids.values())
            for (std::int32_t x : *v) (void)ids.push(x, "");
        else (void)ids.push(std::nullopt, "");
    }

    // Every bond is written once per model, its endpoints shifted to that model's block of atoms.
    // With 100 atoms, a bond between atoms 3 and 7 is written as 3, 7 for the first model and 103,
    // 107 for the second. `bond_atoms` gets two entries per bond, the other two lists one each,
    // and all three must stay in the same order.
    std::vector<std::int32_t> bond_atoms, bond_orders, bond_resonances;
    for (std::uint64_t m = 0; m < models; ++m) {
        std::uint64_t offset;
        if (__builtin_mul_overflow(m, std::uint64_t{atoms}, &offset)) {
            return std::unexpected(refusal("MMTF bond offset overflows"));
        }
        for (std::size_t k = 0; k < data.bonds.size(); ++k) {
            const core::BondRecord bond = data.bonds.row(k);
            for (const core::AtomIndex end : {bond.atom_a, bond.atom_b}) {
                std::uint64_t at;
                if (__builtin_add_overflow(std::uint64_t{end.value()}, offset, &at)) {
                    return std::unexpected(refusal("MMTF bond endpoint overflows"));
                }
                // The sum is computed in 64 bits and narrowed only here, so an endpoint too large
                // for the file's signed 32-bit integers is refused rather than wrapped.
                auto value = encoding::i32_of(at, "bond endpoint");
                if (!value) return std::unexpected(std::move(value.error()));
                bond_atoms.push_back(*value);
            }
            const auto [order, resonance] = bond_values(bond.order);
            bond_orders.push_back(order);
            bond_resonances.push_back(resonance);
        }
    }

    schema::File f;
    f.mmtf_version = "1.0.0";
    f.mmtf_producer = "korvalin 0.1.2";
    f.structure_id = data.metadata.id;
    f.title = data.metadata.title;
    f.unit_cell = encoding::encoded_cell(data);
    f.space_group = meta->space_group;
    // The entry's assemblies, while every chain they place is still there.
    const bool placed = std::ranges::all_of(meta->assemblies, [&](const schema::BioAssembly& assembly) {
        // It is all or nothing: with three chains the valid indices are 0 to 2, and a single index
        // of 3 in any transform leaves out the whole assembly list. The write itself goes on
        // without it.
        return std::ranges::all_of(assembly.transforms, [&](const schema::AssemblyTransform& t) {
            return std::ranges::all_of(
                t.chain_indices, [&](std::int32_t c) { return c >= 0 && static_cast<std::size_t>(c) < chains.size(); });
        });
    });
    if (!meta->assemblies.empty() && placed) f.bio_assemblies = meta->assemblies;
    f.experimental_methods = encoding::experimental_methods(data);
    f.resolution = data.metadata.resolution;
    // Counted from `bond_orders`, which has one entry per bond, and not from `bond_atoms`, which
    // has two. The total covers all models.
    auto num_bonds = encoding::i32_of(bond_orders.size(), "bond count");
    if (!num_bonds) return std::unexpected(std::move(num_bonds.error()));
    f.num_bonds = *num_bonds;
    auto bond_columns = encoding::encode_bond_columns(bond_atoms, bond_orders, bond_resonances);
    if (!bond_columns) return std::unexpected(std::move(bond_columns.error()));
    f.bond_atom_list = std::move(bond_columns->atoms);
    f.bond_order_list = std::move(bond_columns->orders);
    f.bond_resonance_list = std::move(bond_columns->resonances);
    // These are totals over all models, taken from the filled lists: 100 atoms in two models give
    // an atom count of 200. The labels name the count in a refusal.
    const std::pair<std::uint64_t, std::string_view> counts[] = {{xs.size(), "atom count"},
                                                                 {group_ids.size(), "group count"},
                                                                 {chain_labels.size(), "chain count"},
                                                                 {models, "model count"}};
    // Paired with `counts` by position, so both arrays must keep the same order and length.
    std::int32_t* slots[] = {&f.num_atoms, &f.num_groups, &f.num_chains, &f.num_models};
    for (std::size_t k = 0; k < 4; ++k) {
        auto value = encoding::i32_of(counts[k].first, counts[k].second);
        if (!value) return std::unexpected(std::move(value.error()));
        *slots[k] = *value;
    }
    f.group_list = std::move(groups->list);

    // The metadata records which optional fields apply. That record is consulted together with the
    // gathered values, so a column's presence in the output is not decided by the values alone.
    auto has = [&](MmtfOptionalField field) { return meta->has(field); };
    // Moves an encoded column into its field, plain or optional, or hands back the encoder's
    // error. This reduces the different result types to one `Result<void>`, so every column can go
    // through the same `ok`.
    auto assign = [](auto& slot, auto&& result) -> Result<void> {
        if (!result) return std::unexpected(std::move(result.error()));
        slot = std::move(*result);
        return {};
    };
    Result<void> ok;
    if (!(ok = assign(f.x_coord_list, codec::encode_f32(xs)))) return std::unexpected(ok.error());
    if (!(ok = assign(f.y_coord_list, codec::encode_f32(ys)))) return std::unexpected(ok.error());
    if (!(ok = assign(f.z_coord_list, codec::encode_f32(zs)))) return std::unexpected(ok.error());
    if (!(ok =
              assign(f.b_factor_list, encoding::encode_optional_f32(
                                          b_factors.values(), has(MmtfOptionalField::BFactorList), "B-factor list")))) {
        return std::unexpected(ok.error());
    }
    if (!(ok = assign(f.atom_id_list,
                      encoding::encode_optional_i32(ids.values(), has(MmtfOptionalField::AtomIdList))))) {
        return std::unexpected(ok.error());
    }
    if (!(ok = assign(f.alt_loc_list, encoding::chars_with_presence(alt_locs, has(MmtfOptionalField::AltLocList),
                                                                    "alternate-location list")))) {
        return std::unexpected(ok.error());
    }
    if (!(ok = assign(f.occupancy_list,
                      encoding::encode_optional_f32(occupancies.values(), has(MmtfOptionalField::OccupancyList),
                                                    "occupancy list")))) {
        return std::unexpected(ok.error());
    }
    if (!(ok = assign(f.group_id_list, codec::encode_i32(group_ids)))) return std::unexpected(ok.error());
    if (!(ok = assign(f.group_type_list, codec::encode_i32(group_types)))) return std::unexpected(ok.error());
    if (!(ok = assign(f.ins_code_list, encoding::chars_with_presence(ins_codes, has(MmtfOptionalField::InsCodeList),
                                                                     "insertion-code list")))) {
        return std::unexpected(ok.error());
    }
    // The indices are gathered for every structure but written only when the metadata lists the
    // field; otherwise it stays absent.
    if (has(MmtfOptionalField::SequenceIndexList)) {
        if (!(ok = assign(f.sequence_index_list, codec::encode_i32(sequence_indices))))
            return std::unexpected(ok.error());
    }
    if (!(ok = assign(f.chain_id_list, codec::encode_strings(chain_labels)))) return std::unexpected(ok.error());
    // There are three outcomes: an error, an empty value when the column is to be left out, and
    // the names themselves, reached through the second dereference.
    auto names = encoding::required_presence(chain_names.values(), has(MmtfOptionalField::ChainNameList));
    if (!names) return std::unexpected(std::move(names.error()));
    if (*names && !(ok = assign(f.chain_name_list, codec::encode_strings(**names)))) return std::unexpected(ok.error());
    f.groups_per_chain = std::move(groups_per_chain);
    auto per_model = encoding::i32_of(chain_count, "chains per model");
    if (!per_model) return std::unexpected(std::move(per_model.error()));
    // The topology is shared, so each model has the same number of chains and the list is one
    // value repeated `models` times.
    f.chains_per_model.assign(models, *per_model);

    if (has(MmtfOptionalField::EntityList)) {
        // Collects, for each entity, its chain positions in the list that spans all models,
        // computed as `m * chain_count + c`. With three chains in two models, an entity that owns
        // chains 0 and 2 gets 0, 2, 3, 5; the loop order makes each list ascending.
        std::map<std::uint32_t, std::vector<std::int32_t>> chains_of;
        const auto& entities = data.topology.entities;
        for (std::uint64_t m = 0; m < models; ++m) {
            for (std::size_t c = 0; c < chain_count; ++c) {
                const std::uint32_t entity = chains.entity[c];
                if (entity >= entities.size()) return std::unexpected(refusal("chain has no entity"));
                std::uint64_t index;
                if (__builtin_mul_overflow(m, std::uint64_t{chain_count}, &index) ||
                    __builtin_add_overflow(index, std::uint64_t{c}, &index)) {
                    return std::unexpected(refusal("MMTF entity chain index overflows"));
                }
                auto value = encoding::i32_of(index, "entity chain index");
                if (!value) return std::unexpected(std::move(value.error()));
                chains_of[entity].push_back(*value);
            }
        }
        std::vector<schema::Entity> list;
        const std::size_t entity_count = std::min<std::size_t>(entities.size(), std::size_t{1} << 32);
        for (std::size_t k = 0; k < entity_count; ++k) {
            // Structure entities and metadata entities are matched by position, so the metadata
            // must have at least as many entries as the structure.
            if (k >= meta->entities.size()) return std::unexpected(refusal("MMTF entity metadata is incomplete"));
            auto it = chains_of.find(static_cast<std::uint32_t>(k));
            // An entity appears in the map only if some chain refers to it, so a missing key means
            // an entity with no chains, which is refused rather than written with an empty list.
            if (it == chains_of.end()) return std::unexpected(refusal("MMTF entity is not instantiated by any chain"));
            const model::MmtfEntityMetadata& e = meta->entities[k];
            // The chain list is moved out before its map entry is erased; after the erase `it` is
            // no longer valid.
            list.push_back({std::move(it->second), e.description, e.type, e.sequence});
            chains_of.erase(it);
        }
        f.entity_list = std::move(list);
    }
    return f;
}

// The whole map is built before anything goes to `out`, so a refusal from `build` leaves the
// writer untouched. A failure during `serialize` can come after some bytes have already been
// written.
std::expected<void, Diagnostic> write_mmtf(const core::Structure& structure, core::ByteWriter& out) {
    if (structure->coordinates.is_ragged()) {
        return std::unexpected(refusal("MMTF writer requires shared topology across models"));
    }
    auto file = build(structure);
    if (!file) return std::unexpected(std::move(file.error()));
    // The serializer reports plain text, so it is wrapped in a diagnostic here and kept under the
    // "encoder" label.
    if (auto written = schema::serialize(*file, out); !written) {
        return std::unexpected(Diagnostic(core::Code::error(7901))
                                   .with_message("MMTF MessagePack could not be encoded")
                                   .with_context("encoder", written.error()));
    }
    return {};
}

}  // namespace korvalin::pdb::mmtf::writer
