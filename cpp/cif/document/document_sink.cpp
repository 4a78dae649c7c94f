/*
 * Turns parser events into typed values appended to the columns of a `Document`. Each loop value
 * goes through a slot that remembers the filters' verdict and the target column, so later rows
 * skip the lookup. Bulk reading scans rows directly and stores them in batches through the same
 * slots, so it needs `value` to have located them first. Slots hold indexes into the last block
 * and are discarded whenever a block or loop begins.
 */
#include "cif/document/document_sink.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "cif/syntax/value_scanner.hpp"
#include "core/io/input_buffer.hpp"

namespace korvalin::cif {

SharedText TextInterner::intern(std::string_view text) {
    if (text.empty()) return SharedText{};
    // The table stays at most half full, so probing always meets a free entry and the search ends.
    // With 256 entries and 128 texts held, the next call grows it to 512, even when its text is
    // already there.
    if (2 * (count_ + 1) > entries_.size()) grow();
    const std::uint64_t hash = detail::text_hash(text);
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        Entry& entry = entries_[i];
        if (entry.text.data() == nullptr) {
            SharedText shared = arena_.make(text);
            entry.hash = hash;
            entry.text = shared.unshared_copy();
            ++count_;
            return shared;
        }
        if (entry.hash == hash && entry.text.view() == text) return entry.text.unshared_copy();
    }
}

void TextInterner::grow() {
    std::vector<Entry> old = std::move(entries_);
    // Sizes start at 256 and double, so they stay powers of two and `size - 1` works as a mask.
    entries_ = std::vector<Entry>(old.empty() ? 256 : old.size() * 2);
    const std::size_t mask = entries_.size() - 1;
    for (Entry& entry : old) {
        if (entry.text.data() == nullptr) continue;
        std::size_t i = static_cast<std::size_t>(entry.hash) & mask;
        while (entries_[i].text.data() != nullptr) i = (i + 1) & mask;
        entries_[i] = std::move(entry);
    }
}

void DocumentSink::block(std::string_view name) {
    document_.push(DataBlock(std::string(name)));
    // The old indexes belong to the previous block and would point at the wrong columns in this
    // one.
    slots_.clear();
}

void DocumentSink::begin_loop(std::span<const LoopItem> items) { slots_.assign(items.size(), Slot{}); }

void DocumentSink::close_loop() { slots_.clear(); }

DocumentSink::Slot DocumentSink::locate(std::string_view category, std::string_view item, const core::ByteSpan& span) {
    Slot slot;
    // The names' addresses are recorded even for a rejected category, so `value` recognises the
    // slot on the next row and does not run the filter again.
    slot.category = category.data();
    slot.item = item.data();
    if (filter_ && !filter_(category)) return slot;
    DataBlock& block = document_.blocks.back();
    const std::size_t ci = block.category_index_mut(category, span);
    slot.category_index = static_cast<std::uint32_t>(ci);
    slot.column_index = static_cast<std::uint32_t>(block.category_at_mut(ci).column_index_mut(item));
    slot.stored = true;
    slot.blank = item_filter_ && !item_filter_(category, item);
    return slot;
}

void DocumentSink::value(std::uint32_t column, std::string_view category, std::string_view item, std::string_view text,
                         QuoteStyle quote, const core::ByteSpan& span) {
    if (document_.blocks.empty()) return;
    Slot* slot;
    Slot single;
    // Names are compared by address, not by characters. A fresh slot holds null pointers, so the
    // first value of a column falls through to `locate`.
    if (column < slots_.size() && slots_[column].category == category.data() && slots_[column].item == item.data()) {
        slot = &slots_[column];
    } else if (column < slots_.size()) {
        slots_[column] = locate(category, item, span);
        slot = &slots_[column];
    } else {
        single = locate(category, item, span);
        slot = &single;
    }
    store(*slot, text, quote);
}

Column& DocumentSink::column_of(const Slot& slot) noexcept {
    return document_.blocks.back().category_at_mut(slot.category_index).column_at_mut(slot.column_index);
}

void DocumentSink::store(Slot& slot, std::string_view text, QuoteStyle quote) {
    if (!slot.stored) return;
    store_in(slot, column_of(slot), text, quote);
}

void DocumentSink::store_in(Slot& slot, Column& target, std::string_view text, QuoteStyle quote) {
    if (slot.blank) {
        target.values.emplace_back(CifValue::inapplicable());
        return;
    }
    // Only bare text can become a number or a marker: bare 12 is an integer, quoted 12 stays a
    // text.
    const CifValueRef typed = CifValueRef::parse(text, quote);
    switch (typed.kind()) {
        case ValueKind::Text:
            // Loop columns often repeat the value of the row before.
            if (slot.last_text.view() != text || slot.last_text.data() == nullptr) {
                slot.last_text = interner_.intern(text);
            }
            target.values.emplace_back(CifValue::Storage(slot.last_text.unshared_copy()));
            break;
        case ValueKind::Integer: target.values.emplace_back(CifValue::Storage(*typed.integer())); break;
        case ValueKind::Float: target.values.emplace_back(CifValue::Storage(*typed.floating())); break;
        case ValueKind::Unknown: target.values.emplace_back(CifValue::Storage(Unknown{})); break;
        case ValueKind::Inapplicable: target.values.emplace_back(CifValue::Storage(Inapplicable{})); break;
    }
    target.note_quote(quote);
}

namespace {

// Room for `more` further values, growing at least geometrically.
void reserve_more(Column& column, std::size_t more) {
    const std::size_t needed = column.values.size() + more;
    if (needed <= column.values.capacity()) return;
    // Reserving just `needed` could reallocate on every batch. With 1000 values filling a capacity
    // of 1000 and 100 more to come, room is made for 2000, not 1100.
    const std::size_t room = std::max(needed, 2 * column.values.capacity());
    column.values.reserve(room);
}

}  // namespace

void DocumentSink::store_rows(std::span<const Pending> tokens, std::size_t rows, std::span<const std::uint8_t> keep) {
    const std::size_t width = slots_.size();
    // Column by column, unless two items of the loop fill one column, whose
    // values must then alternate as the rows give them.
    bool shared_column = false;
    for (std::size_t c = 0; c < width && !shared_column; ++c) {
        if (!slots_[c].stored || (!keep.empty() && keep[c] == 0)) continue;
        for (std::size_t d = 0; d < c; ++d) {
            if (slots_[d].stored && (keep.empty() || keep[d] != 0) &&
                slots_[d].category_index == slots_[c].category_index &&
                slots_[d].column_index == slots_[c].column_index) {
                shared_column = true;
                break;
            }
        }
    }
    // Two slots on one column with rows (1, 2) and (3, 4) must give 1, 2, 3, 4; going column by
    // column would give 1, 3, 2, 4.
    if (shared_column) {
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < width; ++c) {
                if (keep.empty() || keep[c] != 0)
                    store(slots_[c], tokens[r * width + c].text, tokens[r * width + c].quote);
            }
        }
        return;
    }
    for (std::size_t c = 0; c < width; ++c) {
        Slot& slot = slots_[c];
        if (!slot.stored || (!keep.empty() && keep[c] == 0)) continue;
        Column& target = column_of(slot);
        reserve_more(target, rows);
        for (std::size_t r = 0; r < rows; ++r)
            store_in(slot, target, tokens[r * width + c].text, tokens[r * width + c].quote);
    }
}

std::optional<std::uint64_t> DocumentSink::take_rows(std::string_view rest, std::span<const std::uint8_t> keep) {
    const std::size_t width = slots_.size();
    if (document_.blocks.empty() || width == 0 || (!keep.empty() && keep.size() != width)) return std::nullopt;
    // A token at the very start of `rest` would follow the previous one
    // without a break: its reading would depend on what came before.
    if (rest.empty() || !is_cif_whitespace(static_cast<unsigned char>(rest.front()))) return std::nullopt;
    // Every slot that stores was located by the first row's values.
    for (std::size_t c = 0; c < width; ++c) {
        if ((keep.empty() || keep[c] != 0) && slots_[c].category == nullptr) return std::nullopt;
    }
    // Only the stored values need their tokens kept, a batch of rows at a time.
    bool stores = false;
    // When nothing is to be stored, the rows are still scanned and counted as taken, so the caller
    // learns how far they reach.
    for (std::size_t c = 0; c < width; ++c) stores = stores || ((keep.empty() || keep[c] != 0) && slots_[c].stored);
    // A loop of 20 columns is stored 3276 rows at a time; the lower bound keeps a loop wider than
    // 65536 columns from getting batches of zero rows.
    const std::size_t batch_rows = std::max<std::size_t>(1, 65'536 / width);
    tokens_.clear();
    ValueScanner scanner(rest);
    std::size_t column = 0;
    std::size_t rows = 0;
    std::uint64_t taken = 0;
    scanner.run([&](std::string_view text, QuoteStyle quote, std::size_t end) {
        // Tokens of unkept columns are pushed too, because `store_rows` finds a value at row *
        // width + column.
        if (stores) tokens_.push_back(Pending{text, quote});
        if (++column == width) {
            column = 0;
            // Moves only at the end of a whole row, so a row cut short is left out of the bytes
            // taken.
            taken = end;
            if (stores && ++rows == batch_rows) {
                store_rows(tokens_, rows, keep);
                tokens_.clear();
                rows = 0;
            }
        }
        return true;
    });
    // `tokens_` may end with part of a row; `rows` counts only whole ones, so those extra tokens
    // are ignored.
    if (stores && rows != 0) store_rows(tokens_, rows, keep);
    tokens_.clear();
    // Zero means that no whole row was read, and then nothing has been stored either.
    if (taken == 0) return std::nullopt;
    return taken;
}

std::expected<Parsed<Document>, core::Findings> parse(std::string_view bytes) {
    return parse_with(bytes, DocumentSink::all());
}

std::expected<Parsed<Document>, core::Findings> parse(const core::InputBuffer& input) { return parse(input.as_text()); }

}  // namespace korvalin::cif
