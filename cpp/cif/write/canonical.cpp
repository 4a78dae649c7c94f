/*
 * Renders a structure as canonical mmCIF text. Both write_canonical_to overloads wrap their
 * destination in a TextOutput and share write_canonical, which relabels the structure where
 * needed, projects it, and only then lets write_projected emit the categories in one fixed order.
 * The append helpers gather text in a string buffer, while secondary::write and write_struct_conn
 * write straight to the output, so the buffer has to be flushed before each of them. Output errors
 * stay in the TextOutput and are read once at the end.
 */
#include "cif/write/canonical.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "cif/write/atom_rows.hpp"
#include "cif/write/bonds.hpp"
#include "cif/write/cells.hpp"
#include "cif/write/polymer.hpp"
#include "cif/write/projection.hpp"
#include "cif/write/quoting.hpp"
#include "cif/write/references.hpp"
#include "cif/write/secondary.hpp"
#include "cif/write/supplement.hpp"
#include "core/io/text_output.hpp"
#include "core/structure/chain_labels.hpp"
#include "core/structure/ensemble_annotations.hpp"
#include "core/structure/sequence_references.hpp"
#include "core/structure/structure_data.hpp"
#include "core/util/fixed_point.hpp"

namespace korvalin::cif::write {
namespace {

// Rows are gathered into one buffer and handed to the output in pieces of
// about this size.
constexpr std::size_t kFlushBytes = 1 << 16;

// TextValue: the text quoted, or the marker for a missing one.
void append_text_or(std::string& out, std::optional<std::string_view> text, char missing) {
    // A missing text and an empty one both give the marker, written bare because a quoted . or ?
    // would read back as ordinary text.
    if (text && !text->empty()) append_quoted(out, *text);
    else out += missing;
}

std::optional<std::string_view> resolve(const core::StructureData& data, core::SymbolId id) noexcept {
    return data.symbols.resolve(id);
}

// A row past the end of a column counts as a missing value: with 2 entries, row 1 gives the second
// and row 2 gives nullopt.
template <typename T>
std::optional<T> column_at(const core::SharedVec<T>& column, std::uint32_t row) noexcept {
    if (row >= column.size()) return std::nullopt;
    return column[row];
}

std::optional<std::string_view> entity_id_text(const core::StructureData& data, std::uint32_t entity) noexcept {
    auto id = column_at(data.topology.entities.id, entity);
    if (!id) return std::nullopt;
    auto text = resolve(data, *id);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

std::string_view entity_kind_word(core::EntityKind kind) noexcept {
    switch (kind) {
        case core::EntityKind::Polymer: return "polymer";
        case core::EntityKind::NonPolymer: return "non-polymer";
        case core::EntityKind::Water: return "water";
        case core::EntityKind::Branched: return "branched";
        default: return "?";
    }
}

void append_tag_value(std::string& out, std::string_view tag, const std::optional<std::string>& value) {
    if (!value) return;
    out += tag;
    out += "   ";
    append_quoted(out, *value);
    out += "\n#\n";
}

void append_cell(std::string& out, const core::UnitCell& cell) {
    const std::pair<std::string_view, double> items[] = {
        {"_cell.length_a", cell.a},        {"_cell.length_b", cell.b},      {"_cell.length_c", cell.c},
        {"_cell.angle_alpha", cell.alpha}, {"_cell.angle_beta", cell.beta}, {"_cell.angle_gamma", cell.gamma},
    };
    for (const auto& [tag, value] : items) {
        out += tag;
        // Pads so that values start at column 21: _cell.length_a has 14 characters and gets 6
        // blanks, _cell.angle_alpha has 17 and gets 3. A tag longer than 20 would make the
        // unsigned difference wrap to a huge count.
        out.append(20 - tag.size(), ' ');
        append_fixed(out, value, 4);
        out += '\n';
    }
    out += "#\n";
}

void append_entities(std::string& out, const core::StructureData& data) {
    const core::EntityTable& entities = data.topology.entities;
    if (entities.empty()) return;
    static constexpr std::string_view items[] = {"id", "type", "pdbx_description"};
    append_loop_header(out, "_entity.", items);
    for (std::uint32_t e = 0; e < entities.size(); ++e) {
        append_text_or(out, entity_id_text(data, e), '.');
        out += ' ';
        out += entity_kind_word(entities.kind[e]);
        out += ' ';
        const auto description = column_at(entities.description, e);
        append_text_or(out, description ? resolve(data, *description) : std::nullopt, '.');
        out += '\n';
    }
    out += "#\n";
}

// Takes the structure rather than its entity table because the types come from the chains.
// Entities that declare no type get no row, and when none does the header is left out too.
void append_entity_poly(std::string& out, const core::Structure& structure) {
    const auto declared = polymer::declared_polymer_types(structure);
    if (declared.empty()) return;
    static constexpr std::string_view items[] = {"entity_id", "type"};
    append_loop_header(out, "_entity_poly.", items);
    for (const auto& [entity, type] : declared) {
        append_text_or(out, entity_id_text(structure.data(), entity), '.');
        out += ' ';
        // Quoted because the hybrid type name contains a blank, which would otherwise split it
        // into two values.
        append_quoted(out, type);
        out += '\n';
    }
    out += "#\n";
}

// The monomers of an entity when its sequence range is usable and not empty,
// and the file it was read from gave it: a sequence built from the modelled
// residues is not the entity's full sequence and is not written as one.
std::span<const core::SymbolId> monomers_of(const core::EntityTable& entities, std::uint32_t e) noexcept {
    // The size test comes first because sequence_range[e] is read below. The range is half-open:
    // start 3 and end 7 give monomers 3 to 6. A reversed range, or one past the end of the
    // sequence, gives an empty span.
    if (e >= entities.sequence_range.size() || entities.source_of(e) != core::SequenceSource::File) return {};
    const auto [start, end] = entities.sequence_range[e];
    if (start > end || end > entities.sequence.size()) return {};
    return entities.sequence.span().subspan(start, end - start);
}

void append_entity_poly_seq(std::string& out, const core::StructureData& data) {
    const core::EntityTable& entities = data.topology.entities;
    bool any = false;
    // A CIF loop needs at least one row, so this pass looks for an entity with monomers before the
    // header is written.
    for (std::uint32_t e = 0; e < entities.size() && !any; ++e) any = !monomers_of(entities, e).empty();
    if (!any) return;
    static constexpr std::string_view items[] = {"entity_id", "num", "mon_id"};
    append_loop_header(out, "_entity_poly_seq.", items);
    for (std::uint32_t e = 0; e < entities.size(); ++e) {
        const auto monomers = monomers_of(entities, e);
        for (std::size_t i = 0; i < monomers.size(); ++i) {
            append_text_or(out, entity_id_text(data, e), '.');
            out += ' ';
            // Numbers restart at 1 for each entity and follow the position in its range, so a
            // monomer whose name does not resolve still takes a number and shows as a dot.
            append_int(out, static_cast<std::int64_t>(i + 1));
            out += ' ';
            append_text_or(out, resolve(data, monomers[i]), '.');
            out += '\n';
        }
    }
    out += "#\n";
}

void append_anisotropy(std::string& out, const core::StructureData& data) {
    const core::AnisotropyTable& table = data.anisotropy;
    if (table.empty()) return;
    static constexpr std::string_view items[] = {"id",      "type_symbol", "U[1][1]", "U[2][2]",
                                                 "U[3][3]", "U[1][2]",     "U[1][3]", "U[2][3]"};
    append_loop_header(out, "_atom_site_anisotrop.", items);
    const std::size_t n = std::min(table.atoms().size(), table.tensors().size());
    const bool numbered_by_row = lacks_source_ids(data);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t atom = table.atoms()[i].value();
        // Table atoms are indices over the whole structure, while a chunk counts its own rows:
        // atom 130 in a chunk that starts at 100 is row 30. Atoms that no chunk holds are skipped.
        const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
        if (chunk == nullptr) continue;
        const std::uint32_t r = atom - chunk->first_atom();
        const auto source = written_source_id(*chunk, atom, numbered_by_row);
        // The id is what ties a tensor to its atom_site row, so an atom without one gets no row
        // here.
        if (!source) continue;
        append_int(out, *source);
        out += ' ';
        const auto element = chunk->element(r);
        if (element && element->is_known()) out += element->symbol();
        else out += '?';
        for (float u : table.tensors()[i]) {
            out += ' ';
            append_fixed(out, static_cast<double>(u), 5);
        }
        out += '\n';
    }
    out += "#\n";
}

// Everything after the projection. Text goes to `buffer` and on to `out` in
// pieces; a failure of the rendering checks is returned after the text
// written so far.
std::expected<void, CifWriteError> write_projected(core::TextOutput& out, const CanonicalProjection& projection) {
    const core::Structure& structure = *projection.structure;
    const core::StructureData& data = structure.data();
    // Entities and anisotropy of a ragged ensemble are its first model's,
    // which a reader applies to every model.
    const core::Structure& annotated = core::annotation_model(structure);
    const CifWriteOptions& options = *projection.options;
    const std::optional<std::string_view> extra =
        options.extra_cif ? std::optional<std::string_view>(*options.extra_cif) : std::nullopt;
    const bool charges = projection.carries_formal_charge();

    std::string buffer;
    buffer.reserve(kFlushBytes + 512);
    // Write errors are not seen here; the output holds them until write_canonical calls
    // take_error.
    auto flush = [&] {
        if (!buffer.empty()) out.write_str(buffer);
        buffer.clear();
    };

    buffer += "data_";
    buffer += projection.block_id;
    buffer += "\n#\n";
    append_tag_value(buffer, "_entry.id", data.metadata.id);
    append_tag_value(buffer, "_struct.title", data.metadata.title);
    append_tag_value(buffer, "_exptl.method", data.metadata.method);
    if (data.cell) append_cell(buffer, *data.cell);
    append_entities(buffer, annotated.data());
    append_entity_poly(buffer, annotated);
    append_entity_poly_seq(buffer, annotated.data());
    if (auto refs = structure.extension<core::SequenceReferences>()) references::append_references(buffer, *refs);
    supplement::append_space_group_and_refinement(buffer, structure, extra);
    // secondary::write bypasses the buffer, so everything gathered so far must go out first or the
    // categories would change places.
    flush();
    secondary::write(out, structure);
    supplement::append_extra(buffer, extra);

    // The header must list the columns in the order the rows fill them: 19 fixed ones, the formal
    // charge only when the projection carries one, then the model number. The same charges flag
    // goes to append_atom_site_rows so that header and rows agree, on 21 columns with charges and
    // 20 without.
    append_loop_header(buffer, "_atom_site.", std::span(kAtomSiteColumns).first(19));
    if (charges) buffer += "_atom_site.pdbx_formal_charge\n";
    buffer += "_atom_site.pdbx_PDB_model_num\n";
    auto rows = append_atom_site_rows(buffer, kFlushBytes, flush, structure, charges, projection.name_labels());
    if (!rows) {
        // Rows formatted before the failure may still be in the buffer, so they are handed over
        // before the error is returned.
        flush();
        return rows;
    }
    buffer += "#\n";

    // Every model's connections, once each.
    if (bonds::has_connections(structure)) {
        // write_struct_conn also writes directly to the output, so the end of atom_site must go
        // out before it. The flush leaves the buffer empty, which is why a failure can return at
        // once. The closing # line is added here because write_struct_conn leaves it to its
        // caller.
        flush();
        if (auto conn = bonds::write_struct_conn(out, structure, &projection.name_labels()); !conn) return conn;
        buffer += "#\n";
    }
    append_anisotropy(buffer, annotated.data());
    flush();
    return {};
}

std::expected<void, CifWriteToError> write_canonical(core::TextOutput& out, const core::Structure& given,
                                                     const CifWriteOptions& options) {
    // A relabelled structure is held in this local because the projection refers to its structure
    // through a pointer, which must stay valid until write_projected returns.
    const std::optional<core::Structure> relabelled = core::with_distinct_labels(given);
    const core::Structure& structure = relabelled ? *relabelled : given;
    auto projection = canonical_projection(structure, options);
    if (!projection) return std::unexpected(CifWriteToError{std::move(projection).error()});
    auto written = write_projected(out, *projection);
    // The output's own error is taken first, so it wins when the same run also has a rendering
    // failure. In either case part of the text may already have been handed over.
    if (auto error = out.take_error()) return std::unexpected(CifWriteToError{std::move(*error)});
    if (!written) return std::unexpected(CifWriteToError{std::move(written).error()});
    return {};
}

}  // namespace

void append_fixed(std::string& out, double value, int decimals) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The largest double has 309 digits before the point, so 400 characters also leave room for
    // the sign, the point and the 4 or 5 decimals used for cells and tensors.
    char digits[400];
    if (const auto text = core::fixed_point(digits, value, decimals)) out += *text;
}

std::expected<void, CifWriteToError> write_canonical_to(core::ByteWriter& out, const core::Structure& structure,
                                                        const CifWriteOptions& options) {
    core::TextOutput text(out);
    return write_canonical(text, structure, options);
}

std::expected<void, CifWriteToError> write_canonical_to(std::string& out, const core::Structure& structure,
                                                        const CifWriteOptions& options) {
    core::TextOutput text(out);
    return write_canonical(text, structure, options);
}

}  // namespace korvalin::cif::write
