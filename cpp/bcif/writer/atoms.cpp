/*
 * Turns a structure's atoms into the columns of the atom_site category, one whole column at a
 * time. `visit_columns` fixes the order; for each column `build` walks the canonical rows, applies
 * that column's rule to every row and pushes the resulting cell into a builder, and the finished
 * column goes to `emit` before the next is begun. The first column takes the full walk, the only
 * one whose failure is reported, and later ones take the lighter `walk_checked`, which fills in
 * just the row fields they ask for. A rule that reads a field its column did not request sees a
 * blank value rather than an error.
 */
#include "bcif/writer/atoms.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "bcif/writer/diagnostics.hpp"
#include "cif/write/atom_rows.hpp"
#include "core/chunk/decoded_columns.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::bcif::writer::atoms {
namespace {

using TextCell = ColumnCell<std::string_view>;
using IntCell = ColumnCell<std::int64_t>;
using FloatCell = ColumnCell<double>;

// A row past the end counts as absent, so a column that is empty or shorter than the table reads
// as missing values instead of out of range.
template <typename T>
std::optional<T> column_at(const core::SharedVec<T>& column, std::uint32_t row) noexcept {
    if (row >= column.size()) return std::nullopt;
    return column[row];
}

// The symbol's text when it resolves to a non-empty text.
std::optional<std::string_view> text_of(const core::StructureData& data, std::optional<core::SymbolId> id) noexcept {
    // An absent id, an id that does not resolve and an empty text all come out the same, so the
    // rules below need only one fallback.
    if (!id) return std::nullopt;
    auto text = data.symbols.resolve(*id);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// `missing` is a whole cell, so a caller can fall back to an unknown or inapplicable state or to
// another present text.
TextCell text_or(std::optional<std::string_view> text, TextCell missing) noexcept {
    return text ? TextCell::present(*text) : missing;
}

IntCell sequence_number(const core::SharedVec<std::int32_t>& column, const Row& row) noexcept {
    const auto n = column_at(column, row.residue.index().value());
    // The sentinel for no number and a missing entry both become inapplicable, which keeps the
    // sentinel itself out of the file.
    if (!n || *n == core::NO_SEQUENCE_NUMBER) return IntCell::inapplicable();
    return IntCell::present(*n);
}

FloatCell measure(std::optional<float> value) noexcept {
    if (value) return FloatCell::present(static_cast<double>(*value));
    return FloatCell::unknown();
}

FloatCell coordinate(const Row& row, int axis) noexcept {
    // A position is missing either because the atom has none or because the walk was not asked for
    // it. A column using this rule must pass kPosition, or every cell would be unknown.
    if (!row.position) return FloatCell::unknown();
    return FloatCell::present(static_cast<double>((*row.position)[axis]));
}

// What a column reads of a row beyond its handles, chunk and model number:
// kTexts, the full checked walk (the first column of the category, which
// reports a walk failure); kRowTexts, the source id, atom name and component
// read from the row's chunk decoded once (the walk has been checked); the
// position.
enum Needs : unsigned { kTexts = 1, kPosition = 2, kRowTexts = 4 };

// The canonical walk for a structure whose walk already succeeded once in
// this write: the same rows in the same order, with the atom texts and the
// source id left unread unless asked for, and the position only when asked
// for.
template <typename Visit>
void walk_checked(const core::Structure& structure, unsigned needs, Visit&& visit) {
    // Declared outside the callback so that it carries over from row to row of the same chunk.
    core::DecodedColumns columns;
    (void)cif::write::for_each_canonical_atom(
        structure,
        [&](const cif::write::CanonicalModel& model, core::ChainRef chain, std::string_view label,
            core::ResidueRef residue, std::uint32_t a,
            const core::AtomChunk* chunk) -> std::expected<void, cif::write::CifWriteError> {
            // The walk's result is discarded above, so this error reaches nobody from here.
            // Callers depend on the kTexts walk having run first and reported any failure.
            if (chunk == nullptr) return std::unexpected(cif::write::CifWriteError::missing_source_id(a));
            const core::StructureData& data = model.structure.data();
            // The atom name, component and source id start blank and are filled further down only
            // for kRowTexts; the label, handles, chunk and model number are set for every walk.
            // The chunk row is counted from the chunk's first atom: atom 1,030 in a chunk that
            // starts at 1,024 is row 6.
            Row row{.position = std::nullopt,
                    .structure = &model.structure,
                    .atom = core::AtomRef(data, core::AtomIndex(a)),
                    .residue = residue,
                    .chain = chain,
                    .atom_name = {},
                    .component_id = {},
                    .label_asym_id = label,
                    .source_id = 0,
                    .model_number = model.number,
                    .chunk = chunk,
                    .chunk_row = a - chunk->first_atom(),
                    .occupancies = model.occupancies,
                    .b_factors = model.b_factors,
                    .hetero = model.hetero};
            // The size test must come before the read of `positions[a]`, as the model may hold
            // fewer positions than atoms. The presence test then drops coordinates that are stored
            // but not marked present.
            if ((needs & kPosition) != 0 && a < model.positions.size() &&
                chunk->position_presence(row.chunk_row) == core::Presence::Present) {
                row.position = model.positions[a];
            }
            if ((needs & kRowTexts) != 0) {
                columns.view(*chunk);
                const std::uint32_t r = row.chunk_row;
                // A model numbered by row ignores the stored ids and uses the atom index plus one,
                // so atom 0 gets id 1.
                row.source_id = model.numbered_by_row ? a + 1 : columns.atom_site_id(r);
                row.atom_name = data.symbols.resolve(columns.atom_name(r)).value_or(std::string_view{});
                core::SymbolId component = columns.component_id(r);
                // Most specific first: the atom's own component, then the name of its residue. If
                // neither resolves, the text is left empty.
                if (component == core::NO_SYMBOL) {
                    component =
                        column_at(data.topology.residues.name, residue.index().value()).value_or(core::NO_SYMBOL);
                }
                row.component_id = data.symbols.resolve(component).value_or(std::string_view{});
            }
            // The row is a local of this call, so the visitor must take what it needs before
            // returning.
            visit(row);
            return {};
        });
}

// Walks every canonical row into one builder and finishes it. Only the full
// walk (kTexts) can fail; the first column of a category takes it.
template <typename Builder, typename Rule, typename... Extra>
ColumnResult build(const core::Structure& structure, std::uint64_t rows, std::string_view name, Rule&& rule,
                   unsigned needs, Extra... extra) {
    // `rows` is passed to the builder as its size, and `extra` carries further constructor
    // arguments; of the three wrappers below only the float one has any.
    std::optional<Builder> builder(std::in_place, name, static_cast<std::size_t>(rows), extra...);
    // Without kTexts the light walk is used and its failures are silent. With it the canonical row
    // walk supplies complete rows, and its error is turned into a diagnostic while the partly
    // filled builder is dropped.
    if ((needs & kTexts) == 0) {
        walk_checked(structure, needs, [&](const Row& row) { builder->push(rule(row)); });
        return std::move(*builder).finish();
    }
    auto walked = cif::write::for_each_canonical_row(
        structure, [&](const Row& row) -> std::expected<void, cif::write::CifWriteError> {
            builder->push(rule(row));
            return {};
        });
    if (!walked) return std::unexpected(projection_diagnostic(walked.error()));
    return std::move(*builder).finish();
}

// This and the two wrappers after it only choose the builder. Their default of no needs suits
// rules that read nothing but handles, chunk, label and model number.
template <typename Rule>
ColumnResult text_column(const core::Structure& s, std::uint64_t rows, std::string_view name, Rule&& rule,
                         unsigned needs = 0) {
    return build<TextColumnBuilder>(s, rows, name, std::forward<Rule>(rule), needs);
}
template <typename Rule>
ColumnResult integer_column(const core::Structure& s, std::uint64_t rows, std::string_view name, Rule&& rule,
                            unsigned needs = 0) {
    return build<IntegerColumnBuilder>(s, rows, name, std::forward<Rule>(rule), needs);
}
template <typename Rule>
ColumnResult float_column(const core::Structure& s, std::uint64_t rows, std::string_view name, Rule&& rule,
                          unsigned needs = 0) {
    // The structure keeps these values in 32 bits and reads them back so.
    return build<FloatColumnBuilder>(s, rows, name, std::forward<Rule>(rule), needs, encode::FloatPrecision::Single);
}

ColumnResult element_column(const core::Structure& s, std::uint64_t rows) {
    // One buffer serves all rows, and each cell is a view of it that the next row overwrites. The
    // builder therefore has to take the text during `push`.
    char buffer[2];
    return text_column(s, rows, "type_symbol", [&](const Row& row) { return element_symbol(row, buffer); });
}

}  // namespace

TextCell alt_id(const Row& row) noexcept {
    // Both the alternate id and its label can be absent, so each is tested before the symbol is
    // looked up. Every gap ends as inapplicable.
    const auto alt = row.chunk->alt_id(row.chunk_row);
    return text_or(alt && alt->label() ? text_of(row.atom.data(), *alt->label()) : std::nullopt,
                   TextCell::inapplicable());
}

// Follows the chain to its entity index, then to that entity's id symbol, then to its text. A
// break at any link gives inapplicable.
TextCell entity_id(const Row& row) noexcept {
    const core::StructureData& data = row.atom.data();
    const auto entity = column_at(data.topology.chains.entity, row.chain.index().value());
    const auto id = entity ? column_at(data.topology.entities.id, *entity) : std::nullopt;
    return text_or(text_of(data, id), TextCell::inapplicable());
}

// A residue without a code gives unknown here, where `alt_id` and `entity_id` give inapplicable;
// the two states are distinct cells, so the fallbacks are not interchangeable.
TextCell insertion_code(const Row& row) noexcept {
    const core::StructureData& data = row.atom.data();
    return text_or(text_of(data, column_at(data.topology.residues.insertion_code, row.residue.index().value())),
                   TextCell::unknown());
}

TextCell auth_comp_id(const Row& row) noexcept {
    const core::StructureData& data = row.atom.data();
    const std::uint32_t residue = row.residue.index().value();
    // An atom whose own component differs from its residue's (one conformer of
    // a point of microheterogeneity) is its own author component too.
    const core::SymbolId own = row.chunk->component_id(row.chunk_row);
    // In a residue named SER, an atom whose own component is THR gets THR, and the residue's
    // author name is not consulted. A residue with no name at all also counts as different from an
    // atom that has a component.
    if (own != core::NO_SYMBOL && own != column_at(data.topology.residues.name, residue).value_or(core::NO_SYMBOL)) {
        return text_or(text_of(data, own), TextCell::unknown());
    }
    // Without an author name the label name stands for it, as for every
    // author item below: never unknown for a name the structure has.
    return text_or(text_of(data, column_at(data.topology.residues.auth_name, residue)),
                   TextCell::present(row.component_id));
}

// Resolves the symbol directly instead of through `text_of`, so the chain label stands in only
// when there is no author label or it does not resolve. That label is set in every walk, so the
// column needs no flag.
TextCell auth_asym_id(const Row& row) noexcept {
    const core::StructureData& data = row.atom.data();
    const auto id = column_at(data.topology.chains.auth_label, row.chain.index().value());
    const auto text = id ? data.symbols.resolve(*id) : std::nullopt;
    return TextCell::present(text ? *text : row.label_asym_id);
}

// Falls back to the atom's stored name, not to the label that `label_atom_id` may write for a
// repeated name. The name is blank unless the walk was asked for kRowTexts.
TextCell auth_atom_id(const Row& row) noexcept {
    return text_or(text_of(row.atom.data(), row.chunk->auth_name(row.chunk_row)), TextCell::present(row.atom_name));
}

// The choice is made per residue: an author number wins, otherwise the label number is used, and
// with neither the cell is inapplicable. A residue without an author number but with label number
// 12 gets 12.
IntCell auth_seq_id(const Row& row) noexcept {
    const auto& residues = row.atom.data().topology.residues;
    const IntCell author = sequence_number(residues.auth_number, row);
    return author.state == CellState::Present ? author : sequence_number(residues.number, row);
}

// The cell returned is a view of the caller's buffer, so it holds only until that buffer is
// written again or goes out of scope.
TextCell element_symbol(const Row& row, char (&buffer)[2]) noexcept {
    const auto element = row.chunk->element(row.chunk_row);
    if (!element) return TextCell::unknown();
    const std::string_view symbol = element->symbol();
    std::size_t n = 0;
    // Taking at most two characters keeps the writes inside the buffer. Only ASCII lower case is
    // changed: "Fe" becomes "FE", and "C" stays a single character.
    for (char c : symbol.substr(0, 2)) buffer[n++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return TextCell::present(std::string_view(buffer, n));
}

// Must agree with the number of columns `visit_columns` emits, the formal charge being the
// optional one. A column added or removed there needs the same change here.
std::uint32_t column_count(bool carries_formal_charge) noexcept { return carries_formal_charge ? 21 : 20; }

std::expected<void, core::Diagnostic> visit_columns(const cif::write::CanonicalProjection& projection,
                                                    std::uint64_t rows, const Emit& emit) {
    const core::Structure& s = *projection.structure;
    // The finished column is moved on to `emit`, so this function keeps none of them. An error
    // from the builder or from `emit` is returned alike.
    auto emit_result = [&](ColumnResult column) -> std::expected<void, core::Diagnostic> {
        if (!column) return std::unexpected(std::move(column).error());
        return emit(std::move(*column));
    };
    auto text = [&](std::string_view name, auto rule, unsigned needs = 0) {
        return emit_result(text_column(s, rows, name, rule, needs));
    };
    auto integer = [&](std::string_view name, auto rule, unsigned needs = 0) {
        return emit_result(integer_column(s, rows, name, rule, needs));
    };
    auto real = [&](std::string_view name, auto rule, unsigned needs = 0) {
        return emit_result(float_column(s, rows, name, rule, needs));
    };
    auto present = [](std::string_view t) { return TextCell::present(t); };

    // This column has to stay first and keep kTexts, because the walks after it throw their errors
    // away. From here on each step runs only if `r` still holds success, so the first failure ends
    // the sequence and is what the caller receives.
    std::expected<void, core::Diagnostic> r =
        text("group_PDB", [&](const Row& row) { return present(row.group()); }, kTexts);
    if (r) r = integer("id", [](const Row& row) { return IntCell::present(row.source_id); }, kRowTexts);
    if (r) r = emit_result(element_column(s, rows));
    // A name repeated within its residue takes the label the projection gives it.
    const cif::write::RepeatedNameLabels& labels = projection.name_labels();
    if (r) {
        r = text(
            "label_atom_id",
            [&](const Row& row) {
                // Labels are looked up by atom index and exist only for repeated names. Other
                // atoms use the row's own name, which is why kRowTexts is requested.
                return present(labels.label(row.atom.data(), row.atom.index().value()).value_or(row.atom_name));
            },
            kRowTexts);
    }
    if (r) r = text("label_alt_id", alt_id);
    if (r) r = text("label_comp_id", [&](const Row& row) { return present(row.component_id); }, kRowTexts);
    if (r) r = text("label_asym_id", [&](const Row& row) { return present(row.label_asym_id); });
    if (r) r = text("label_entity_id", entity_id);
    // Uses the label number alone, without the fallback that `auth_seq_id` has.
    if (r)
        r = integer("label_seq_id",
                    [](const Row& row) { return sequence_number(row.atom.data().topology.residues.number, row); });
    if (r) r = text("pdbx_PDB_ins_code", insertion_code);
    // Each axis is a column and thus a walk of its own, and each has to request the position.
    if (r) r = real("Cartn_x", [](const Row& row) { return coordinate(row, 0); }, kPosition);
    if (r) r = real("Cartn_y", [](const Row& row) { return coordinate(row, 1); }, kPosition);
    if (r) r = real("Cartn_z", [](const Row& row) { return coordinate(row, 2); }, kPosition);
    if (r) r = real("occupancy", [](const Row& row) { return measure(row.occupancy()); });
    if (r) r = real("B_iso_or_equiv", [](const Row& row) { return measure(row.b_factor()); });
    if (r) r = integer("auth_seq_id", auth_seq_id);
    // The author names fall back to the row's label texts.
    if (r) r = text("auth_comp_id", auth_comp_id, kRowTexts);
    if (r) r = text("auth_asym_id", auth_asym_id);
    if (r) r = text("auth_atom_id", auth_atom_id, kRowTexts);
    // The same answer has to be given to `column_count`, or the count would be off by one.
    if (r && projection.carries_formal_charge()) {
        r = integer("pdbx_formal_charge", [](const Row& row) {
            const auto charge = row.chunk->formal_charge(row.chunk_row);
            // A charge entry can exist without being marked present, so its value is written only
            // after the presence test and is unknown otherwise.
            if (charge && charge->second == core::Presence::Present) return IntCell::present(charge->first);
            return IntCell::unknown();
        });
    }
    if (r) r = integer("pdbx_PDB_model_num", [](const Row& row) { return IntCell::present(row.model_number); });
    return r;
}

}  // namespace korvalin::bcif::writer::atoms
