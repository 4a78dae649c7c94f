#pragma once
// Parsing CIF text into a whole `Document`.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cif/document/document.hpp"
#include "cif/syntax/parser.hpp"

namespace korvalin::core {
class InputBuffer;
}

namespace korvalin::cif {

// Equal texts of one parse share one stored string, made in the blocks of
// one arena. The texts are held by the parsing thread alone until the parse
// ends.
class TextInterner {
public:
    SharedText intern(std::string_view text);

private:
    // An open-addressed table of the interned texts and their hashes; a slot
    // without text is free (the empty text is never stored).
    struct Entry {
        std::uint64_t hash = 0;
        SharedText text;
    };
    void grow();

    TextArena arena_;
    std::vector<Entry> entries_;
    std::size_t count_ = 0;
};

// The sink that builds a `Document`: every value is typed
// (`CifValueRef::parse`) and appended with its quote style to its column in
// the last block. Repeated tags and repeated loops of one category append to
// the same columns.
class DocumentSink final : public ValueSink {
public:
    using Filter = std::function<bool(std::string_view category)>;
    using ItemFilter = std::function<bool(std::string_view category, std::string_view item)>;

    // Stores every category.
    static DocumentSink all() { return DocumentSink(Filter{}); }
    // Stores the categories the filter accepts.
    explicit DocumentSink(Filter filter) : filter_(std::move(filter)) {}
    // Stores the values of the items the filter accepts; every other item
    // of the categories `filter` accepts keeps a column of inapplicable
    // values ("."), so that row counts stay those of the text.
    DocumentSink(Filter filter, ItemFilter blank_unless)
        : filter_(std::move(filter)), item_filter_(std::move(blank_unless)) {}

    void block(std::string_view name) override;
    void begin_loop(std::span<const LoopItem> items) override;
    void value(std::uint32_t column, std::string_view category, std::string_view item, std::string_view text,
               QuoteStyle quote, const core::ByteSpan& span) override;
    void close_loop() override;

    // Stores the whole rows of the open loop that `rest` (the text after the
    // loop's first complete row) begins with, exactly as `value` would store
    // them one by one, the values of column c only when `keep` is empty or
    // keep[c] is not 0. Stops before the row holding anything other than a
    // value (a tag, a keyword, the end of the text or a lexer error), which
    // the parser then reads itself. Gives the bytes taken, or nothing.
    std::optional<std::uint64_t> take_rows(std::string_view rest, std::span<const std::uint8_t> keep);

    Document finish() && { return std::move(document_); }
    // The document built so far.
    const Document& document() const noexcept { return document_; }

private:
    // Where the values of one loop column go, found once per loop.
    struct Slot {
        const char* category = nullptr;
        const char* item = nullptr;
        bool stored = false;
        bool blank = false;  // stores "." whatever the text
        std::uint32_t category_index = 0;
        std::uint32_t column_index = 0;
        SharedText last_text;  // the text this slot stored last
    };

    struct Pending {
        std::string_view text;
        QuoteStyle quote;
    };

    Slot locate(std::string_view category, std::string_view item, const core::ByteSpan& span);
    Column& column_of(const Slot& slot) noexcept;
    void store(Slot& slot, std::string_view text, QuoteStyle quote);
    // Appends the typed value to a column of the slot (which stores).
    void store_in(Slot& slot, Column& target, std::string_view text, QuoteStyle quote);
    // Stores `rows` whole rows of tokens of the open loop.
    void store_rows(std::span<const Pending> tokens, std::size_t rows, std::span<const std::uint8_t> keep);

    Document document_;
    TextInterner interner_;
    Filter filter_;
    ItemFilter item_filter_;
    std::vector<Slot> slots_;
    std::vector<Pending> tokens_;  // rows taken in bulk, before they are stored
};

// Parses CIF text (which must be UTF-8) into a `Document`. A document with
// findings of any severity is still a success; judging the findings is the
// caller's business.
std::expected<Parsed<Document>, core::Findings> parse(std::string_view bytes);
// The same over the whole of an input buffer.
std::expected<Parsed<Document>, core::Findings> parse(const core::InputBuffer& input);

}  // namespace korvalin::cif
