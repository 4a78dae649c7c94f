#include "cif/write/projection.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "cif/write/bonds.hpp"
#include "cif/write/quoting.hpp"
#include "cif/write/references.hpp"
#include "core/structure/sequence_references.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::write {
namespace {

using core::SecondarySource;
using core::SecondaryStructure;

bool valid_block_byte(unsigned char b) noexcept {
    return b >= 0x21 && b <= 0x7E && b != '"' && b != '#' && b != '\'' && b != '[' && b != ']';
}

std::optional<std::string_view> nonempty(std::optional<std::string_view> text) noexcept {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

bool is_written_state(SecondaryStructure s) noexcept {
    switch (s) {
        case SecondaryStructure::AlphaHelix:
        case SecondaryStructure::ThreeTenHelix:
        case SecondaryStructure::PiHelix:
        case SecondaryStructure::OtherHelix:
        case SecondaryStructure::Strand:
        case SecondaryStructure::Turn:
        case SecondaryStructure::PolyProline:
            return true;
        default:
            return false;
    }
}

bool has_written_state_any_source(const core::StructureData& data) noexcept {
    return std::ranges::any_of(data.secondary_structure, is_written_state);
}

// The component text of an atom: its own component, else its residue's name.
std::optional<std::string_view> component_text(const core::StructureData& data, const core::AtomChunk& chunk,
                                               std::uint32_t row, core::ResidueRef residue) noexcept {
    core::SymbolId id = chunk.component_id(row);
    if (id == core::NO_SYMBOL) {
        const std::uint32_t r = residue.index().value();
        if (r >= data.topology.residues.name.size()) return std::nullopt;
        id = data.topology.residues.name[r];
    }
    return nonempty(data.symbols.resolve(id));
}

std::expected<void, CifWriteError> check_rows(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    std::uint64_t rows = 0;
    bool overflow = false;
    if (data.coordinates.is_ragged()) {
        for (const core::Structure& member : data.coordinates.ragged_models()) {
            overflow |= __builtin_add_overflow(rows, std::uint64_t{member->atom_count()}, &rows);
        }
    } else {
        overflow = __builtin_mul_overflow(std::uint64_t{data.atom_count()},
                                          std::uint64_t{canonical_model_count(structure)}, &rows);
    }
    if (overflow || rows > std::numeric_limits<std::size_t>::max()) {
        return std::unexpected(CifWriteError::row_count_overflow());
    }
    return {};
}

std::expected<void, CifWriteError> check_secondary(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    if (data.coordinates.is_ragged()) {
        for (const core::Structure& member : data.coordinates.ragged_models()) {
            if (has_written_state_any_source(member.data())) {
                return std::unexpected(CifWriteError::independent_model_secondary());
            }
        }
        return {};
    }
    if (!has_written_state_any_source(data)) return {};

    struct Key {
        std::string_view label;
        std::int32_t number;
        std::uint32_t residue;
    };
    std::vector<Key> keys;
    keys.reserve(data.topology.residues.size());
    const auto& residues = data.topology.residues;
    for (const core::ChainRef chain : core::chain_refs(data)) {
        const std::optional<std::string_view> label = chain.label();
        for (const core::ResidueRef residue : chain.residues()) {
            const std::uint32_t r = residue.index().value();
            const std::int32_t number =
                r < residues.number.size() ? residues.number[r] : core::NO_SEQUENCE_NUMBER;
            const bool has_number = number != core::NO_SEQUENCE_NUMBER;
            if (label && has_number) keys.push_back({*label, number, r});
            if (!writes_secondary(data, r)) continue;
            if (!nonempty(label)) return std::unexpected(CifWriteError::missing_secondary_item(r, "label_asym_id"));
            if (!nonempty(residue.name())) {
                return std::unexpected(CifWriteError::missing_secondary_item(r, "label_comp_id"));
            }
            if (!has_number) return std::unexpected(CifWriteError::missing_secondary_item(r, "label_seq_id"));
        }
    }
    std::ranges::sort(keys, [](const Key& a, const Key& b) {
        return std::tie(a.label, a.number, a.residue) < std::tie(b.label, b.number, b.residue);
    });
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (keys[i].label == keys[i - 1].label && keys[i].number == keys[i - 1].number) {
            return std::unexpected(CifWriteError::ambiguous_secondary_residue(keys[i].residue));
        }
    }
    return {};
}

// Every text the writers may put in a cell must read back unchanged.
std::expected<void, CifWriteError> check_texts_of(const core::StructureData& data) {
    const core::Interner& symbols = data.symbols;
    const std::uint32_t locals = symbols.local_count();
    for (std::uint32_t i = 0; i < locals; ++i) {
        const auto text = symbols.resolve(core::FIRST_LOCAL_SYMBOL + i);
        if (text && !has_faithful_form(*text)) {
            return std::unexpected(CifWriteError::unfaithful_text("a name or label"));
        }
    }
    return {};
}

std::expected<void, CifWriteError> check_texts(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    const core::EntryMetadata& meta = data.metadata;
    const std::pair<const std::optional<std::string>*, std::string_view> items[] = {
        {&meta.id, "_entry.id"},
        {&meta.title, "_struct.title"},
        {&meta.method, "_exptl.method"},
        {&meta.space_group, "_symmetry.space_group_name_H-M"},
    };
    for (const auto& [value, name] : items) {
        if (*value && !has_faithful_form(**value)) return std::unexpected(CifWriteError::unfaithful_text(name));
    }
    if (auto refs = structure.extension<core::SequenceReferences>()) {
        auto bad = [](const std::optional<std::string>& t) { return t && !has_faithful_form(*t); };
        for (const core::ReferenceSequence& r : refs->references) {
            if (!has_faithful_form(r.id) || !has_faithful_form(r.entity_id) || bad(r.db_name) ||
                bad(r.db_code) || bad(r.pdbx_db_accession) || bad(r.pdbx_seq_one_letter_code)) {
                return std::unexpected(CifWriteError::unfaithful_text("_struct_ref"));
            }
        }
        for (const core::ReferenceAlignment& a : refs->alignments) {
            if (!has_faithful_form(a.align_id) || !has_faithful_form(a.ref_id) ||
                !has_faithful_form(references::joined_strands(a))) {
                return std::unexpected(CifWriteError::unfaithful_text("_struct_ref_seq"));
            }
        }
    }
    if (auto bad = check_texts_of(data); !bad) return bad;
    for (const core::Structure& member : data.coordinates.ragged_models()) {
        if (auto bad = check_texts_of(member.data()); !bad) return bad;
    }
    return {};
}

}  // namespace

std::string_view CanonicalAtomRow::group() const noexcept {
    return residue.data().topology.residues.is_hetero(residue.index()) ? "HETATM" : "ATOM";
}

bool writes_secondary(const core::StructureData& data, std::uint32_t residue) noexcept {
    if (residue >= data.secondary_structure.size()) return false;
    if (residue < data.secondary_source.size()) {
        const SecondarySource source = data.secondary_source[residue];
        if (source != SecondarySource::Unassigned && source != SecondarySource::File) return false;
    }
    return is_written_state(data.secondary_structure[residue]);
}

std::size_t canonical_model_count(const core::Structure& structure) noexcept {
    const core::CoordinateStore& store = structure->coordinates;
    if (store.is_shared()) return 1;
    return store.model_count();
}

std::expected<CanonicalModel, CifWriteError> canonical_model(const core::Structure& structure,
                                                             std::uint64_t m) {
    if (m >= (std::uint64_t{1} << 32)) return std::unexpected(CifWriteError::model_position_out_of_range(m));
    const auto position = static_cast<std::uint32_t>(m);
    const core::CoordinateStore& store = structure->coordinates;
    CanonicalModel model;
    if (store.is_ragged()) {
        const auto members = store.ragged_models();
        if (position >= members.size()) return std::unexpected(CifWriteError::missing_model_number(position));
        model.structure = members[position];
        model.row = core::ModelIndex(0);
    } else {
        model.structure = structure;
        model.row = core::ModelIndex(position);
    }
    const core::StructureData& data = model.structure.data();
    if (model.row.value() >= data.topology.models.size()) {
        return std::unexpected(CifWriteError::missing_model_number(position));
    }
    model.number = data.topology.models.number[model.row.value()];
    const core::CoordinateStore& own = data.coordinates;
    const core::CoordinateBlock* block = nullptr;
    if (own.is_shared()) {
        if (model.row.value() == 0) block = own.current_block();
    } else if (own.is_per_model()) {
        block = own.model_block(model.row.value());
    }
    if (block != nullptr) model.positions = block->positions();
    return model;
}

std::expected<std::string_view, CifWriteError> chain_label(const core::ChainRef& chain) {
    if (auto label = nonempty(chain.label())) return *label;
    std::uint32_t first_atom = 0;
    const core::ChildRange residues = chain.residue_range();
    if (!residues.empty()) {
        const core::ChildRange atoms = core::ResidueRef(chain.data(), core::ResidueIndex(residues.first)).atom_range();
        if (!atoms.empty()) first_atom = atoms.first;
    }
    return std::unexpected(CifWriteError::missing_atom_item(first_atom, "label_asym_id"));
}

std::expected<CanonicalAtomRow, CifWriteError> atom_row(
    const core::Structure& model_structure, std::uint32_t atom, core::ResidueRef residue,
    core::ChainRef chain, std::string_view label, std::span<const core::Vec3f> positions,
    std::int32_t model_number, const core::AtomChunk* hint) {
    const core::StructureData& data = model_structure.data();
    const core::AtomChunk* chunk =
        hint != nullptr && hint->contains(atom) ? hint : core::find_chunk(data.chunks.span(), atom);
    if (chunk == nullptr) return std::unexpected(CifWriteError::missing_source_id(atom));
    const std::uint32_t row = atom - chunk->first_atom();
    const std::optional<std::uint32_t> source = chunk->atom_site_id(row);
    if (!source || *source == 0) return std::unexpected(CifWriteError::missing_source_id(atom));
    const std::optional<core::SymbolId> name_id = chunk->atom_name(row);
    const auto name = nonempty(name_id ? data.symbols.resolve(*name_id) : std::nullopt);
    if (!name) return std::unexpected(CifWriteError::missing_atom_item(atom, "label_atom_id"));
    const auto component = component_text(data, *chunk, row, residue);
    if (!component) return std::unexpected(CifWriteError::missing_atom_item(atom, "label_comp_id"));

    CanonicalAtomRow out{.position = std::nullopt,
                         .structure = &model_structure,
                         .atom = core::AtomRef(data, core::AtomIndex(atom)),
                         .residue = residue,
                         .chain = chain,
                         .atom_name = *name,
                         .component_id = *component,
                         .label_asym_id = label,
                         .source_id = *source,
                         .model_number = model_number,
                         .chunk = chunk,
                         .chunk_row = row};
    // A position the file marked unknown or inapplicable stays unwritten
    // rather than showing the placeholder stored for it.
    if (atom < positions.size() && chunk->position_presence(row) == core::Presence::Present) {
        out.position = positions[atom];
    }
    return out;
}

bool CanonicalProjection::carries_formal_charge() const {
    // The models of a per-model store share one topology, so each distinct
    // structure is walked once; only the charge column is read.
    auto walk = [](const core::StructureData& data) -> std::optional<bool> {
        const core::AtomChunk* chunk = nullptr;
        for (const core::ChainRef chain : core::chain_refs(data)) {
            if (!nonempty(chain.label())) return std::nullopt;
            for (const core::ResidueRef residue : chain.residues()) {
                const core::ChildRange atoms = residue.atom_range();
                for (std::uint32_t a = atoms.first; a < atoms.end; ++a) {
                    if (chunk == nullptr || !chunk->contains(a)) chunk = core::find_chunk(data.chunks.span(), a);
                    if (chunk == nullptr) return std::nullopt;
                    const auto charge = chunk->formal_charge(a - chunk->first_atom());
                    if (charge && charge->second == core::Presence::Present) return true;
                }
            }
        }
        return false;
    };
    const core::StructureData& data = structure->data();
    if (!data.coordinates.is_ragged()) return canonical_model_count(*structure) > 0 && walk(data).value_or(false);
    for (const core::Structure& member : data.coordinates.ragged_models()) {
        const auto found = walk(member.data());
        if (!found) return false;
        if (*found) return true;
    }
    return false;
}

std::expected<CanonicalProjection, CifWriteError> canonical_projection(const core::Structure& structure,
                                                                       const CifWriteOptions& options) {
    std::string_view block;
    if (options.block_id) {
        block = *options.block_id;
    } else if (structure->metadata.id) {
        block = *structure->metadata.id;
    } else {
        return std::unexpected(CifWriteError::missing_block_id());
    }
    if (block.empty() || !std::ranges::all_of(block, [](char c) { return valid_block_byte(static_cast<unsigned char>(c)); })) {
        return std::unexpected(CifWriteError::invalid_block_id(block));
    }
    if (auto r = check_rows(structure); !r) return std::unexpected(std::move(r).error());
    auto rows = for_each_canonical_row(structure, [](const CanonicalAtomRow&) -> std::expected<void, CifWriteError> {
        return {};
    });
    if (!rows) return std::unexpected(std::move(rows).error());
    if (auto r = bonds::check_connections(structure, options); !r) return std::unexpected(std::move(r).error());
    if (auto r = check_secondary(structure); !r) return std::unexpected(std::move(r).error());
    if (auto r = check_texts(structure); !r) return std::unexpected(std::move(r).error());
    return CanonicalProjection{&structure, &options, block};
}

}  // namespace korvalin::cif::write
