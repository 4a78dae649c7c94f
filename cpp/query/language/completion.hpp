#pragma once
// Completion of a selection text being edited: what may be typed at a byte
// cursor. Keywords, columns and macro words at the start of a clause, named
// queries after "$", and a structure's chain labels, residue names or atom
// names after a column of that kind. The text is never compiled; only the
// text before the cursor is lexed, to report a lexing problem.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::query {

class QueryAliases;

enum class CompletionKind : std::uint8_t { Keyword = 0, Column = 1, Macro = 2, Alias = 3, Value = 4 };

// "keyword", "column", "macro", "alias", "value".
std::string_view kind_name(CompletionKind kind) noexcept;

struct CompletionItem {
    std::string text;
    CompletionKind kind = CompletionKind::Keyword;

    friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

// The candidates, the problems met (never fatal) and the byte span the
// chosen candidate replaces.
struct Completion {
    std::vector<CompletionItem> items;
    std::vector<core::Diagnostic> diagnostics;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// How completion reads a structure's texts. Each list holds every text once,
// at its first occurrence, and skips entries without a text.
class StructureValues {
public:
    virtual ~StructureValues() = default;
    // For every chain in order: its label, then its author label when it has one.
    virtual std::vector<std::string_view> chain_labels() const = 0;
    // The name of every residue in order.
    virtual std::vector<std::string_view> residue_names() const = 0;
    // The name of every atom in atom order.
    virtual std::vector<std::string_view> atom_names() const = 0;
};

// The texts of a core structure; it must outlive this view.
class StructureTexts final : public StructureValues {
public:
    explicit StructureTexts(const core::Structure& structure) : structure_(structure) {}
    std::vector<std::string_view> chain_labels() const override;
    std::vector<std::string_view> residue_names() const override;
    std::vector<std::string_view> atom_names() const override;

private:
    const core::Structure& structure_;
};

// The 21 keywords offered (a completion vocabulary, not the grammar).
const std::vector<std::string_view>& completion_keywords();
// The 38 column names in completion order (assembly after altloc).
const std::vector<std::string_view>& completion_columns();

// Completes `text` at byte offset `cursor`. Never fails: a cursor past the
// end or inside a character gives no item and the diagnostic "completion
// cursor must be a UTF-8 byte boundary"; a lexing problem before the cursor
// is reported beside the items.
Completion complete(std::string_view text, std::uint64_t cursor, const QueryAliases& aliases,
                    const StructureValues* structure = nullptr);

}  // namespace korvalin::query
