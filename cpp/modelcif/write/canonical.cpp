/*
 * Writes a model as CIF text: its categories in order, and the dense matrix as a loop at its
 * recorded position among them. write_categories_to offers each position to write_dense_at, which
 * writes only when the matrix belongs there. Both kinds of loop gather their text in a ChunkedText
 * and stop early once the output reports an error. The output is not told of a failure by the
 * writers; they read its error state, so a caller must check it afterwards.
 */
#include "modelcif/write/canonical.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "cif/write/quoting.hpp"
#include "core/util/float_format.hpp"
#include "modelcif/write/table.hpp"

namespace korvalin::modelcif::write {

namespace {

// Rows are gathered here and handed to the output in pieces of about this
// size, so a large loop costs few writes and little memory.
constexpr std::size_t kChunk = 1 << 16;

// Buffers text in front of an output it only borrows. Writers append through the reference from
// text(), which stays usable across flushes because the string is emptied and not replaced.
class ChunkedText {
public:
    // The extra room lets a usual row run past the chunk size without growing the buffer, as the
    // size is tested only between rows.
    explicit ChunkedText(core::TextOutput& out) : out_(out) { text_.reserve(kChunk + 256); }
    // Hands over the last partial chunk, so writers may return at any point without flushing. The
    // output must therefore outlive this object.
    ~ChunkedText() { flush(); }
    ChunkedText(const ChunkedText&) = delete;
    ChunkedText& operator=(const ChunkedText&) = delete;

    std::string& text() noexcept { return text_; }
    // Passes the text on once a chunk is full; false once the output failed.
    bool maybe_flush() {
        if (text_.size() >= kChunk) flush();
        // The error is read after every row, even when nothing was flushed.
        return !out_.error().has_value();
    }
    void flush() {
        if (!text_.empty()) out_.write_str(text_);
        text_.clear();
    }

private:
    core::TextOutput& out_;
    std::string text_;
};

void append_int(std::string& out, std::int64_t value) {
    // The longest 64-bit value takes 20 characters, such as -9223372036854775808. to_chars adds no
    // terminator, so the returned pointer marks the end.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// A cell of a kept category as CIF text.
void append_cell(std::string& out, const std::optional<cif::CifValueRef>& value) {
    if (!value) {
        out += '?';
        return;
    }
    switch (value->kind()) {
        case cif::ValueKind::Inapplicable: out += '.'; break;
        case cif::ValueKind::Unknown: out += '?'; break;
        case cif::ValueKind::Text: cif::write::append_quoted(out, *value->text()); break;
        case cif::ValueKind::Integer: append_int(out, *value->integer()); break;
        case cif::ValueKind::Float: core::append_float(out, *value->floating()); break;
    }
}

void append_tag(std::string& out, std::string_view category, std::string_view item) {
    out += '_';
    out += category;
    out += '.';
    out += item;
}

void write_category(ChunkedText& chunks, const ModelCategory& category) {
    // A loop_ header without values is not valid CIF, so an empty category leaves no trace.
    if (category.rows == 0) return;
    std::string& out = chunks.text();
    auto cell = [&](std::size_t column, std::size_t row) {
        // A column that is missing still yields a "?". CIF assigns loop values by counting them,
        // so a left-out cell would shift all that follow.
        append_cell(out, column < category.columns.size() ? category.columns[column].value(row) : std::nullopt);
    };
    // A single row is written as one tag and value per line, without a loop.
    if (category.rows == 1) {
        for (std::size_t j = 0; j < category.items.size(); ++j) {
            append_tag(out, category.name, category.items[j]);
            out += ' ';
            cell(j, 0);
            out += '\n';
        }
    } else {
        out += "loop_\n";
        for (const std::string& item : category.items) {
            append_tag(out, category.name, item);
            out += '\n';
        }
        for (std::uint64_t r = 0; r < category.rows; ++r) {
            for (std::size_t j = 0; j < category.items.size(); ++j) {
                if (j != 0) out += ' ';
                cell(j, static_cast<std::size_t>(r));
            }
            out += '\n';
            if (!chunks.maybe_flush()) return;
        }
    }
    out += "#\n";
}

}  // namespace

void write_dense_at(core::TextOutput& out, const ModelCif& model, std::size_t position) {
    if (!model.pae || model.pae->position != position || model.pae->matrix.size() == 0) return;
    if (out.error()) return;
    const DensePae& pae = *model.pae;
    const ResidueIndex& residues = pae.residues;
    const std::uint64_t n = pae.matrix.size();

    // The texts of every residue, once: quoted chain and component, decimal
    // seq; a residue whose chain does not exist writes no rows.
    struct ResidueText {
        std::string chain, seq, comp;
        bool valid = false;
    };
    // The shorter of matrix size and residue list counts; matrix rows without an entry are passed
    // over below.
    std::vector<ResidueText> texts(static_cast<std::size_t>(std::min<std::uint64_t>(n, residues.entries.size())));
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const ResidueIndex::Entry& entry = residues.entries[k];
        if (entry.chain >= residues.chains.size()) continue;
        texts[k].valid = true;
        cif::write::append_quoted(texts[k].chain, residues.chains[entry.chain]);
        append_int(texts[k].seq, entry.seq);
        if (const auto comp = residues.component_of(entry)) {
            cif::write::append_quoted(texts[k].comp, *comp);
        } else {
            texts[k].comp.push_back('?');
        }
    }
    const std::string model_id = cif::write::quote_text(pae.model_id);
    const std::string metric_id = cif::write::quote_text(pae.metric_id);
    std::vector<PairwiseColumn> columns;
    columns.reserve(pae.columns.size());
    // Item names are resolved once, so the inner loop can switch on a kind instead of comparing
    // strings for every cell.
    for (const std::string& item : pae.columns) columns.push_back(PairwiseColumn::of_item(item));

    ChunkedText chunks(out);
    std::string& text = chunks.text();
    text += "loop_\n";
    for (const std::string& item : pae.columns) {
        append_tag(text, kPairwiseCategory, item);
        text += '\n';
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i >= texts.size() || !texts[i].valid) continue;
        const ResidueText& first = texts[static_cast<std::size_t>(i)];
        for (std::uint64_t j = 0; j < n; ++j) {
            if (j >= texts.size() || !texts[j].valid) continue;
            const ResidueText& second = texts[static_cast<std::size_t>(j)];
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (c != 0) text += ' ';
                // Columns without a side, such as the ordinal or the value, also get the first
                // residue here but never read it.
                const ResidueText& residue = columns[c].side == 2 ? second : first;
                switch (columns[c].kind) {
                    case PairwiseKind::Ordinal: {
                        char digits[24];
                        // Derived from the matrix position, counting from 1: with n = 3, cell (1,
                        // 0) gets ordinal 4.
                        text.append(digits, std::to_chars(digits, digits + sizeof digits, i * n + j + 1).ptr);
                        break;
                    }
                    case PairwiseKind::Model: text += model_id; break;
                    case PairwiseKind::Metric: text += metric_id; break;
                    case PairwiseKind::Asym: text += residue.chain; break;
                    case PairwiseKind::Seq: text += residue.seq; break;
                    case PairwiseKind::Comp: text += residue.comp; break;
                    case PairwiseKind::Value: {
                        const auto value = pae.matrix.get_f64(i, j);
                        if (value) {
                            core::append_float(text, *value);
                        } else {
                            // A cell without a value still fills its column, which keeps the row
                            // at full width.
                            text += '?';
                        }
                        break;
                    }
                }
            }
            text += '\n';
            // On failure this leaves both loops at once, without the closing "#".
            if (!chunks.maybe_flush()) return;
        }
    }
    text += "#\n";
}

void write_categories_to(core::TextOutput& out, const ModelCif& model) {
    for (std::size_t c = 0; c < model.categories.size(); ++c) {
        // Position c lies before category c, so a matrix at position 2 follows categories 0 and 1.
        write_dense_at(out, model, c);
        if (out.error()) return;
        // Created anew for each category, so its destructor has flushed before the next round
        // writes to the same output. A buffer kept across rounds would let a matrix loop overtake
        // the category before it.
        ChunkedText chunks(out);
        write_category(chunks, model.categories[c]);
    }
    // Covers a matrix placed after the last category, and one in a model with no categories at
    // all, where the position is 0.
    write_dense_at(out, model, model.categories.size());
}

}  // namespace korvalin::modelcif::write
