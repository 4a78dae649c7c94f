/*
 * Collects parsed category, item and value triples into compact columns while keeping a running
 * byte total against a limit. ModelBuilder finds or adds a CategoryBuilder, which finds or adds a
 * ColumnBuilder; each push hands back a new size and a peak, and the caller swaps the old share
 * for the new one in its own total. Pairwise values go to a PairwiseStream first, and one that
 * does not fit makes divert() replay the stream into ordinary columns, a switch that is never
 * undone. A category must be normalized before it is finished, because normalize() sets its row
 * count.
 */
#include "modelcif/read/category.hpp"

#include <algorithm>
#include <array>

namespace korvalin::modelcif {
namespace {

ModelCifError refused() { return ModelCifError::allocation_refused(); }

// Room for one more element: a full list doubles, to at least 4.
template <class T>
bool grow(std::vector<T>& list) noexcept {
    // Reserving ahead through try_reserve turns a failed allocation into a false result, and the
    // append that follows cannot reallocate the list. Capacity goes from 0 to 4, then 8, 16 and so
    // on.
    if (list.size() < list.capacity()) return true;
    return try_reserve(list, std::max<std::size_t>(list.size() * 2, 4));
}

// Byte equality of two short tokens, without a library call.
bool same_token(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

std::uint64_t key_bytes(const NameIndex& index) noexcept {
    std::uint64_t bytes = 0;
    for (const auto& entry : index) bytes = saturating_add(bytes, entry.first.size());
    return bytes;
}

}  // namespace

// The reference to a text field views field.text, so the field must stay alive and unchanged while
// the reference is in use. A kind not listed reads as unknown.
cif::CifValueRef field_ref(const Field& field) noexcept {
    using Ref = cif::CifValueRef;
    switch (field.kind) {
        case Field::Kind::Inapplicable: return Ref(Ref::Storage(cif::Inapplicable{}));
        case Field::Kind::Text: return Ref(Ref::Storage(std::string_view(field.text)));
        case Field::Kind::Integer: return Ref(Ref::Storage(field.integer));
        case Field::Kind::Float: return Ref(Ref::Storage(field.floating));
        default: return Ref(Ref::Storage(cif::Unknown{}));
    }
}

CategoryBuilder::CategoryBuilder(std::string name) : name_(std::move(name)), bytes_(name_.size()) {}

// Recounts everything from the list capacities, the map, the names and the columns. It is needed
// after an item is added, since the lists and the map may have grown; a plain value changes one
// column and is accounted for by difference in push().
void CategoryBuilder::recharge() noexcept {
    std::uint64_t bytes = saturating_mul(sizeof(std::string), items_.capacity());
    bytes = saturating_add(bytes, saturating_mul(sizeof(ColumnBuilder), columns_.capacity()));
    bytes = saturating_add(bytes, map_charge(index_));
    bytes = saturating_add(bytes, name_.size());
    for (const std::string& item : items_) bytes = saturating_add(bytes, item.size());
    bytes = saturating_add(bytes, key_bytes(index_));
    for (const ColumnBuilder& column : columns_) bytes = saturating_add(bytes, column.live_bytes());
    bytes_ = bytes;
}

ModelResult<Charge> CategoryBuilder::push(std::string_view item, const cif::CifValueRef& value) {
    std::optional<std::size_t> found;
    // Two guesses come before the map lookup: the same item again, which suits values arriving
    // column by column, and the following item, which suits values arriving row by row.
    if (last_ && *last_ < items_.size() && items_[*last_] == item) {
        found = last_;
    } else if (next_ < items_.size() && items_[next_] == item) {
        found = next_;
    } else if (!index_.empty()) {
        if (auto it = index_.find(item); it != index_.end()) found = it->second;
    }
    std::uint64_t base_peak = bytes_;
    if (!found) {
        // Room is made in all three containers before any of them changes, so a refusal here
        // leaves items_, columns_ and index_ in step.
        if (!grow(items_) || !grow(columns_) || !try_map_room(index_)) return std::unexpected(refused());
        items_.emplace_back(item);
        columns_.push_back(ColumnBuilder::for_item(name_, item));
        index_.emplace(std::string(item), columns_.size() - 1);
        found = columns_.size() - 1;
        const std::uint64_t before = bytes_;
        recharge();
        // While a list grows, its old and new buffers exist together, so the peak is taken as the
        // sum of both totals: growing from 1000 to 1500 bytes counts as 2500.
        base_peak = saturating_add(bytes_, before);
    }
    const std::size_t at = *found;
    if (at >= columns_.size()) return std::unexpected(ModelCifError::capacity_exceeded());
    last_ = at;
    // The guess wraps at the end of a row: with 3 columns, index 2 is followed by index 0.
    next_ = at + 1 == columns_.size() ? 0 : at + 1;
    ColumnBuilder& column = columns_[at];
    const std::uint64_t former = column.live_bytes();
    auto stored = column.push(value);
    if (!stored) return std::unexpected(stored.error());
    // The column's old share is taken out before the new one goes in. With a total of 1000, a
    // column that goes from 200 to 240 with a peak of 440 leaves 1040 and a peak of 1240.
    const std::uint64_t others = charge_sub(bytes_, former);
    bytes_ = saturating_add(others, stored->first);
    return Charge{bytes_, std::max(base_peak, saturating_add(others, stored->second))};
}

// Pads short columns with unknown values up to the longest, so that every column has the same
// number of rows: lengths 3, 5 and 5 add two values to the first. Padding can itself grow a
// column, so it is charged like any push and its peak is returned.
ModelResult<Charge> CategoryBuilder::normalize() {
    std::size_t longest = 0;
    for (const ColumnBuilder& column : columns_) longest = std::max(longest, column.rows());
    rows_ = longest;
    std::uint64_t peak = bytes_;
    const cif::CifValueRef unknown(cif::CifValueRef::Storage(cif::Unknown{}));
    for (ColumnBuilder& column : columns_) {
        while (column.rows() < longest) {
            const std::uint64_t former = column.live_bytes();
            auto stored = column.push(unknown);
            if (!stored) return std::unexpected(stored.error());
            const std::uint64_t others = charge_sub(bytes_, former);
            bytes_ = saturating_add(others, stored->first);
            peak = std::max(peak, saturating_add(others, stored->second));
        }
    }
    return Charge{bytes_, peak};
}

// Consumes the builder: its names and columns are moved out, so it must not be used afterwards.
// Space for the columns is reserved first, so the loop does not reallocate the list.
ModelResult<ModelCategory> CategoryBuilder::finish() && {
    ModelCategory category;
    if (!try_reserve(category.columns, columns_.size())) return std::unexpected(refused());
    for (ColumnBuilder& column : columns_) category.columns.push_back(std::move(column).finish());
    category.items = std::move(items_);
    category.name = std::move(name_);
    category.rows = rows_;
    return category;
}

void ModelBuilder::recharge() noexcept {
    std::uint64_t bytes = saturating_mul(sizeof(CategoryBuilder), categories_.capacity());
    bytes = saturating_add(bytes, map_charge(index_));
    bytes = saturating_add(bytes, key_bytes(index_));
    for (const CategoryBuilder& category : categories_) bytes = saturating_add(bytes, category.bytes());
    bytes_ = bytes;
}

// The limit is tested against the peak, not the settled size: with a limit of 1200, a push that
// settles at 1040 but peaks at 1240 fails. The test comes after the value is stored, so an error
// does not undo the push.
ModelResult<void> ModelBuilder::push_compact(std::string_view category, std::string_view item,
                                             const cif::CifValueRef& value) {
    std::optional<std::size_t> found;
    if (last_ && *last_ < categories_.size() && categories_[*last_].name() == category) {
        found = last_;
    } else if (!index_.empty()) {
        if (auto it = index_.find(category); it != index_.end()) found = it->second;
    }
    const std::uint64_t before = bytes_;
    std::uint64_t base_peak = before;
    if (!found) {
        if (!grow(categories_) || !try_map_room(index_)) return std::unexpected(refused());
        categories_.emplace_back(std::string(category));
        index_.emplace(std::string(category), categories_.size() - 1);
        found = categories_.size() - 1;
        recharge();
        base_peak = saturating_add(bytes_, before);
    }
    const std::size_t at = *found;
    if (at >= categories_.size()) return std::unexpected(ModelCifError::capacity_exceeded());
    last_ = at;
    CategoryBuilder& target = categories_[at];
    const std::uint64_t former = target.bytes();
    auto stored = target.push(item, value);
    if (!stored) return std::unexpected(stored.error());
    const std::uint64_t others = charge_sub(bytes_, former);
    bytes_ = saturating_add(others, stored->first);
    const std::uint64_t peak = std::max(base_peak, saturating_add(others, stored->second));
    if (peak > limit_) return std::unexpected(ModelCifError::limit_exceeded(peak, limit_));
    return {};
}

ModelResult<void> ModelBuilder::reject(std::string_view item, const cif::CifValueRef& value) {
    Field refused_value;
    refused_value.set(value);
    // The stream must be given the refused value first, because divert() takes the stream away and
    // this value is not in any slot.
    stream_->reject(item, refused_value);
    return divert();
}

// The first value opens the stream, and once diverted each later one goes straight to
// push_compact(). While streaming, values fill one slot each until the row is full, and
// process_row() then takes the row as a whole.
ModelResult<void> ModelBuilder::push_pairwise(std::string_view item, const cif::CifValueRef& value) {
    if (pairwise_ == Pairwise::Diverted) return push_compact(kPairwiseCategory, item, value);
    if (pairwise_ == Pairwise::None) {
        stream_ = std::make_unique<PairwiseStream>(kDensePaeBudget, kAutomaticLayout, categories_.size());
        pairwise_ = Pairwise::Streaming;
    }
    PairwiseStream& stream = *stream_;
    // The common case: the item due next in a learned row.
    std::optional<std::uint8_t> slot;
    if (stream.header_done() && stream.column < stream.order.size() &&
        pairwise_item(stream.order[stream.column]) == item) {
        slot = stream.order[stream.column];
    } else {
        slot = pairwise_slot(item);
        if (!slot) return reject(item, value);
        if (!stream.header_done()) {
            // The first row teaches the order; its first item coming back
            // closes it.
            if (std::find(stream.order.begin(), stream.order.end(), *slot) == stream.order.end()) {
                stream.order.push_back(*slot);
                stream.slots[*slot].set(value);
                // During the first row, column equals the number of items learned so far;
                // bulk_pairwise() relies on this to tell whether that row is complete.
                stream.column = stream.order.size();
                return {};
            }
            // A repeat closes the first row only if it is the first item. After items A and B, a
            // second A starts the next row, while a second B is rejected.
            if (*slot != stream.order.front() || !stream.finish_first_row()) return reject(item, value);
        }
        if (stream.column >= stream.order.size() || stream.order[stream.column] != *slot) {
            return reject(item, value);
        }
    }
    stream.slots[*slot].set(value);
    if (++stream.column < stream.order.size()) return {};
    if (stream.process_row()) {
        stream.column = 0;
        return {};
    }
    stream.fail();
    return divert();
}

// Takes whole rows straight from the text. It starts only at a row boundary and when the loop
// lists the items in the learned order. No result means that no text was taken and the caller goes
// on value by value; otherwise the result is how much of rest was used.
ModelResult<std::optional<std::uint64_t>> ModelBuilder::bulk_pairwise(std::span<const cif::LoopItem> items,
                                                                      std::string_view rest) {
    if (pairwise_ != Pairwise::Streaming || !stream_) return std::nullopt;
    PairwiseStream& stream = *stream_;
    const std::size_t width = stream.order.size();
    if (items.size() != width) return std::nullopt;
    for (std::size_t k = 0; k < width; ++k) {
        if (pairwise_item(stream.order[k]) != items[k].item) return std::nullopt;
    }
    if (!stream.header_done()) {
        // The first row is complete: close it as its first item coming back would.
        if (stream.column != width) return std::nullopt;
        if (!stream.finish_first_row()) {
            stream.fail();
            if (auto ok = divert(); !ok) return std::unexpected(ok.error());
            return std::nullopt;
        }
    } else if (stream.column != 0) {
        return std::nullopt;
    }
    cif::Lexer lexer(rest);
    cif::Token token;
    std::uint64_t taken = 0;
    std::size_t k = 0;
    // The token each slot was last set from: most fields repeat from row to
    // row (model, metric, the row residue), and an unchanged token leaves the
    // slot as it is without typing the text again.
    std::array<std::string_view, kPairwiseSlots> last{};
    std::array<cif::QuoteStyle, kPairwiseSlots> last_quote{};
    std::array<bool, kPairwiseSlots> known{};
    for (;;) {
        std::string_view text;
        cif::QuoteStyle quote = cif::QuoteStyle::Bare;
        if (!lexer.next_bare_value(text)) {
            // Any token that is not a value, and any text field, ends the fast path. Stopping is
            // not an error, since the remaining text is left to the caller.
            if (lexer.next_token(token) != cif::LexStep::Token || token.kind != cif::TokenKind::Value ||
                token.quote == cif::QuoteStyle::TextField) {
                break;
            }
            text = token.text;
            quote = token.quote;
        }
        const std::uint8_t slot = stream.order[k];
        // The quote style is compared as well because it changes the meaning in CIF: a bare . is
        // inapplicable, a quoted one is text. Slots may still hold values from before this call,
        // so known makes each be set once here before it can be skipped.
        if (!known[slot] || last_quote[slot] != quote || !same_token(last[slot], text)) {
            stream.slots[slot].set(cif::CifValueRef::parse(text, quote));
            last[slot] = text;
            last_quote[slot] = quote;
            known[slot] = true;
        }
        if (++k < width) continue;
        k = 0;
        // The position moves on at row ends alone. With 6 items and 14 values read, taken stays
        // just after value 12, and the last two come again.
        taken = lexer.position();
        if (!stream.process_row()) {
            // A row that fails in push_pairwise() leaves column at the row width too, so divert()
            // meets the stream in the same state from both paths. The failing row counts as taken,
            // as its values are already in the slots.
            stream.column = width;
            stream.fail();
            if (auto ok = divert(); !ok) return std::unexpected(ok.error());
            return taken;
        }
    }
    // The values of a row begun but not taken come again through `push_pairwise`.
    if (taken == 0) return std::nullopt;
    return taken;
}

std::unique_ptr<PairwiseStream> ModelBuilder::take_stream() noexcept {
    // The pointer becomes null on return, so the state must leave Streaming; otherwise the next
    // pairwise value would use a null stream. Later values go to ordinary columns instead.
    if (pairwise_ == Pairwise::Streaming) pairwise_ = Pairwise::Diverted;
    return std::move(stream_);
}

ModelResult<void> ModelBuilder::divert() {
    pairwise_ = Pairwise::Diverted;
    // The stream is held locally until the replay ends, and stream_ is already empty by then.
    // Without a stream there is nothing to replay.
    std::unique_ptr<PairwiseStream> stream = std::move(stream_);
    if (!stream) return {};
    if (!grow(categories_) || !try_map_room(index_)) return std::unexpected(refused());
    // The pairwise category goes in at the position the stream gives, not at the end, with the
    // list's length as the upper bound.
    const std::size_t at = std::min(stream->position(), categories_.size());
    categories_.insert(categories_.begin() + static_cast<std::ptrdiff_t>(at),
                       CategoryBuilder(std::string(kPairwiseCategory)));
    // Categories from the insertion point on have moved by one, so their indices must follow:
    // inserting at 2 turns 2 into 3 and 3 into 4. The new name is added after this loop, or its
    // own index would be shifted as well.
    for (auto& entry : index_) {
        if (entry.second >= at) ++entry.second;
    }
    index_.emplace(std::string(kPairwiseCategory), at);
    // The remembered index may now point at a neighbour, so it is dropped. The recount must come
    // before the replay, because push_compact() adjusts bytes_ by difference and needs a correct
    // start.
    last_.reset();
    recharge();
    return replay_stream(*stream, [&](std::string_view item, const cif::CifValueRef& value) {
        return push_compact(kPairwiseCategory, item, value);
    });
}

}  // namespace korvalin::modelcif
