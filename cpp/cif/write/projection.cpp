/*
 * Turns a structure into the rows the canonical writers print, after refusing what cannot be
 * written. canonical_projection picks the block name, runs the checks in turn and returns the
 * first failure, or a projection that borrows the structure and the options. The row walk in the
 * header then asks canonical_model for one model at a time and atom_row for each of its atoms. The
 * model carries what its rows share, such as positions, its own occupancies and the numbering
 * rule, so a row is built without rescanning the structure. Failures travel back as CifWriteError
 * values.
 */
#include "cif/write/projection.hpp"

#include <cmath>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "cif/write/atom_rows.hpp"
#include "cif/write/bonds.hpp"
#include "cif/write/quoting.hpp"
#include "cif/write/references.hpp"
#include "core/structure/ensemble_annotations.hpp"
#include "core/structure/sequence_references.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::write {
namespace {

// Accepts printable ASCII from '!' to '~' except quotes, '#' and square brackets. The range starts
// at 0x21, so a space or line end, which would cut the block name short, is refused: "1ABC-x"
// passes, "1 ABC" fails at the space.
bool valid_block_byte(unsigned char b) noexcept {
    return b >= 0x21 && b <= 0x7E && b != '"' && b != '#' && b != '\'' && b != '[' && b != ']';
}

std::optional<std::string_view> nonempty(std::optional<std::string_view> text) noexcept {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// The component text of an atom: its own component, else its residue's name.
std::optional<std::string_view> component_text(const core::StructureData& data, const core::AtomChunk& chunk,
                                               std::uint32_t row, core::ResidueRef residue) noexcept {
    core::SymbolId id = chunk.component_id(row);
    // The residue's name is used only when the atom stores no component at all. A stored id that
    // does not resolve yields none, not the residue's name, and atom_row then reports
    // label_comp_id as missing.
    if (id == core::NO_SYMBOL) {
        const std::uint32_t r = residue.index().value();
        if (r >= data.topology.residues.name.size()) return std::nullopt;
        id = data.topology.residues.name[r];
    }
    // A blank name is a name: it is written as ''.
    return data.symbols.resolve(id);
}

std::expected<void, CifWriteError> check_rows(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    std::uint64_t rows = 0;
    bool overflow = false;
    if (data.coordinates.is_ragged()) {
        for (const core::Structure& member : data.coordinates.ragged_models()) {
            // The |= keeps an overflow seen at an earlier member: rows has wrapped by then, and a
            // later addition that fits would otherwise clear the flag.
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

// Every text the writers may put in a cell must read back unchanged.
std::expected<void, CifWriteError> check_texts_of(const core::StructureData& data) {
    const core::Interner& symbols = data.symbols;
    const std::uint32_t locals = symbols.local_count();
    // The scan covers the whole local symbol table, so one text without a faithful form fails the
    // structure even if no atom uses it. An id that does not resolve is skipped.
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
            if (!has_faithful_form(r.id) || !has_faithful_form(r.entity_id) || bad(r.db_name) || bad(r.db_code) ||
                bad(r.pdbx_db_accession) || bad(r.pdbx_seq_one_letter_code)) {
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
    return hetero.of(atom.index(), residue.data().topology.residues.is_hetero(residue.index())) ? "HETATM" : "ATOM";
}

namespace {

// Picks the value for one atom: a non-empty own column decides alone, and the chunk's value counts
// only when that column is empty. NaN or an index past the end of own means no value, with no
// fallback. Example: own {1.0, NaN}, atom 1 and a row value of 0.5 give none; an empty own gives
// 0.5 if that value is marked Present.
std::optional<float> written_value(std::span<const float> own, std::uint32_t atom,
                                   std::optional<std::pair<float, core::Presence>> row) noexcept {
    if (!own.empty()) {
        if (atom >= own.size() || std::isnan(own[atom])) return std::nullopt;
        return own[atom];
    }
    if (!row || row->second != core::Presence::Present) return std::nullopt;
    return row->first;
}

}  // namespace

std::optional<float> CanonicalAtomRow::occupancy() const noexcept {
    if (chunk == nullptr) return std::nullopt;
    // Two indexes are in play: the model's column is indexed by the atom's index in the structure,
    // the chunk by the row within it. With a chunk starting at atom 100, atom 103 reads
    // occupancies[103] but chunk row 3.
    return written_value(occupancies, atom.index().value(), chunk->occupancy(chunk_row));
}

std::optional<float> CanonicalAtomRow::b_factor() const noexcept {
    if (chunk == nullptr) return std::nullopt;
    return written_value(b_factors, atom.index().value(), chunk->b_factor(chunk_row));
}

std::size_t canonical_model_count(const core::Structure& structure) noexcept {
    const core::CoordinateStore& store = structure->coordinates;
    if (store.is_shared()) return 1;
    return store.model_count();
}

std::expected<CanonicalModel, CifWriteError> canonical_model(const core::Structure& structure, std::uint64_t m,
                                                             const CanonicalModel* previous) {
    // Checked before the cast, which would otherwise wrap 2^32 to position 0 and return the first
    // model for a position that does not exist.
    if (m >= (std::uint64_t{1} << 32)) return std::unexpected(CifWriteError::model_position_out_of_range(m));
    const auto position = static_cast<std::uint32_t>(m);
    const core::CoordinateStore& store = structure->coordinates;
    CanonicalModel model;
    if (store.is_ragged()) {
        const auto members = store.ragged_models();
        if (position >= members.size()) return std::unexpected(CifWriteError::missing_model_number(position));
        // A ragged member is used as a structure of its own, so its model sits at row 0 of its own
        // table; in the other stores row and position are the same number.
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
    // A ragged ensemble numbers its models in its own model table: each
    // member's table holds only its serial as the file gave it, which
    // repeats when every model was written as "MODEL 1".
    if (store.is_ragged() && position < structure->topology.models.size()) {
        model.number = structure->topology.models.number[position];
    }
    const core::CoordinateStore& own = data.coordinates;
    // block stays null when the store has no coordinates for this row. positions is then empty,
    // and atom_row leaves the position out rather than failing. A shared block belongs to row 0
    // only.
    const core::CoordinateBlock* block = nullptr;
    if (own.is_shared()) {
        if (model.row.value() == 0) block = own.current_block();
    } else if (own.is_per_model()) {
        block = own.model_block(model.row.value());
    }
    if (block != nullptr) model.positions = block->positions();
    if (const core::ModelAtomValues* values = own.model_values(model.row.value())) {
        model.occupancies = values->occupancy.span();
        model.b_factors = values->b_factor.span();
    }
    // lacks_source_ids may have to decode the id column of each chunk, so a model over the same
    // payload as the one before takes over its answer. A per-model store walked in order, with
    // previous passed along, is thus scanned once.
    model.numbered_by_row = previous != nullptr && previous->structure.shares_payload_with(model.structure)
                                ? previous->numbered_by_row
                                : lacks_source_ids(data);
    model.hetero = core::RecordHetero(data);
    return model;
}

std::expected<std::string_view, CifWriteError> chain_label(const core::ChainRef& chain) {
    if (auto label = nonempty(chain.label())) return *label;
    // Only the failure path gets here, and the search just finds an atom to name in the error. It
    // stays 0 when the chain has no residues or its first residue has no atoms.
    std::uint32_t first_atom = 0;
    const core::ChildRange residues = chain.residue_range();
    if (!residues.empty()) {
        const core::ChildRange atoms = core::ResidueRef(chain.data(), core::ResidueIndex(residues.first)).atom_range();
        if (!atoms.empty()) first_atom = atoms.first;
    }
    return std::unexpected(CifWriteError::missing_atom_item(first_atom, "label_asym_id"));
}

bool lacks_source_ids(const core::StructureData& data) {
    std::vector<std::uint32_t> ids;
    for (const core::AtomChunk& chunk : data.chunks) {
        const auto& column = chunk.columns().atom_site_id;
        // A constant column is judged by its single value, without decoding. A zero counts only if
        // the chunk has rows, since an empty chunk has no atom that could lack an id.
        if (const auto* constant = std::get_if<core::EncodedColumn<std::uint32_t>::Constant>(&column.form())) {
            if (constant->value == 0 && chunk.rows() > 0) return true;
            continue;
        }
        ids.resize(chunk.rows());
        // A column that fails to decode counts as lacking ids, which moves the whole structure to
        // numbering by row. ids is refilled for each chunk.
        if (!column.decode(0, ids) || std::ranges::find(ids, 0u) != ids.end()) return true;
    }
    return false;
}

std::optional<std::uint32_t> written_source_id(const core::AtomChunk& chunk, std::uint32_t atom,
                                               bool numbered_by_row) noexcept {
    if (numbered_by_row) {
        // Row numbers start at 1, so atom 0 gets id 1. The largest index is refused because adding
        // one would wrap to 0, the value that stands for no id.
        if (atom == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return atom + 1;
    }
    const std::optional<std::uint32_t> source = chunk.atom_site_id(atom - chunk.first_atom());
    if (!source || *source == 0) return std::nullopt;
    return source;
}

std::expected<CanonicalAtomRow, CifWriteError> atom_row(const CanonicalModel& model, std::uint32_t atom,
                                                        core::ResidueRef residue, core::ChainRef chain,
                                                        std::string_view label, const core::AtomChunk* hint) {
    const core::StructureData& data = model.structure.data();
    const core::AtomChunk* chunk =
        hint != nullptr && hint->contains(atom) ? hint : core::find_chunk(data.chunks.span(), atom);
    if (chunk == nullptr) return std::unexpected(CifWriteError::missing_source_id(atom));
    const std::uint32_t row = atom - chunk->first_atom();
    const std::optional<std::uint32_t> source = written_source_id(*chunk, atom, model.numbered_by_row);
    if (!source) return std::unexpected(CifWriteError::missing_source_id(atom));
    const std::optional<core::SymbolId> name_id = chunk->atom_name(row);
    const auto name = name_id ? data.symbols.resolve(*name_id) : std::nullopt;
    if (!name) return std::unexpected(CifWriteError::missing_atom_item(atom, "label_atom_id"));
    const auto component = component_text(data, *chunk, row, residue);
    if (!component) return std::unexpected(CifWriteError::missing_atom_item(atom, "label_comp_id"));

    // The row borrows from the model: structure points at model.structure and the texts are views,
    // so a row must not outlive the model it was built from.
    CanonicalAtomRow out{.position = std::nullopt,
                         .structure = &model.structure,
                         .atom = core::AtomRef(data, core::AtomIndex(atom)),
                         .residue = residue,
                         .chain = chain,
                         .atom_name = *name,
                         .component_id = *component,
                         .label_asym_id = label,
                         .source_id = *source,
                         .model_number = model.number,
                         .chunk = chunk,
                         .chunk_row = row,
                         .occupancies = model.occupancies,
                         .b_factors = model.b_factors,
                         .hetero = model.hetero};
    // A position the file marked unknown or inapplicable stays unwritten
    // rather than showing the placeholder stored for it.
    if (atom < model.positions.size() && chunk->position_presence(row) == core::Presence::Present) {
        out.position = model.positions[atom];
    }
    return out;
}

const RepeatedNameLabels& CanonicalProjection::name_labels() const noexcept {
    static const RepeatedNameLabels none;
    return labels ? *labels : none;
}

bool CanonicalProjection::carries_formal_charge() const {
    // The models of a per-model store share one topology, so each distinct
    // structure is walked once; only the charge column is read.
    auto walk = [](const core::StructureData& data) -> std::optional<bool> {
        // The walk has three outcomes: true at the first present charge, false when every atom was
        // seen without one, and none when it meets a chain without a label or an atom without a
        // chunk, where the row walk would fail too.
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
        // Models are written in order, so a member that would stop the row walk also hides any
        // charge in the members after it.
        if (!found) return false;
        if (*found) return true;
    }
    return false;
}

std::expected<CanonicalProjection, CifWriteError> canonical_projection(const core::Structure& structure,
                                                                       const CifWriteOptions& options) {
    std::string_view block;
    // The option wins whenever it is set, even to an empty text: that fails the block name test
    // below and does not fall back to the entry id.
    if (options.block_id) {
        block = *options.block_id;
    } else if (structure->metadata.id) {
        block = *structure->metadata.id;
    } else {
        return std::unexpected(CifWriteError::missing_block_id());
    }
    if (block.empty() ||
        !std::ranges::all_of(block, [](char c) { return valid_block_byte(static_cast<unsigned char>(c)); })) {
        return std::unexpected(CifWriteError::invalid_block_id(block));
    }
    // The order of the checks decides which error is reported when several would fail. The row
    // count comes first and needs only atom and model counts.
    if (auto r = check_rows(structure); !r) return std::unexpected(std::move(r).error());
    if (auto rows = check_atom_rows(structure); !rows) return std::unexpected(std::move(rows).error());
    if (auto r = bonds::check_connections(structure, options); !r) {
        return std::unexpected(std::move(r).error());
    }
    if (auto r = check_texts(structure); !r) return std::unexpected(std::move(r).error());
    // Reached only once the checks have passed. block is a view into the options or the metadata
    // id, so both must outlive the projection.
    return CanonicalProjection{&structure, &options, block,
                               std::make_shared<const RepeatedNameLabels>(RepeatedNameLabels::of(structure))};
}

}  // namespace korvalin::cif::write
