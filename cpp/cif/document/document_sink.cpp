#include "cif/document/document_sink.hpp"

#include <string>

#include "cif/syntax/value_scanner.hpp"
#include "core/io/input_buffer.hpp"

namespace korvalin::cif {

SharedText TextInterner::intern(std::string_view text) {
    if (auto it = texts_.find(text); it != texts_.end()) return it->second.unshared_copy();
    SharedText shared(text);
    texts_.emplace(shared.view(), shared.unshared_copy());
    return shared;
}

void DocumentSink::block(std::string_view name) {
    document_.push(DataBlock(std::string(name)));
    slots_.clear();
}

void DocumentSink::begin_loop(std::span<const LoopItem> items) {
    slots_.assign(items.size(), Slot{});
}

void DocumentSink::close_loop() { slots_.clear(); }

DocumentSink::Slot DocumentSink::locate(std::string_view category, std::string_view item,
                                        const core::ByteSpan& span) {
    Slot slot;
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

void DocumentSink::value(std::uint32_t column, std::string_view category, std::string_view item,
                         std::string_view text, QuoteStyle quote, const core::ByteSpan& span) {
    if (document_.blocks.empty()) return;
    Slot* slot;
    Slot single;
    if (column < slots_.size() && slots_[column].category == category.data() &&
        slots_[column].item == item.data()) {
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

void DocumentSink::store(Slot& slot, std::string_view text, QuoteStyle quote) {
    if (!slot.stored) return;
    Column& target =
        document_.blocks.back().category_at_mut(slot.category_index).column_at_mut(slot.column_index);
    if (slot.blank) {
        target.push(CifValue::inapplicable(), QuoteStyle::Bare);
        return;
    }

    const CifValueRef typed = CifValueRef::parse(text, quote);
    CifValue stored;
    if (typed.kind() == ValueKind::Text) {
        // Loop columns often repeat the value of the row before.
        if (slot.last_text.view() != text || slot.last_text.data() == nullptr) {
            slot.last_text = interner_.intern(text);
        }
        stored = CifValue::shared_text(slot.last_text.unshared_copy());
    } else {
        stored = CifValue::from_ref(typed);
    }
    target.push(std::move(stored), quote);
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
    struct Pending {
        std::string_view text;
        QuoteStyle quote;
    };
    std::vector<Pending> row(width);
    ValueScanner scanner(rest);
    std::size_t column = 0;
    std::uint64_t taken = 0;
    scanner.run([&](std::string_view text, QuoteStyle quote, std::size_t end) {
        row[column] = Pending{text, quote};
        if (++column == width) {
            column = 0;
            for (std::size_t c = 0; c < width; ++c) {
                if (keep.empty() || keep[c] != 0) store(slots_[c], row[c].text, row[c].quote);
            }
            taken = end;
        }
        return true;
    });
    if (taken == 0) return std::nullopt;
    return taken;
}

std::expected<Parsed<Document>, core::Findings> parse(std::string_view bytes) {
    return parse_with(bytes, DocumentSink::all());
}

std::expected<Parsed<Document>, core::Findings> parse(const core::InputBuffer& input) {
    return parse(input.as_text());
}

}  // namespace korvalin::cif
