/*
 * Encodes the descriptive categories that accompany the atom table: identifiers, unit cell,
 * entities and sequences, sequence references, supplementary CIF categories and anisotropy. The
 * public encode runs one helper per group in a fixed order, and each helper appends its finished
 * categories to a shared list, or nothing when the structure has no such data. Most helpers push
 * cells into typed column builders and gather the columns in a CategoryBuilder; supplementary data
 * instead goes through CIF text that is parsed back and encoded column by column. The first
 * failure stops the sequence, and the partial list is discarded.
 */
#include "bcif/writer/metadata.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "bcif/writer/column.hpp"
#include "bcif/writer/tables.hpp"
#include "cif/document/document_sink.hpp"
#include "cif/write/polymer.hpp"
#include "cif/write/projection.hpp"
#include "cif/write/references.hpp"
#include "cif/write/supplement.hpp"
#include "core/structure/ensemble_annotations.hpp"
#include "core/structure/sequence_references.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::bcif::writer::metadata {
namespace {

using Category = container::EncodedCategory;
using Categories = std::vector<Category>;
using TextCell = ColumnCell<std::string_view>;
using IntCell = ColumnCell<std::int64_t>;
using FloatCell = ColumnCell<double>;
using Status = std::expected<void, core::Diagnostic>;

// Collects the finished columns of one category.
struct CategoryBuilder {
    // The row count is set at construction and is not compared with the columns, so a caller must
    // push exactly that many cells into each builder.
    Category category;

    CategoryBuilder(std::string_view name, std::uint64_t rows) { category = Category{std::string(name), rows, {}}; }

    // Consumes the builder and appends its column, so the order of the calls is the column order.
    // A failed builder adds no column.
    template <typename Builder>
    Status add(Builder&& builder) {
        auto column = std::move(builder).finish();
        if (!column) return std::unexpected(std::move(column).error());
        category.columns.push_back(std::move(*column));
        return {};
    }

    // Finishes the builders in order and appends the category to `out`; the
    // first failure ends it.
    template <typename... Builders>
    Status finish_into(Categories& out, Builders&&... builders) {
        // The comma fold runs from left to right, so the argument order is the column order, and
        // after a failure the remaining builders are left unfinished. The category reaches `out`
        // only when all of them succeeded. Callers pass named builders, which are moved from here
        // and must not be used afterwards.
        Status r;
        ((r = r ? add(std::move(builders)) : r), ...);
        if (r) out.push_back(std::move(category));
        return r;
    }
};

// The text of a symbol; none when absent, unresolved or empty.
std::optional<std::string_view> symbol_text(const core::StructureData& data,
                                            const core::SharedVec<core::SymbolId>& column, std::uint32_t row) {
    // A symbol column may be shorter than its table; a row beyond its end counts as absent and is
    // not read.
    if (row >= column.size()) return std::nullopt;
    auto text = data.symbols.resolve(column[row]);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// The caller picks the missing form: the entity items pass ".", whereas optional_text below
// settles on "?".
TextCell text_or(std::optional<std::string_view> text, TextCell missing) {
    return text ? TextCell::present(*text) : missing;
}

TextCell optional_text(const std::optional<std::string>& text) {
    return text && !text->empty() ? TextCell::present(*text) : TextCell::unknown();
}

// Writes a category of one row and one item. An absent value writes no category at all, but an
// empty string is still written as a present text, unlike in optional_text.
Status one_text(Categories& out, const std::optional<std::string>& value, std::string_view category,
                std::string_view item) {
    if (!value) return {};
    CategoryBuilder c(category, 1);
    TextColumnBuilder b(item, 1);
    b.push(TextCell::present(*value));
    if (auto r = c.add(std::move(b)); !r) return r;
    out.push_back(std::move(c.category));
    return {};
}

// Rounds to the nearest multiple of 0.0001, with halves going away from zero: 90.00004 becomes
// 900000.4, then 900000, then 90.0.
double four_decimals(double v) { return std::round(v * 10000.0) / 10000.0; }

// A structure without a unit cell gets no category. Otherwise the six values become six columns of
// one row, in the order of the list, and the category is appended after the last one succeeded.
Status cell(Categories& out, const core::StructureData& data) {
    if (!data.cell) return {};
    const core::UnitCell& u = *data.cell;
    CategoryBuilder c("_cell", 1);
    const std::pair<std::string_view, double> items[] = {{"length_a", u.a},      {"length_b", u.b},
                                                         {"length_c", u.c},      {"angle_alpha", u.alpha},
                                                         {"angle_beta", u.beta}, {"angle_gamma", u.gamma}};
    for (const auto& [name, value] : items) {
        FloatColumnBuilder b(name, 1);
        b.push(FloatCell::present(four_decimals(value)));
        if (auto r = c.add(std::move(b)); !r) return r;
    }
    out.push_back(std::move(c.category));
    return {};
}

// An entity kind outside 0 to 3 gives an empty word, which entities() writes as "?".
std::string_view entity_kind_word(core::EntityKind kind) {
    switch (static_cast<std::uint8_t>(kind)) {
        case 0: return "polymer";
        case 1: return "non-polymer";
        case 2: return "water";
        case 3: return "branched";
        default: return {};
    }
}

// Writes up to three categories that share the entity ids: one row per entity, one per declared
// polymer type, and one per monomer of a sequence taken from the file. Without entities it writes
// none, and the last two are left out when they would have no rows.
Status entities(Categories& out, const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    const core::EntityTable& t = data.topology.entities;
    const auto n = static_cast<std::uint32_t>(t.kind.size());
    if (n == 0) return {};
    // The three categories take their ids from this one function, so an entity is named alike in
    // each of them, including "." when it has no id.
    auto id_of = [&](std::uint32_t e) { return text_or(symbol_text(data, t.id, e), TextCell::inapplicable()); };
    {
        CategoryBuilder c("_entity", n);
        TextColumnBuilder id("id", n), type("type", n), description("pdbx_description", n);
        for (std::uint32_t e = 0; e < n; ++e) {
            id.push(id_of(e));
            const std::string_view word = entity_kind_word(t.kind[e]);
            type.push(word.empty() ? TextCell::unknown() : TextCell::present(word));
            description.push(text_or(symbol_text(data, t.description, e), TextCell::inapplicable()));
        }
        if (auto r = c.finish_into(out, id, type, description); !r) return r;
    }
    if (const auto declared = cif::write::polymer::declared_polymer_types(structure); !declared.empty()) {
        CategoryBuilder c("_entity_poly", declared.size());
        TextColumnBuilder id("entity_id", declared.size()), type("type", declared.size());
        // `e` is the entity's index in the table, not its written id, so it goes through id_of
        // like the rows above.
        for (const auto& [e, word] : declared) {
            id.push(id_of(e));
            type.push(TextCell::present(word));
        }
        if (auto r = c.finish_into(out, id, type); !r) return r;
    }
    const std::size_t monomers = t.sequence.size();
    // Only sequences the source file gave: one built from the modelled
    // residues is not the entity's full sequence.
    auto range_of = [&](std::uint32_t e) -> std::pair<std::uint32_t, std::uint32_t> {
        // An entity without a range, with a sequence from another source, or with bounds outside
        // the monomer list gets the empty range {0, 0}. That keeps second - first from wrapping
        // below zero and keeps the loop further down inside t.sequence.
        if (e >= t.sequence_range.size() || t.source_of(e) != core::SequenceSource::File) return {0, 0};
        const auto [start, end] = t.sequence_range[e];
        if (start > end || end > monomers) return {0, 0};
        return {start, end};
    };
    std::uint64_t total = 0;
    // The rows are counted before the builders exist because the category needs its row count up
    // front. Both passes ask range_of, so the count and the pushed cells agree.
    for (std::uint32_t e = 0; e < n; ++e) total += range_of(e).second - range_of(e).first;
    if (total == 0) return {};
    CategoryBuilder c("_entity_poly_seq", total);
    TextColumnBuilder id("entity_id", total), monomer("mon_id", total);
    IntegerColumnBuilder num("num", total);
    for (std::uint32_t e = 0; e < n; ++e) {
        const auto [start, end] = range_of(e);
        // The range is half open and the numbering restarts for each entity: the range 4 to 7
        // reads monomers 4, 5 and 6 and numbers them 1, 2 and 3.
        for (std::uint32_t p = start; p < end; ++p) {
            id.push(id_of(e));
            num.push(IntCell::present(static_cast<std::int64_t>(p - start) + 1));
            monomer.push(text_or(symbol_text(data, t.sequence, p), TextCell::inapplicable()));
        }
    }
    if (auto r = c.finish_into(out, id, num, monomer); !r) return r;
    return {};
}

// Reads the sequence references attached to the structure as an extension; without that extension
// nothing is written. References and alignments are handled independently, so either category can
// appear without the other.
Status references(Categories& out, const core::Structure& structure) {
    const auto refs = structure.extension<core::SequenceReferences>();
    if (!refs) return {};
    if (const std::size_t n = refs->references.size(); n > 0) {
        CategoryBuilder c("_struct_ref", n);
        TextColumnBuilder id("id", n), entity("entity_id", n), db_name("db_name", n), db_code("db_code", n),
            accession("pdbx_db_accession", n), sequence("pdbx_seq_one_letter_code", n);
        for (const core::ReferenceSequence& r : refs->references) {
            // The two ids are written as present even when empty, while the optional texts turn
            // into "?" when absent or empty.
            id.push(TextCell::present(r.id));
            entity.push(TextCell::present(r.entity_id));
            db_name.push(optional_text(r.db_name));
            db_code.push(optional_text(r.db_code));
            accession.push(optional_text(r.pdbx_db_accession));
            sequence.push(optional_text(r.pdbx_seq_one_letter_code));
        }
        if (auto r = c.finish_into(out, id, entity, db_name, db_code, accession, sequence); !r) return r;
    }
    if (const std::size_t n = refs->alignments.size(); n > 0) {
        CategoryBuilder c("_struct_ref_seq", n);
        TextColumnBuilder align("align_id", n), ref("ref_id", n), strands("pdbx_strand_id", n);
        IntegerColumnBuilder seq_beg("seq_align_beg", n), seq_end("seq_align_end", n), db_beg("db_align_beg", n),
            db_end("db_align_end", n);
        std::vector<std::string> joined;
        joined.reserve(n);
        // An alignment bound that is not given becomes "?", not a 0 that could be read as a
        // position.
        auto number = [](const std::optional<std::int64_t>& v) {
            return v ? IntCell::present(*v) : IntCell::unknown();
        };
        for (const core::ReferenceAlignment& a : refs->alignments) {
            align.push(TextCell::present(a.align_id));
            ref.push(TextCell::present(a.ref_id));
            std::string text;
            // Joins the strand ids with commas and no spaces, so "A" and "B" give "A,B" and a
            // single id stays as it is. An empty list gives "?".
            for (std::size_t i = 0; i < a.strand_ids.size(); ++i) {
                if (i > 0) text += ',';
                text += a.strand_ids[i];
            }
            strands.push(text.empty() ? TextCell::unknown() : TextCell::present(text));
            seq_beg.push(number(a.seq_align_beg));
            seq_end.push(number(a.seq_align_end));
            db_beg.push(number(a.db_align_beg));
            db_end.push(number(a.db_align_end));
        }
        if (auto r = c.finish_into(out, align, ref, strands, seq_beg, seq_end, db_beg, db_end); !r) return r;
    }
    return {};
}

// Lets the mmCIF supplement code produce text and encodes what the parser reads back from it, so
// both formats draw these categories from one source. The structure and the optional extra CIF
// text from the options both feed that text.
Status supplementary(Categories& out, const core::Structure& structure, const cif::write::CifWriteOptions& options) {
    std::string text;
    const std::optional<std::string_view> extra =
        options.extra_cif ? std::optional<std::string_view>(*options.extra_cif) : std::nullopt;
    cif::write::supplement::write(text, structure, extra);
    // This test has to come before the header is inserted, since afterwards the text is never
    // empty.
    if (text.empty()) return {};
    // CIF items must stand inside a data block, so a header is put in front for the parser. The
    // block name is not used below.
    text.insert(0, "data_x\n");
    auto parsed = cif::parse(text);
    if (!parsed) {
        // Only the first parser diagnostic is passed on; the generic E1401 covers a failure that
        // brings none.
        if (!parsed.error().diagnostics.empty()) return std::unexpected(parsed.error().diagnostics.front());
        return std::unexpected(
            core::Diagnostic(core::Code::error(1401)).with_message("supplementary categories did not parse"));
    }
    // Categories are appended in parsed order, without a check for a name that `out` already
    // holds.
    for (const cif::DataBlock& block : parsed->value.blocks) {
        for (const cif::Category& category : block.categories()) {
            // Category names in this list carry a leading underscore, as in "_cell", while item
            // names go without the category.
            Category encoded{"_" + category.name(), category.row_count(), {}};
            encoded.columns.reserve(category.column_count());
            for (std::size_t i = 0; i < category.column_count(); ++i) {
                auto column = encode_parsed_column(category.item_name(i), category.column_at(i));
                if (!column) return std::unexpected(std::move(column).error());
                encoded.columns.push_back(std::move(*column));
            }
            out.push_back(std::move(encoded));
        }
    }
    return {};
}

// The anisotropy table as atom_site_anisotrop, as the mmCIF writer gives
// it: each atom's written serial, its element ("?" when unknown) and the
// six U components, here as their exact 32-bit values; a row whose atom
// has no written serial is left out.
Status anisotropy(Categories& out, const core::StructureData& data) {
    const core::AnisotropyTable& table = data.anisotropy;
    if (table.empty()) return {};
    struct Row {
        std::uint32_t serial;
        std::optional<core::Element> element;
        const core::AnisotropicTensor* u;
    };
    std::vector<Row> rows;
    // Atoms and tensors are parallel lists, so the shorter one limits the rows and neither is read
    // past its end.
    const std::size_t n = std::min(table.atoms().size(), table.tensors().size());
    rows.reserve(n);
    // Determined once for the whole table, so that all serials follow the same numbering rule.
    const bool numbered_by_row = cif::write::lacks_source_ids(data);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t atom = table.atoms()[i].value();
        // The table stores structure-wide atom indices. An index that no chunk covers is skipped;
        // otherwise the chunk's first atom is subtracted to reach the element, so atom 105 in a
        // chunk starting at 100 is its element 5.
        const core::AtomChunk* chunk = core::find_chunk(data.chunks.span(), atom);
        if (chunk == nullptr) continue;
        const auto serial = cif::write::written_source_id(*chunk, atom, numbered_by_row);
        if (!serial) continue;
        // The row points into the tensor table and copies nothing, so `data` has to stay alive and
        // unchanged until the last component is encoded.
        rows.push_back(Row{*serial, chunk->element(atom - chunk->first_atom()), &table.tensors()[i]});
    }
    static constexpr std::array<std::string_view, 6> kComponents = {"U[1][1]", "U[2][2]", "U[3][3]",
                                                                    "U[1][2]", "U[1][3]", "U[2][3]"};
    // The row count is taken after filtering, so skipped atoms do not count, and the columns below
    // all walk this same list.
    CategoryBuilder c("_atom_site_anisotrop", rows.size());
    IntegerColumnBuilder id("id", rows.size());
    TextColumnBuilder type("type_symbol", rows.size());
    for (const Row& row : rows) {
        id.push(IntCell::present(row.serial));
        type.push(row.element && row.element->is_known() ? TextCell::present(row.element->symbol())
                                                         : TextCell::unknown());
    }
    if (auto r = c.add(std::move(id)); !r) return r;
    if (auto r = c.add(std::move(type)); !r) return r;
    // Makes one pass per component and finishes each column before the next begins, so the values
    // of just one component are gathered at a time. The position of a name in kComponents is also
    // the index into the tensor, so the two orders must match.
    for (std::size_t k = 0; k < kComponents.size(); ++k) {
        FloatColumnBuilder u(kComponents[k], rows.size(), encode::FloatPrecision::Single);
        for (const Row& row : rows) u.push(FloatCell::present(static_cast<double>((*row.u)[k])));
        if (auto r = c.add(std::move(u)); !r) return r;
    }
    out.push_back(std::move(c.category));
    return {};
}

}  // namespace

// Translates each parsed value into a table cell of the same kind, keeping the row order and the
// difference between "." and "?". Each dereference relies on the case just matched: the accessor
// is used only for the kind that v.kind() reported. The encoding itself is left to
// tables::encode_column.
std::expected<container::EncodedColumn, core::Diagnostic> encode_parsed_column(std::string_view name,
                                                                               const cif::Column& column) {
    std::vector<tables::TableValue> cells;
    cells.reserve(column.values.size());
    for (const cif::CifValue& v : column.values) {
        switch (v.kind()) {
            case cif::ValueKind::Inapplicable: cells.emplace_back(tables::Inapplicable{}); break;
            case cif::ValueKind::Unknown: cells.emplace_back(tables::Unknown{}); break;
            case cif::ValueKind::Text: cells.emplace_back(*v.text()); break;
            case cif::ValueKind::Integer: cells.emplace_back(*v.integer()); break;
            case cif::ValueKind::Float: cells.emplace_back(*v.floating()); break;
        }
    }
    return tables::encode_column(name, cells);
}

// Each step runs only if the one before it succeeded, and the sequence of calls is the order of
// the categories in the result. The projection supplies the structure and the options, and both
// pointers must be set because they are dereferenced without a test.
std::expected<std::vector<container::EncodedCategory>, core::Diagnostic> encode(
    const cif::write::CanonicalProjection& projection) {
    const core::Structure& structure = *projection.structure;
    const core::StructureData& data = structure.data();
    Categories out;
    Status r = one_text(out, data.metadata.id, "_entry", "id");
    if (r) r = one_text(out, data.metadata.title, "_struct", "title");
    if (r) r = one_text(out, data.metadata.method, "_exptl", "method");
    if (r) r = cell(out, data);
    // A ragged ensemble's entities are its first model's.
    if (r) r = entities(out, core::annotation_model(structure));
    if (r) r = references(out, structure);
    if (r) r = supplementary(out, structure, *projection.options);
    // A ragged ensemble's anisotropy is its first model's, as in mmCIF.
    if (r) r = anisotropy(out, core::annotation_model(structure).data());
    if (!r) return std::unexpected(std::move(r).error());
    return out;
}

}  // namespace korvalin::bcif::writer::metadata
