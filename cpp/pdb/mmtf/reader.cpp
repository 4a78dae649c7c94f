/*
 * Turns the bytes of an MMTF file into a core structure. read_mmtf_bytes deserializes the
 * MessagePack map, and lower() then checks the version and the declared counts, decodes the packed
 * columns, splits the file into one ModelRange per model and builds the models from those ranges.
 * The order matters: later steps index and cast without further tests because earlier ones have
 * proved the counts positive and the column lengths equal to them. Decoded holds the unpacked
 * columns and Shared the interned symbols, and both are reused for every model. Failures travel as
 * Diagnostic values in std::expected, so each step returns at the first one.
 */
#include "pdb/mmtf/reader.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <utility>

#include "core/element/element.hpp"
#include "core/io/limits.hpp"
#include "core/topology/entity_table.hpp"
#include "pdb/mmtf/codec.hpp"
#include "pdb/mmtf/model.hpp"

namespace korvalin::pdb::mmtf::reader {

namespace {

using core::Code;
using core::Diagnostic;
using model::MmtfOptionalField;
using validation::schema_error;

// One shared diagnostic for each signed count or index that must not be below zero; callers test
// the sign before casting to an unsigned type, where -1 would become a huge number.
Diagnostic negative() { return schema_error("MMTF count or index is negative"); }

// The major part of the version, up to the first full stop, must be 0 or 1.
bool supported_version(std::string_view version) {
    // find() gives npos when there is no full stop, and min() turns that into the whole length, so
    // "1" is read like "1.0".
    std::string_view major = version.substr(0, std::min(version.find('.'), version.size()));
    // from_chars does not accept a leading plus sign, so it is removed here: "+1.0" passes. A lone
    // "+" leaves nothing and is refused by the next test.
    if (!major.empty() && major.front() == '+') major.remove_prefix(1);
    if (major.empty()) return false;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), value);
    // Requiring the parse to end at the end of the text refuses "1x.0", which would otherwise
    // count as 1. A number too large for 32 bits is reported through ec.
    if (ec != std::errc() || end != major.data() + major.size()) return false;
    return value <= 1;
}

// Accepts counts from 1 to limit. The sign is tested first, since the cast to unsigned would turn
// a negative count into one over the limit and give the wrong diagnostic. Code after this check
// may cast the four declared counts to unsigned types freely.
std::expected<void, Diagnostic> check_count(std::int32_t count, std::string_view field, std::uint64_t limit) {
    if (count < 0) return std::unexpected(negative());
    if (static_cast<std::uint64_t>(count) > limit) {
        return std::unexpected(Diagnostic(Code::error(1901))
                                   .with_context("limit", "MMTF rows")
                                   .with_context("value", std::to_string(count)));
    }
    if (count == 0) {
        return std::unexpected(schema_error("required MMTF count is zero").with_context("field", field));
    }
    return {};
}

// Copies out of the file rather than moving, because lower() still needs the same lists to build
// the structure. For the optional columns only their presence is recorded, which is known before
// any of them is decoded.
model::MmtfMetadata capture_metadata(const schema::File& f) {
    model::MmtfMetadata meta;
    meta.space_group = f.space_group;
    if (f.bio_assemblies) meta.assemblies = *f.bio_assemblies;
    meta.groups.reserve(f.group_list.size());
    for (const schema::Group& g : f.group_list) {
        meta.groups.push_back({g.atom_names, g.elements, g.group_name, g.single_letter_code, g.chem_comp_type});
    }
    if (f.entity_list) {
        for (const schema::Entity& e : *f.entity_list) meta.entities.push_back({e.description, e.type, e.sequence});
    }
    // Presence means that the key held a value in the file, whatever its content: an empty entity
    // list is still marked.
    auto mark = [&](bool present, MmtfOptionalField field) {
        if (present) meta.optional_fields.insert(field);
    };
    mark(f.b_factor_list.has_value(), MmtfOptionalField::BFactorList);
    mark(f.occupancy_list.has_value(), MmtfOptionalField::OccupancyList);
    mark(f.atom_id_list.has_value(), MmtfOptionalField::AtomIdList);
    mark(f.alt_loc_list.has_value(), MmtfOptionalField::AltLocList);
    mark(f.ins_code_list.has_value(), MmtfOptionalField::InsCodeList);
    mark(f.sequence_index_list.has_value(), MmtfOptionalField::SequenceIndexList);
    mark(f.chain_name_list.has_value(), MmtfOptionalField::ChainNameList);
    mark(f.entity_list.has_value(), MmtfOptionalField::EntityList);
    return meta;
}

// Runs one decoder and moves its result into `out`; on failure `out` keeps what it had and the
// error goes to the caller.
template <typename T, typename Decode>
std::expected<void, Diagnostic> decode_into(const schema::Bytes& field, T& out, Decode decode) {
    auto decoded = decode(field);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out = std::move(*decoded);
    return {};
}

// An absent field is a success that leaves `out` without a value, so later code can tell a missing
// column from an empty one.
template <typename T, typename Decode>
std::expected<void, Diagnostic> decode_optional(const std::optional<schema::Bytes>& field, std::optional<T>& out,
                                                Decode decode) {
    if (!field) return {};
    return decode_into(*field, out, decode);
}

std::expected<void, Diagnostic> decode_columns(Decoded& d) {
    // Unpacks the columns in a fixed order and stops at the first failure. Relies on check_count
    // having run, since the declared counts are cast to unsigned and used as caps.
    const schema::File& f = d.file;
    // Run-length columns may claim no more values than their declared count
    // (bonds: sixteen endpoints per atom), so a short field cannot expand
    // into memory the file never described.
    const auto atoms = static_cast<std::uint64_t>(f.num_atoms);
    const auto groups = static_cast<std::uint64_t>(f.num_groups);
    auto f32 = [](std::uint64_t cap) { return [cap](const schema::Bytes& b) { return codec::decode_f32(b, cap); }; };
    auto i32 = [](std::uint64_t cap) { return [cap](const schema::Bytes& b) { return codec::decode_i32(b, cap); }; };
    auto chars = [](std::uint64_t cap) {
        return [cap](const schema::Bytes& b) { return codec::decode_chars(b, cap); };
    };
    auto strings = [](const schema::Bytes& b) { return codec::decode_strings(b); };
    std::expected<void, Diagnostic> r;
    if (!(r = decode_into(f.x_coord_list, d.x, f32(atoms)))) return r;
    if (!(r = decode_into(f.y_coord_list, d.y, f32(atoms)))) return r;
    if (!(r = decode_into(f.z_coord_list, d.z, f32(atoms)))) return r;
    if (!(r = decode_optional(f.b_factor_list, d.b_factors, f32(atoms)))) return r;
    if (!(r = decode_optional(f.occupancy_list, d.occupancies, f32(atoms)))) return r;
    if (!(r = decode_optional(f.atom_id_list, d.atom_ids, i32(atoms)))) return r;
    if (!(r = decode_optional(f.alt_loc_list, d.alt_locs, chars(atoms)))) return r;
    if (!(r = decode_into(f.group_id_list, d.group_ids, i32(groups)))) return r;
    if (!(r = decode_into(f.group_type_list, d.group_types, i32(groups)))) return r;
    if (!(r = decode_optional(f.ins_code_list, d.ins_codes, chars(groups)))) return r;
    if (!(r = decode_optional(f.sequence_index_list, d.sequence_indices, i32(groups)))) return r;
    if (!(r = decode_into(f.chain_id_list, d.chain_ids, strings))) return r;
    if (!(r = decode_optional(f.chain_name_list, d.chain_names, strings))) return r;
    // Each bond takes two endpoints but one order and one resonance, hence the halved cap below:
    // 100 atoms allow 1600 endpoints and 800 orders. The product cannot overflow, as a 32-bit
    // count times 16 fits easily in 64 bits. An absent bond field leaves its column as it was.
    const std::uint64_t endpoints = 16 * atoms;
    if (f.bond_atom_list && !(r = decode_into(*f.bond_atom_list, d.bond_atoms, i32(endpoints)))) return r;
    if (f.bond_order_list && !(r = decode_into(*f.bond_order_list, d.bond_orders, i32(endpoints / 2)))) return r;
    if (f.bond_resonance_list && !(r = decode_into(*f.bond_resonance_list, d.bond_resonances, i32(endpoints / 2)))) {
        return r;
    }
    return {};
}

// The cap used in decoding is only an upper bound, so a column may still be too short; this
// demands equality for the columns in the table. lower() runs it before model_ranges and before
// anything indexes the columns by atom, group or chain. Optional columns are not in the table.
std::expected<void, Diagnostic> check_lengths(const Decoded& d) {
    const schema::File& f = d.file;
    const std::pair<std::string_view, std::pair<std::size_t, std::int32_t>> rows[] = {
        {"xCoordList", {d.x.size(), f.num_atoms}},
        {"yCoordList", {d.y.size(), f.num_atoms}},
        {"zCoordList", {d.z.size(), f.num_atoms}},
        {"groupIdList", {d.group_ids.size(), f.num_groups}},
        {"groupTypeList", {d.group_types.size(), f.num_groups}},
        {"chainIdList", {d.chain_ids.size(), f.num_chains}},
        {"groupsPerChain", {f.groups_per_chain.size(), f.num_chains}},
    };
    for (const auto& [key, lengths] : rows) {
        const auto [actual, expected] = lengths;
        if (actual != static_cast<std::size_t>(expected)) {
            return std::unexpected(schema_error("MMTF field length disagrees with declared count")
                                       .with_context("field", key)
                                       .with_context("expected", std::to_string(expected))
                                       .with_context("actual", std::to_string(actual)));
        }
    }
    return {};
}

// Walks the hierarchy once, with running totals of chains, groups and atoms that become the start
// of the next model. With chainsPerModel {2, 1} and groupsPerChain {3, 1, 4}, model 0 gets chains
// 0 to 1 and groups 0 to 3, and model 1 gets chain 2 and groups 4 to 7. Atoms are not listed per
// group in the file, so their number is the sum of the atom names in each group's template. The
// ranges are contiguous and ascending, which local_bond_endpoints needs for its search.
std::expected<std::vector<ModelRange>, Diagnostic> model_ranges(const Decoded& d) {
    const schema::File& f = d.file;
    std::vector<ModelRange> ranges;
    ranges.reserve(f.chains_per_model.size());
    std::uint64_t chain = 0, group = 0, atom = 0;
    for (std::int32_t c : f.chains_per_model) {
        if (c < 0) return std::unexpected(negative());
        ModelRange range;
        range.first_chain = chain;
        range.chain_count = static_cast<std::uint64_t>(c);
        std::uint64_t chain_end;
        if (__builtin_add_overflow(chain, range.chain_count, &chain_end)) {
            return std::unexpected(schema_error("MMTF chain range overflows"));
        }
        // Must come before the loop below, which reads groups_per_chain up to chain_end.
        if (chain_end > f.groups_per_chain.size()) {
            return std::unexpected(schema_error("chainsPerModel exceeds groupsPerChain"));
        }
        std::uint64_t groups = 0;
        for (std::uint64_t k = chain; k < chain_end; ++k) {
            const std::int32_t g = f.groups_per_chain[k];
            if (g < 0) return std::unexpected(negative());
            if (__builtin_add_overflow(groups, static_cast<std::uint64_t>(g), &groups)) {
                return std::unexpected(schema_error("MMTF group count overflows"));
            }
        }
        range.first_group = group;
        range.group_count = groups;
        std::uint64_t group_end;
        if (__builtin_add_overflow(group, groups, &group_end)) {
            return std::unexpected(schema_error("MMTF group range overflows"));
        }
        std::uint64_t atoms = 0;
        for (std::uint64_t g = group; g < group_end; ++g) {
            // groupsPerChain may claim more groups than the file has; the walk then stops at the
            // end of the column instead of running through the claimed number.
            if (g >= d.group_types.size()) return std::unexpected(schema_error("group type missing"));
            const std::int32_t type = d.group_types[g];
            if (type < 0) return std::unexpected(negative());
            // The type is an index into group_list, so it must be checked before the template is
            // read here. Code that runs later can use the same index for these groups.
            if (static_cast<std::size_t>(type) >= f.group_list.size()) {
                return std::unexpected(schema_error("group type index is out of bounds"));
            }
            if (__builtin_add_overflow(atoms, f.group_list[type].atom_names.size(), &atoms)) {
                return std::unexpected(schema_error("MMTF atom count overflows"));
            }
        }
        range.first_atom = atom;
        range.atom_count = atoms;
        ranges.push_back(range);
        chain = chain_end;
        group = group_end;
        atom += atoms;  // bounded: compared with numAtoms below, after each model
        if (atom > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(schema_error("MMTF atom count overflows"));
        }
    }
    // Equality in all three totals means that the ranges cover the file exactly, with no chain,
    // group or atom left outside a model. It also refuses an empty chainsPerModel, since the
    // declared counts are above zero.
    if (chain != static_cast<std::uint64_t>(f.num_chains) || group != static_cast<std::uint64_t>(f.num_groups) ||
        atom != static_cast<std::uint64_t>(f.num_atoms)) {
        return std::unexpected(schema_error("MMTF hierarchy counts do not sum to declared totals"));
    }
    return ranges;
}

// Places the file-wide bonds in the retained models, in two passes.
std::expected<std::vector<std::vector<bonds::GlobalBond>>, Diagnostic> place_bonds(Decoded& d,
                                                                                   std::span<const ModelRange> ranges) {
    // One list per retained model, so out[m] belongs to ranges[m] even when that model has no
    // bonds.
    std::vector<std::vector<bonds::GlobalBond>> out(ranges.size());
    if (d.bond_atoms.size() % 2 != 0) return std::unexpected(schema_error("global bond endpoint list has odd length"));
    const std::size_t pairs = d.bond_atoms.size() / 2;
    std::vector<std::uint32_t> counts(ranges.size(), 0);
    // An empty entry marks a bond that is dropped, because an endpoint lies outside the retained
    // ranges or the two ends are in different models.
    std::vector<std::optional<Placed>> placed(pairs);
    for (std::size_t k = 0; k < pairs; ++k) {
        // Two layers come back: an error stops the read, while a success without a value means
        // only that this bond has no place. The first pass counts the placed bonds per model so
        // that each list can be reserved once at its exact size.
        auto p = local_bond_endpoints(d.bond_atoms[2 * k], d.bond_atoms[2 * k + 1], ranges);
        if (!p) return std::unexpected(std::move(p.error()));
        placed[k] = *p;
        if (*p) ++counts[(*p)->model];
    }
    for (std::size_t m = 0; m < ranges.size(); ++m) out[m].reserve(counts[m]);
    for (std::size_t k = 0; k < pairs; ++k) {
        if (!placed[k]) continue;
        // k is still the bond's position in the file, which is what the order and resonance
        // columns are indexed by; dropped bonds must not shift it. Within a model the bonds keep
        // their file order.
        out[placed[k]->model].push_back({placed[k]->a, placed[k]->b, order_code(d.bond_orders, d.bond_resonances, k)});
    }
    // The columns are empty from here on, so order_code has to be called before this point and
    // later steps must use the returned lists.
    d.bond_atoms = {};
    d.bond_orders = {};
    d.bond_resonances = {};
    return out;
}

// "macrolide" is mapped here, ahead of the shared word table. A word that the table gives as
// Unknown is an error, not an entity of unknown kind; Unknown is used only when the file has no
// entity list.
std::expected<core::EntityKind, Diagnostic> entity_kind(std::string_view type) {
    if (type == "macrolide") return core::EntityKind::NonPolymer;
    if (const core::EntityKind kind = core::entity_kind_from_word(type); kind != core::EntityKind::Unknown) return kind;
    return std::unexpected(
        Diagnostic(Code::error(2003)).with_message("unsupported MMTF entity type").with_context("entity_type", type));
}

// Fills the entity table and returns, for each chain index of the whole file, the row of its
// entity. Entities are numbered from 1 in list order, so the first gets the identifier "1".
std::expected<std::vector<std::uint32_t>, Diagnostic> build_entities(const schema::File& f,
                                                                     core::StructureData& payload) {
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    if (!f.entity_list) {
        // The list is optional: without it every chain belongs to one entity
        // of unknown kind, as the chains of a PDB file do.
        auto id = validation::intern(payload, "1");
        if (!id) return std::unexpected(std::move(id.error()));
        auto row = payload.topology.entities.push_with_optional_id(*id, core::EntityKind::Unknown, core::NO_SYMBOL, {});
        if (!row) {
            return std::unexpected(
                schema_error("entity table rejected a row").with_context("cause", row.error().message()));
        }
        return std::vector<std::uint32_t>(static_cast<std::size_t>(f.num_chains), row->value());
    }
    // kNone marks a chain that no entity has claimed yet. It serves both checks: a chain found
    // already set is claimed twice, and one still unset at the end has no entity.
    std::vector<std::uint32_t> chain_entity(static_cast<std::size_t>(f.num_chains), kNone);
    for (std::size_t k = 0; k < f.entity_list->size(); ++k) {
        const schema::Entity& e = (*f.entity_list)[k];
        auto id = validation::intern(payload, std::to_string(k + 1));
        if (!id) return std::unexpected(std::move(id.error()));
        core::SymbolId description = core::NO_SYMBOL;
        // An empty description becomes NO_SYMBOL, so no empty text is interned for it.
        if (!e.description.empty()) {
            auto sym = validation::intern(payload, e.description);
            if (!sym) return std::unexpected(std::move(sym.error()));
            description = *sym;
        }
        auto kind = entity_kind(e.type);
        if (!kind) return std::unexpected(std::move(kind.error()));
        auto row = payload.topology.entities.push_with_optional_id(*id, *kind, description, {});
        if (!row) {
            return std::unexpected(
                schema_error("entity table rejected a row").with_context("cause", row.error().message()));
        }
        for (std::int32_t c : e.chain_indices) {
            // Both bounds are tested before the index is used. A chain listed twice is refused
            // even when both mentions are in the same entity.
            if (c < 0) return std::unexpected(negative());
            if (c >= f.num_chains) return std::unexpected(schema_error("entity chain index is out of bounds"));
            if (chain_entity[c] != kNone) {
                return std::unexpected(schema_error("chain belongs to more than one MMTF entity"));
            }
            chain_entity[c] = row->value();
        }
    }
    if (std::find(chain_entity.begin(), chain_entity.end(), kNone) != chain_entity.end()) {
        return std::unexpected(schema_error("entity mapping missing"));
    }
    return chain_entity;
}

// Interns every text the models use, in file order, and keeps the symbols.
std::expected<void, Diagnostic> intern_texts(const Decoded& d, core::StructureData& payload, Shared& shared) {
    // The vectors filled here run parallel to the file's lists: group_names[t], atom_names[t] and
    // elements[t] describe group type t, and chain_ids[c] describes chain c. An entry must
    // therefore be pushed for every item, even an empty one, or later entries would shift.
    const schema::File& f = d.file;
    auto put = [&](std::string_view text) { return validation::intern(payload, text); };
    shared.group_names.reserve(f.group_list.size());
    shared.atom_names.reserve(f.group_list.size());
    shared.elements.reserve(f.group_list.size());
    for (const schema::Group& g : f.group_list) {
        auto name = put(g.group_name);
        if (!name) return std::unexpected(std::move(name.error()));
        shared.group_names.push_back(*name);
        auto& names = shared.atom_names.emplace_back();
        names.reserve(g.atom_names.size());
        for (const std::string& atom : g.atom_names) {
            auto sym = put(atom);
            if (!sym) return std::unexpected(std::move(sym.error()));
            names.push_back(*sym);
        }
        // The vector is added even when the template lists no elements, and then stays empty. An
        // unrecognised symbol is stored as 0 instead of failing, which keeps each element beside
        // its atom name.
        auto& elements = shared.elements.emplace_back();
        if (g.elements) {
            elements.reserve(g.elements->size());
            for (const std::string& symbol : *g.elements) {
                const auto element = core::Element::from_symbol(symbol);
                elements.push_back(element ? element->atomic_number() : 0);
            }
        }
    }
    shared.chain_ids.reserve(d.chain_ids.size());
    for (const std::string& id : d.chain_ids) {
        auto sym = put(id);
        if (!sym) return std::unexpected(std::move(sym.error()));
        shared.chain_ids.push_back(*sym);
    }
    if (d.chain_names) {
        shared.chain_names.reserve(d.chain_names->size());
        for (const std::string& name : *d.chain_names) {
            auto sym = put(name);
            if (!sym) return std::unexpected(std::move(sym.error()));
            shared.chain_names.push_back(*sym);
        }
    }
    // Alternate locations and insertion codes are single bytes, so a table by byte value lets each
    // distinct one be interned once instead of once per atom or group.
    std::array<bool, 128> used{};
    for (const auto* column : {&d.alt_locs, &d.ins_codes}) {
        if (!*column) continue;
        for (std::uint8_t byte : **column) {
            if (byte < 128) used[byte] = true;
        }
    }
    // Each byte starts as NO_SYMBOL, and the loop below begins at 1, so byte 0 keeps that value
    // and means no code. Values from 128 up are never marked as used and get no symbol here. These
    // symbols are added in byte order, not in order of appearance.
    shared.chars.fill(core::NO_SYMBOL);
    for (std::size_t byte = 1; byte < 128; ++byte) {
        if (!used[byte]) continue;
        const char text = static_cast<char>(byte);
        auto sym = put(std::string_view(&text, 1));
        if (!sym) return std::unexpected(std::move(sym.error()));
        shared.chars[byte] = *sym;
    }
    return {};
}

// Builds the retained models and joins them; a model joined to model 0's
// topology keeps the occupancies and B-factors in which it differs.
std::expected<core::Structure, Diagnostic> assemble(const Shared& shared,
                                                    std::span<const std::vector<bonds::GlobalBond>> bonds,
                                                    std::span<const ModelRange> ranges) {
    // Needs at least one range and one bond list per range; lower() refuses an empty set of ranges
    // first. Model 0 is the reference that every later model is compared with.
    auto model0 = build_model_data(shared, bonds[0], 0, ranges[0]);
    if (!model0) return std::unexpected(std::move(model0.error()));
    // A single model is returned whole, before take_frame is called on it.
    if (ranges.size() == 1) return core::Structure(std::move(*model0));
    std::vector<core::CoordinateBlock> frames;
    frames.reserve(ranges.size());
    auto first = ensemble::take_frame(*model0);
    if (!first) return std::unexpected(std::move(first.error()));
    frames.push_back(std::move(*first));
    // Each model's own occupancies and B-factors, by model (model 0 none).
    std::vector<core::ModelAtomValues> values(1);
    for (std::uint32_t m = 1; m < ranges.size(); ++m) {
        auto payload = build_model_data(shared, bonds[m], m, ranges[m]);
        if (!payload) return std::unexpected(std::move(payload.error()));
        // At this point `frames` and `values` both hold m entries, for models 0 to m - 1, and
        // payload is model m. The ragged builder takes over from there with the work already done,
        // so the first mismatch ends this loop for good.
        if (!topology::same_topology(*model0, *payload)) {
            return ensemble::build_ragged_after_mismatch(shared, bonds, ranges, *model0, std::move(frames), values, m,
                                                         std::move(*payload));
        }
        // One entry is added per model, and `values` began with one for model 0, so values[m] and
        // frames[m] stay in step.
        values.push_back(topology::model_values(*model0, *payload));
        auto frame = ensemble::take_frame(*payload);
        if (!frame) return std::unexpected(std::move(frame.error()));
        frames.push_back(std::move(*frame));
    }
    return ensemble::dense_ensemble(std::move(*model0), std::move(frames), std::move(values));
}

}  // namespace

// Gives the stored code of bond k. A resonance of 1 wins over the order and gives 4; otherwise
// orders 1 to 4 become 0 to 3, so an order of 2 gives 1. Anything else gives 6, including a k past
// the end of either list, which is how files without orders or with short lists are handled.
std::uint8_t order_code(std::span<const std::int32_t> orders, std::span<const std::int32_t> resonances,
                        std::size_t k) noexcept {
    if (k < resonances.size() && resonances[k] == 1) return 4;
    if (k < orders.size() && orders[k] >= 1 && orders[k] <= 4) return static_cast<std::uint8_t>(orders[k] - 1);
    return 6;
}

namespace validation {

// Counts, indices and lengths of the file that do not fit together: the
// binary data is truncated or corrupt.
Diagnostic schema_error(std::string_view message) { return Diagnostic(Code::error(1401)).with_message(message); }

// Adds a text to the payload's symbol table and returns its symbol. Every failure of the table is
// reported as the identifier dictionary limit, with the text that was refused.
std::expected<core::SymbolId, Diagnostic> intern(core::StructureData& payload, std::string_view text) {
    auto id = payload.symbols.intern(text);
    if (!id) {
        return std::unexpected(
            Diagnostic(Code::error(1901)).with_context("limit", "identifier dictionary").with_context("value", text));
    }
    return *id;
}

}  // namespace validation

// Turns two file-wide atom indices into one model and two indices local to it. With models of 10
// atoms starting at 0 and 10, atoms 12 and 15 give model 1 with 2 and 5, while 9 and 10 lie in
// different models and give no value. `ranges` must be sorted by first_atom.
std::expected<std::optional<Placed>, Diagnostic> local_bond_endpoints(std::int32_t a, std::int32_t b,
                                                                      std::span<const ModelRange> ranges) {
    if (a < 0 || b < 0) return std::unexpected(negative());
    auto locate = [&](std::int32_t endpoint) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
        const auto at = static_cast<std::uint64_t>(endpoint);
        // Finds the first range that starts after the atom; the one before it is the only
        // candidate. A model without atoms shares its start with the next one, and stepping back
        // from the upper bound lands on the later of the two, so it cannot hide the model that
        // holds the atom.
        auto it = std::upper_bound(ranges.begin(), ranges.end(), at,
                                   [](std::uint64_t v, const ModelRange& r) { return v < r.first_atom; });
        if (it == ranges.begin()) return std::nullopt;
        --it;
        // An atom past the last range is not an error: with first_model_only the span holds one
        // model, and bonds of the others end up here.
        if (at >= it->first_atom + it->atom_count) return std::nullopt;
        return std::pair{static_cast<std::uint32_t>(it - ranges.begin()),
                         static_cast<std::uint32_t>(at - it->first_atom)};
    };
    const auto pa = locate(a);
    const auto pb = locate(b);
    if (!pa || !pb || pa->first != pb->first) return std::optional<Placed>();
    return std::optional<Placed>(Placed{pa->first, pa->second, pb->second});
}

// Runs the checks from cheap to costly: version, counts and compression ratio are settled from the
// header fields before any column is unpacked. A source_bytes of zero turns the ratio check off.
std::expected<Lowered, Diagnostic> lower(schema::File file, const core::ReadOptions& options,
                                         std::uint64_t source_bytes) {
    if (!supported_version(file.mmtf_version)) {
        return std::unexpected(Diagnostic(Code::error(1402))
                                   .with_message("unsupported MMTF major version")
                                   .with_context("version", file.mmtf_version));
    }
    const std::uint64_t limit = options.limits.max_rows_per_category;
    for (const auto& [count, field] :
         {std::pair{file.num_atoms, "numAtoms"}, std::pair{file.num_groups, "numGroups"},
          std::pair{file.num_chains, "numChains"}, std::pair{file.num_models, "numModels"}}) {
        if (auto ok = check_count(count, field, limit); !ok) return std::unexpected(std::move(ok.error()));
    }
    // Run-length columns hold any number of values in eight bytes: like any
    // other compressed input, the four-byte values a file declares per atom
    // and per group may not exceed the compression-ratio limit against its
    // bytes, so a short file cannot ask for gigabytes.
    if (source_bytes != 0) {
        const std::uint64_t ratio = options.limits.max_compression_ratio;
        for (const std::int32_t count : {file.num_atoms, file.num_groups}) {
            const std::uint64_t expanded = 4 * static_cast<std::uint64_t>(count);
            // The division comes first so that the product cannot overflow: it is computed only
            // when it is at most `expanded`. The second test lets an exact match pass. With a
            // limit of 100 and 1000 source bytes, 25000 atoms make 100000 bytes and pass, and
            // 25001 make 100004 and fail.
            if (expanded / source_bytes >= ratio && expanded > ratio * source_bytes) {
                return std::unexpected(core::Limits::exceeded("compression ratio", expanded / source_bytes));
            }
        }
    }
    // Must be taken before the file is moved into `d` below; `file` is not to be read after that
    // move.
    auto metadata = std::make_shared<model::MmtfMetadata>(capture_metadata(file));

    Decoded d;
    d.file = std::move(file);
    if (auto ok = decode_columns(d); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = check_lengths(d); !ok) return std::unexpected(std::move(ok.error()));
    auto all_ranges = model_ranges(d);
    if (!all_ranges) return std::unexpected(std::move(all_ranges.error()));
    std::span<const ModelRange> ranges = *all_ranges;
    // The cut comes after model_ranges has checked the hierarchy of the whole file, so a fault in
    // a later model fails the read even when only the first is wanted. `ranges` is a view into
    // all_ranges, which has to stay alive until the models are built.
    if (options.first_model_only && !ranges.empty()) ranges = ranges.first(1);
    if (ranges.empty()) return std::unexpected(schema_error("MMTF hierarchy counts do not sum to declared totals"));
    auto bonds = place_bonds(d, ranges);
    if (!bonds) return std::unexpected(std::move(bonds.error()));

    const schema::File& f = d.file;
    core::StructureData payload = core::StructureData::empty();
    payload.metadata.id = f.structure_id;
    payload.metadata.title = f.title;
    if (f.experimental_methods) {
        std::string method;
        for (std::size_t k = 0; k < f.experimental_methods->size(); ++k) {
            if (k != 0) method += ", ";
            method += (*f.experimental_methods)[k];
        }
        payload.metadata.method = std::move(method);
    }
    payload.metadata.resolution = f.resolution;
    // "NA" stands for no space group (entries of methods without a crystal).
    if (f.space_group && !f.space_group->empty() && *f.space_group != "NA") {
        payload.metadata.space_group = *f.space_group;
    }
    if (f.unit_cell) {
        // The count is checked before the six values are read by position.
        if (f.unit_cell->size() != 6) return std::unexpected(schema_error("unitCell must contain six values"));
        const auto& c = *f.unit_cell;
        payload.cell = core::UnitCell{c[0], c[1], c[2], c[3], c[4], c[5]};
    }
    auto chain_entity = build_entities(f, payload);
    if (!chain_entity) return std::unexpected(std::move(chain_entity.error()));
    Shared shared;
    // `shared` keeps pointers to the locals `d` and `payload`, so neither may be moved or go out
    // of scope before assemble() returns.
    shared.decoded = &d;
    shared.discard_hydrogens = options.discard_hydrogens;
    shared.chain_entity = *chain_entity;
    if (auto ok = intern_texts(d, payload, shared); !ok) return std::unexpected(std::move(ok.error()));
    // The payload already holds the metadata, cell, entities and symbols when assemble() uses it
    // as the template for each model.
    shared.template_payload = &payload;

    auto structure = assemble(shared, *bonds, ranges);
    if (!structure) return std::unexpected(std::move(structure.error()));
    Lowered out{structure->with_extension(std::shared_ptr<const model::MmtfMetadata>(std::move(metadata))), {}};
    // Unreadable assemblies do not fail the read: the structure is returned with a warning that
    // carries the cause.
    if (d.file.bio_assembly_failure) {
        out.findings.push_back(
            Diagnostic(Code::warning(6012))
                .with_message("bioAssemblyList could not be read; the entry's assemblies are left out")
                .with_context("cause", *d.file.bio_assembly_failure));
    }
    return out;
}

// The size of the MessagePack input is passed on as the basis of the compression-ratio check. A
// decoder failure and a failure in lower() both end as Findings with a single error, while
// warnings from a successful read go through options.finish with the structure.
std::expected<core::ReadOutcome, core::Findings> read_mmtf_bytes(std::span<const std::uint8_t> input,
                                                                 const core::ReadOptions& options) {
    auto file = schema::deserialize(input);
    if (!file) {
        return std::unexpected(core::Findings(Diagnostic(Code::error(1401))
                                                  .with_message("MMTF MessagePack could not be decoded")
                                                  .with_context("decoder", file.error())));
    }
    auto lowered = lower(std::move(*file), options, input.size());
    if (!lowered) return std::unexpected(core::Findings(std::move(lowered.error())));
    return options.finish(std::move(lowered->structure), std::move(lowered->findings));
}

std::expected<core::ReadOutcome, core::Findings> read_mmtf(const core::InputBuffer& input,
                                                           const core::ReadOptions& options) {
    return read_mmtf_bytes(input.as_bytes(), options);
}

}  // namespace korvalin::pdb::mmtf::reader
