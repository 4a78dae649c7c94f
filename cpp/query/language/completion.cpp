/*
 * Works out which words may stand at a byte cursor in a query text and which bytes such a word
 * replaces. The entry point first refuses a cursor that splits a character or lies past the end,
 * then scans backwards for the word being typed and for what precedes it. That context picks one
 * source: alias names after a dollar sign, a structure's own texts after a column, or else the
 * fixed keyword, column and macro words. Candidates are kept by a case-sensitive prefix test. The
 * lexer runs last, so its diagnostic never removes an item.
 */
#include "query/language/completion.hpp"

#include <unordered_set>

#include "core/span/utf8.hpp"
#include "core/structure/structure_data.hpp"
#include "query/api/aliases.hpp"
#include "query/language/lexer.hpp"
#include "query/language/utf8.hpp"
#include "query/language/vocabulary.hpp"

namespace korvalin::query {
namespace {

bool completion_is_space(const CodePoint& c) noexcept { return c.valid && core::is_unicode_white_space(c.value); }

bool is_separator(const CodePoint& c) noexcept {
    return completion_is_space(c) || c.value == '(' || c.value == ')' || c.value == ',';
}

// The character that ends right before byte i.
CodePoint before(std::string_view text, std::size_t i, std::size_t& start) noexcept {
    // i must be above 0, since no character ends before the start of the text; the callers test
    // this first. The start is handed back so that a backward scan can go on from it.
    start = previous_boundary(text, i);
    return decode_utf8(text, start);
}

// Tests single bytes, so every byte of a multi-byte UTF-8 character is refused and an alias being
// typed can hold ASCII characters only.
bool name_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Collects texts in first-seen order, each once.
class Distinct {
public:
    void add(std::optional<std::string_view> text) {
        // Both containers hold views, so the texts must outlive them. The insert tells whether the
        // text is new, which keeps first-seen order although the set itself has none.
        if (text && seen_.insert(*text).second) out_.push_back(*text);
    }
    std::vector<std::string_view> take() && { return std::move(out_); }

private:
    std::unordered_set<std::string_view> seen_;
    std::vector<std::string_view> out_;
};

enum class ValueSource { None, Chains, Residues, Atoms };

// A column that falls to the default has no values to offer: with a structure given, a plain word
// after it gets no items at all, not even keywords.
ValueSource source_of(Column column) noexcept {
    switch (column) {
        case Column::Chain:
        case Column::LabelChain:
        case Column::AuthChain: return ValueSource::Chains;
        case Column::ResidueName:
        case Column::LabelResidueName:
        case Column::AuthResidueName: return ValueSource::Residues;
        case Column::AtomName:
        case Column::LabelAtomName:
        case Column::AuthAtomName: return ValueSource::Atoms;
        default: return ValueSource::None;
    }
}

}  // namespace

std::string_view kind_name(CompletionKind kind) noexcept {
    switch (kind) {
        case CompletionKind::Keyword: return "keyword";
        case CompletionKind::Column: return "column";
        case CompletionKind::Macro: return "macro";
        case CompletionKind::Alias: return "alias";
        case CompletionKind::Value: return "value";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "keyword";
}

const std::vector<std::string_view>& completion_keywords() {
    static const std::vector<std::string_view> words = {
        "and",   "or", "not",   "within", "beyond", "around", "sphzone",   "sphlayer", "isolayer", "cyzone", "cylayer",
        "point", "of", "byres", "same",   "as",     "group",  "connected", "bonded",   "by",       "to"};
    return words;
}

const std::vector<std::string_view>& completion_columns() {
    static const std::vector<std::string_view> words = [] {
        std::vector<std::string_view> out;
        for (std::size_t i = 0; i < kColumnCount; ++i) {
            const auto column = static_cast<Column>(i);
            // Assembly is skipped at its own enum position because the line after next inserts it
            // behind the alternate location; without the skip it could be listed twice.
            if (column == Column::Assembly) continue;
            out.push_back(column_keyword(column));
            if (column == Column::AlternateLocation) out.push_back(column_keyword(Column::Assembly));
        }
        return out;
    }();
    return words;
}

std::vector<std::string_view> StructureTexts::chain_labels() const {
    const auto& chains = structure_->topology.chains;
    Distinct out;
    for (std::size_t i = 0; i < chains.size(); ++i) {
        if (chains.label[i] != core::NO_SYMBOL) out.add(structure_.resolve(chains.label[i]));
        // The author label column may be shorter than the chain table, so the index is checked
        // before the read. Chains labelled A and B that both have the author label A give just A,
        // B.
        if (i < chains.auth_label.size() && chains.auth_label[i] != core::NO_SYMBOL) {
            out.add(structure_.resolve(chains.auth_label[i]));
        }
    }
    return std::move(out).take();
}

std::vector<std::string_view> StructureTexts::residue_names() const {
    const auto& residues = structure_->topology.residues;
    Distinct out;
    for (std::size_t i = 0; i < residues.size(); ++i) {
        if (residues.name[i] != core::NO_SYMBOL) out.add(structure_.resolve(residues.name[i]));
    }
    return std::move(out).take();
}

std::vector<std::string_view> StructureTexts::atom_names() const {
    Distinct out;
    for (const core::AtomChunk& chunk : structure_->chunks) {
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            const auto name = chunk.atom_name(row);
            if (name && *name != core::NO_SYMBOL) out.add(structure_.resolve(*name));
        }
    }
    return std::move(out).take();
}

Completion complete(std::string_view text, std::uint64_t cursor_offset, const QueryAliases& aliases,
                    const StructureValues* structure) {
    Completion result;
    const bool past_end = cursor_offset > text.size();
    // Bytes of the form 10xxxxxx continue a character. In a text that is one two-byte character,
    // cursor 1 is refused while 0 and 2 are accepted.
    const bool inside_character =
        !past_end && cursor_offset < text.size() && (static_cast<unsigned char>(text[cursor_offset]) & 0xC0) == 0x80;
    if (past_end || inside_character) {
        std::size_t start = 0;
        const std::size_t limit = past_end ? text.size() : static_cast<std::size_t>(cursor_offset);
        if (limit > 0) {
            start = limit - 1;
            // A UTF-8 character has at most three continuation bytes, so three steps back are
            // enough to reach its first byte. The reported span is empty: past the end of "abc" it
            // starts and ends at 2.
            for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++k)
                --start;
        }
        result.diagnostics.push_back(syntax(end_position(text), "completion cursor must be a UTF-8 byte boundary"));
        result.start = result.end = start;
        return result;
    }
    const auto cursor = static_cast<std::size_t>(cursor_offset);
    std::size_t at = 0;

    // The word being typed starts right after the nearest separator.
    std::size_t word_start = 0;
    for (std::size_t i = cursor; i > 0;) {
        if (is_separator(before(text, i, at))) {
            word_start = i;
            break;
        }
        i = at;
    }
    const std::string_view prefix = text.substr(word_start, cursor - word_start);

    // Right after a comparison operator nothing is offered.
    bool after_operator = false;
    // Only white space is skipped here, so in "x < 5" the 5 counts as following the operator,
    // while an opening parenthesis in between ends the scan and lifts the block.
    for (std::size_t i = word_start; i > 0;) {
        const CodePoint c = before(text, i, at);
        if (completion_is_space(c)) {
            i = at;
            continue;
        }
        after_operator = c.value == '<' || c.value == '=' || c.value == '>';
        break;
    }

    // A "$" at the start of a word, followed by name characters only.
    bool alias_context = false;
    std::string_view alias_prefix;
    if (cursor > 0) {
        // The search begins at the byte before the cursor and finds the nearest dollar sign;
        // cursor must be above 0 or the subtraction would wrap around.
        if (const std::size_t dollar = text.rfind('$', cursor - 1); dollar != std::string_view::npos) {
            bool names_only = true;
            for (std::size_t i = dollar + 1; i < cursor; ++i) names_only = names_only && name_char(text[i]);
            const bool starts_word = dollar == 0 || is_separator(before(text, dollar, at));
            if (names_only && starts_word) {
                alias_context = true;
                alias_prefix = text.substr(dollar + 1, cursor - dollar - 1);
            }
        }
    }

    // Aliases are tested first, so they are offered even after a comparison operator or a column
    // name.
    if (alias_context) {
        for (std::string_view name : aliases.names()) {
            if (name.starts_with(alias_prefix)) result.items.push_back({std::string(name), CompletionKind::Alias});
        }
    } else if (!after_operator) {
        // The word before the separators that precede the current one.
        std::size_t previous_end = word_start;
        while (previous_end > 0 && is_separator(before(text, previous_end, at))) previous_end = at;
        std::size_t previous_start = previous_end;
        while (previous_start > 0 && !is_separator(before(text, previous_start, at))) previous_start = at;
        const auto column = column_from_name(text.substr(previous_start, previous_end - previous_start));

        if (column && structure) {
            std::vector<std::string_view> values;
            switch (source_of(*column)) {
                case ValueSource::Chains: values = structure->chain_labels(); break;
                case ValueSource::Residues: values = structure->residue_names(); break;
                case ValueSource::Atoms: values = structure->atom_names(); break;
                case ValueSource::None: break;
            }
            for (std::string_view v : values) {
                if (v.starts_with(prefix)) result.items.push_back({std::string(v), CompletionKind::Value});
            }
        } else {
            // An empty prefix matches every word, so the full vocabulary is offered only while the
            // text before the cursor is blank. After "water " nothing is offered, but "water a"
            // brings up "and", "around" and "as".
            bool only_space = true;
            for (std::size_t i = 0; i < cursor && only_space;) {
                const CodePoint c = decode_utf8(text, i);
                only_space = completion_is_space(c);
                i += c.length;
            }
            if (!prefix.empty() || only_space) {
                auto offer = [&](const std::vector<std::string_view>& words, CompletionKind kind) {
                    for (std::string_view w : words) {
                        if (w.starts_with(prefix)) result.items.push_back({std::string(w), kind});
                    }
                };
                offer(completion_keywords(), CompletionKind::Keyword);
                offer(completion_columns(), CompletionKind::Column);
                for (std::size_t i = 0; i < kMacroCount; ++i) {
                    const std::string_view w = macro_keyword(static_cast<MacroKind>(i));
                    if (w.starts_with(prefix)) result.items.push_back({std::string(w), CompletionKind::Macro});
                }
            }
        }
    }

    // Lexing stops at the cursor, so text after it cannot cause a diagnostic. An error is added
    // beside the items already found.
    if (auto lexed = lex(text.substr(0, cursor)); !lexed) result.diagnostics.push_back(std::move(lexed.error()));
    result.start = word_start;
    result.end = cursor;
    return result;
}

}  // namespace korvalin::query
