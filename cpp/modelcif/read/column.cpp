/*
 * Builds one column a row at a time, changing its form or byte width only when a value demands it.
 * `ColumnBuilder::push` first lets `change_form` rebuild the column if the value's kind does not
 * fit, then hands the value to the builder now in place, and last derives charge and peak from
 * sizes taken before and after. Integers and dictionary codes share one packed byte layout, which
 * is re-encoded when a value needs more bytes. "?" and "." take up a row like any other value, so
 * a row number means the same row in the values and in the states beside them.
 */
#include "modelcif/read/column.hpp"

#include <bit>
#include <cstring>

namespace korvalin::modelcif {
namespace {

// Room for `more` elements: a full list grows from n to n + 64 elements while
// n <= 64, to 2n beyond. `unit` elements make one row.
template <class T>
ModelResult<void> room(std::vector<T>& list, std::size_t unit = 1) {
    if (list.size() + unit <= list.capacity()) return {};
    // Growth counts rows, not bytes, and starts from the capacity. An empty 2-byte list gets 64
    // rows (128 bytes), then 128 rows, then 256. A list that `widen` reserved for exactly 100 rows
    // goes to 200 on the next append.
    const std::size_t rows = list.capacity() / unit;
    const std::size_t grown = rows <= 64 ? rows + 64 : rows * 2;
    if (!try_reserve(list, grown * unit)) return std::unexpected(ModelCifError::allocation_refused());
    return {};
}

template <class T>
ModelResult<void> append(std::vector<T>& list, T value) {
    // Growth happens in `room`, where a refused allocation becomes an error result, so the
    // `push_back` below finds its place already reserved.
    if (auto ok = room(list); !ok) return ok;
    list.push_back(value);
    return {};
}

// Stores the low `width` bytes of the value, so the caller must have widened the list first or
// high bytes are lost. At width 2, 300 (0x012C) is stored as 2C 01; at width 1, -1 is stored as
// FF.
ModelResult<void> append_packed(PackedWidth& packed, std::uint64_t value) {
    if (auto ok = room(packed.bytes, packed.width); !ok) return ok;
    std::uint8_t raw[8];
    std::memcpy(raw, &value, 8);  // little-endian hosts: the low bytes come first
    packed.bytes.insert(packed.bytes.end(), raw, raw + packed.width);
    return {};
}

// Re-encodes every stored value at a wider width, into a list with room for
// exactly the present rows.
ModelResult<void> widen(PackedWidth& packed, std::uint8_t width, bool is_signed) {
    // The old list stays whole until the final move, so a refused reservation leaves the column as
    // it was. Both lists exist during the copy, which is why growth counts both in the peak.
    PackedWidth wider;
    wider.width = width;
    const std::size_t rows = packed.size();
    if (!try_reserve(wider.bytes, rows * width)) return std::unexpected(ModelCifError::allocation_refused());
    for (std::size_t i = 0; i < rows; ++i) {
        // Signedness decides the new high bytes. The byte C8 is -56 in an integer column and must
        // become FFC8 at width 2, while as a dictionary code it is 200 and must become 00C8.
        const std::uint64_t v = is_signed ? static_cast<std::uint64_t>(packed.signed_at(i)) : packed.unsigned_at(i);
        std::uint8_t raw[8];
        std::memcpy(raw, &v, 8);
        wider.bytes.insert(wider.bytes.end(), raw, raw + width);
    }
    packed = std::move(wider);
    return {};
}

// A state list with a 0 for every present row, reserved exactly.
ModelResult<void> late_states(std::optional<std::vector<std::uint8_t>>& states, std::size_t rows) {
    // Callers run this before appending the state of the row being stored, so `rows` must not
    // count that row; otherwise the states would run one ahead of the values.
    if (states) return {};
    std::vector<std::uint8_t> fresh;
    if (!try_reserve(fresh, rows)) return std::unexpected(ModelCifError::allocation_refused());
    fresh.assign(rows, 0);
    states = std::move(fresh);
    return {};
}

// The smallest signed width that holds the value: 127 gives 1, 128 and -129 give 2, 32768 gives 4.
// There is no 3-byte step.
std::uint8_t needed_width(std::int64_t v) noexcept {
    if (v >= -128 && v <= 127) return 1;
    if (v >= -32768 && v <= 32767) return 2;
    if (v >= -2147483648LL && v <= 2147483647LL) return 4;
    return 8;
}

template <class Map>
ModelResult<void> map_room(Map& map) {
    if (!try_map_room(map)) return std::unexpected(ModelCifError::allocation_refused());
    return {};
}

std::uint64_t state_bytes(const std::optional<std::vector<std::uint8_t>>& states) noexcept {
    return states ? states->capacity() : 0;
}

}  // namespace

ModelResult<void> IntegerBuilder::push(const cif::CifValueRef& value) {
    // Counted before anything is appended, so the late states cover just the earlier rows.
    const std::size_t rows = values.size();
    if (value.is_unknown() || value.is_inapplicable()) {
        if (auto ok = late_states(states, rows); !ok) return ok;
        // The 0 is a placeholder that keeps rows aligned; it fits any width, so "?" and "." do not
        // widen the column. Readers must check the state before trusting a 0.
        if (auto ok = append_packed(values, 0); !ok) return ok;
        return append<std::uint8_t>(*states, value.is_unknown() ? 1 : 2);
    }
    const auto v = value.integer();
    if (!v) return std::unexpected(ModelCifError::capacity_exceeded());
    // The width only grows. After 5 and 300 the column has 2 bytes per row, and a following 7 also
    // takes 2.
    if (const std::uint8_t width = needed_width(*v); width > values.width) {
        if (auto ok = widen(values, width, true); !ok) return ok;
    }
    if (auto ok = append_packed(values, static_cast<std::uint64_t>(*v)); !ok) return ok;
    if (states) return append<std::uint8_t>(*states, 0);
    return {};
}

// Capacity is charged rather than size, since reserved but unused room is held memory too.
std::uint64_t IntegerBuilder::buffer_bytes() const noexcept {
    return saturating_add(values.bytes.capacity(), state_bytes(states));
}

ModelResult<void> NumberBuilder::push(cif::ValueKind kind, std::uint64_t payload) {
    if (kind == cif::ValueKind::Text) return std::unexpected(ModelCifError::capacity_exceeded());
    if (kind == cif::ValueKind::Float) {
        if (auto ok = append(values, payload); !ok) return ok;
        if (states) return append<std::uint8_t>(*states, 0);
        return {};
    }
    if (auto ok = late_states(states, values.size()); !ok) return ok;
    // These codes differ from those of `IntegerBuilder`: 1 means an integer here but "?" there, so
    // states cannot be copied from one form to the other.
    const std::uint8_t state = kind == cif::ValueKind::Integer ? 1 : kind == cif::ValueKind::Unknown ? 2 : 3;
    // An integer keeps its full 64 bits, not a rounded double, so a later move to a dictionary
    // gives back the exact value.
    if (auto ok = append(values, state == 1 ? payload : 0); !ok) return ok;
    return append(*states, state);
}

std::uint64_t NumberBuilder::buffer_bytes() const noexcept {
    return saturating_add(saturating_mul(8, values.capacity()), state_bytes(states));
}

std::optional<std::uint32_t> DictionaryBuilder::find(const cif::CifValueRef& value) const noexcept {
    // Runs of one repeated value are answered here without hashing. The kinds are compared first,
    // so both `floating()` results below hold a value when they are dereferenced.
    if (last_code && *last_code < entries.size() && entries[*last_code].value.as_ref().kind() == value.kind()) {
        const cif::CifValueRef last = entries[*last_code].value.as_ref();
        bool same = false;
        switch (value.kind()) {
            case cif::ValueKind::Float:
                // Floats match by bits, as the keys of `floats` do: 0.0 and -0.0 get separate
                // codes, and a NaN matches a NaN with the same bits, which `==` would deny.
                same =
                    std::bit_cast<std::uint64_t>(*last.floating()) == std::bit_cast<std::uint64_t>(*value.floating());
                break;
            default: same = last == value; break;
        }
        if (same) return last_code;
    }
    // Each kind has its own lookup, so integer 1, float 1.0 and text "1" become three entries. "?"
    // and "." need no map, as each has one code, empty until first seen.
    switch (value.kind()) {
        case cif::ValueKind::Unknown: return unstated_code;
        case cif::ValueKind::Inapplicable: return inapplicable_code;
        case cif::ValueKind::Text: {
            auto it = texts.find(*value.text());
            return it == texts.end() ? std::nullopt : std::optional(it->second);
        }
        case cif::ValueKind::Integer: {
            auto it = integers.find(*value.integer());
            return it == integers.end() ? std::nullopt : std::optional(it->second);
        }
        case cif::ValueKind::Float: {
            auto it = floats.find(std::bit_cast<std::uint64_t>(*value.floating()));
            return it == floats.end() ? std::nullopt : std::optional(it->second);
        }
    }
    return std::nullopt;
}

ModelResult<std::uint32_t> DictionaryBuilder::insert(const cif::CifValueRef& value, const cif::SharedText* shared) {
    // A code is the index of its entry and must fit 32 bits, so the highest possible code is
    // 4294967295.
    if (entries.size() >= (std::uint64_t{1} << 32)) return std::unexpected(ModelCifError::capacity_exceeded());
    DictionaryEntry entry = DictionaryEntry::make(value, shared);
    // Text length is tracked apart from the buffers, because the characters are not part of the
    // capacity of `entries`. It is added once per entry, however many rows repeat the value.
    std::uint64_t length = 0;
    if (auto text = entry.value.text()) {
        length = text->size();
    } else if (entry.text) {
        length = entry.text->size();
    }
    if (__builtin_add_overflow(text_bytes, length, &text_bytes)) {
        return std::unexpected(ModelCifError::capacity_exceeded());
    }
    if (auto ok = room(entries); !ok) return std::unexpected(ok.error());
    entries.push_back(std::move(entry));
    return static_cast<std::uint32_t>(entries.size() - 1);
}

ModelResult<void> DictionaryBuilder::append_code(std::uint32_t code) {
    // Code 255 still fits one byte, 256 needs two and 65536 needs four. The loop below steps
    // through 2 on the way to 4, and the codes are widened as unsigned.
    const std::uint8_t needed = code < 256 ? 1 : code <= 65535 ? 2 : 4;
    while (codes.width < needed) {
        if (auto ok = widen(codes, codes.width == 1 ? 2 : 4, false); !ok) return ok;
    }
    // Remembered so that `find` can answer at once if the next row repeats this value.
    last_code = code;
    return append_packed(codes, code);
}

ModelResult<void> DictionaryBuilder::push(const cif::CifValueRef& value) {
    // A known value costs just one more code. `insert` does not look for duplicates itself, so
    // this lookup is what keeps each value to a single entry.
    if (auto code = find(value)) return append_code(*code);
    std::uint32_t code = 0;
    switch (value.kind()) {
        case cif::ValueKind::Unknown:
        case cif::ValueKind::Inapplicable: {
            auto made = insert(value);
            if (!made) return std::unexpected(made.error());
            code = *made;
            (value.is_unknown() ? unstated_code : inapplicable_code) = code;
            break;
        }
        case cif::ValueKind::Text: {
            // Map room comes before the entry. If the map's growth is refused, the push ends
            // before an entry exists that `find` could not reach. The integer and float cases keep
            // the same order.
            if (auto ok = map_room(texts); !ok) return ok;
            const cif::SharedText text(*value.text());
            auto made = insert(value, &text);
            if (!made) return std::unexpected(made.error());
            code = *made;
            texts.emplace(text, code);
            break;
        }
        case cif::ValueKind::Integer: {
            if (auto ok = map_room(integers); !ok) return ok;
            auto made = insert(value);
            if (!made) return std::unexpected(made.error());
            code = *made;
            integers.emplace(*value.integer(), code);
            break;
        }
        case cif::ValueKind::Float: {
            if (auto ok = map_room(floats); !ok) return ok;
            auto made = insert(value);
            if (!made) return std::unexpected(made.error());
            code = *made;
            floats.emplace(std::bit_cast<std::uint64_t>(*value.floating()), code);
            break;
        }
    }
    return append_code(code);
}

// Covers the codes, the entries and the three lookup maps, but not the text. `ColumnBuilder::push`
// compares this figure before and after a store to see whether storage was regrown.
std::uint64_t DictionaryBuilder::buffer_bytes() const noexcept {
    std::uint64_t bytes = codes.bytes.capacity();
    bytes = saturating_add(bytes, saturating_mul(sizeof(DictionaryEntry), entries.capacity()));
    bytes = saturating_add(bytes, map_charge(texts));
    bytes = saturating_add(bytes, map_charge(integers));
    return saturating_add(bytes, map_charge(floats));
}

std::uint64_t DictionaryBuilder::live_bytes() const noexcept { return saturating_add(buffer_bytes(), text_bytes); }

// A dictionary column stays a dictionary, since `change_form` has no branch that leaves that form.
// An integer column may still move on with its first value.
ColumnBuilder ColumnBuilder::for_item(std::string_view category, std::string_view item) {
    if (identifier_item(category, item)) return ColumnBuilder(DictionaryBuilder{});
    return ColumnBuilder(IntegerBuilder{});
}

std::uint64_t ColumnBuilder::live_bytes() const noexcept {
    // Only the dictionary owns text beyond its buffers; for the other two forms the buffers are
    // the whole charge.
    if (const auto* d = std::get_if<DictionaryBuilder>(&form_)) return d->live_bytes();
    return buffer_bytes();
}

std::uint64_t ColumnBuilder::buffer_bytes() const noexcept {
    return std::visit([](const auto& b) { return b.buffer_bytes(); }, form_);
}

std::size_t ColumnBuilder::rows() const noexcept {
    if (const auto* d = std::get_if<DictionaryBuilder>(&form_)) return d->codes.size();
    if (const auto* i = std::get_if<IntegerBuilder>(&form_)) return i->values.size();
    return std::get<NumberBuilder>(form_).values.size();
}

// Converts the rows already present and does not store `value`, which `push` does next. Integers,
// "?" and "." fit every form and change nothing. The new form is built aside and replaces the old
// one only when complete, so an error part way leaves the old rows in place.
ModelResult<void> ColumnBuilder::change_form(const cif::CifValueRef& value) {
    using Ref = cif::CifValueRef;
    const cif::ValueKind kind = value.kind();
    if (auto* integers = std::get_if<IntegerBuilder>(&form_)) {
        // Without a state list every row is a plain integer, hence the 0.
        const auto state_of = [&](std::size_t r) -> std::uint8_t {
            return integers->states && r < integers->states->size() ? (*integers->states)[r] : 0;
        };
        const std::size_t rows = integers->values.size();
        if (kind == cif::ValueKind::Float) {
            NumberBuilder numbers;
            if (!try_reserve(numbers.values, rows)) return std::unexpected(ModelCifError::allocation_refused());
            for (std::size_t r = 0; r < rows; ++r) {
                const std::uint8_t state = state_of(r);
                // States are translated through the value kind because the two forms number them
                // differently. A column of 4, "?" becomes values 4, 0 with states 1, 2; the float
                // that caused the change then follows with state 0.
                const auto k = state == 1   ? cif::ValueKind::Unknown
                               : state == 2 ? cif::ValueKind::Inapplicable
                                            : cif::ValueKind::Integer;
                const auto bits = static_cast<std::uint64_t>(integers->values.signed_at(r));
                if (auto ok = numbers.push(k, bits); !ok) return ok;
            }
            // Assigning `form_` destroys the builder that `integers` points to, so nothing may
            // read through that pointer afterwards.
            form_ = std::move(numbers);
        } else if (kind == cif::ValueKind::Text) {
            DictionaryBuilder dictionary;
            for (std::size_t r = 0; r < rows; ++r) {
                const std::uint8_t state = state_of(r);
                const Ref v = state == 1   ? Ref(Ref::Storage(cif::Unknown{}))
                              : state == 2 ? Ref(Ref::Storage(cif::Inapplicable{}))
                                           : Ref(Ref::Storage(integers->values.signed_at(r)));
                // Pushing row by row rebuilds the codes and lookup maps and merges repeats: rows
                // 7, 7, "?" give two entries and the codes 0, 0, 1.
                if (auto ok = dictionary.push(v); !ok) return ok;
            }
            form_ = std::move(dictionary);
        }
        return {};
    }
    if (auto* numbers = std::get_if<NumberBuilder>(&form_); numbers != nullptr && kind == cif::ValueKind::Text) {
        DictionaryBuilder dictionary;
        for (std::size_t r = 0; r < numbers->values.size(); ++r) {
            const std::uint64_t bits = numbers->values[r];
            const std::uint8_t state = numbers->states && r < numbers->states->size() ? (*numbers->states)[r] : 0;
            // The stored bits mean different things per state: two's complement for state 1, a
            // double for state 0, and a mere placeholder for 2 and 3.
            const Ref v = state == 1   ? Ref(Ref::Storage(static_cast<std::int64_t>(bits)))
                          : state == 2 ? Ref(Ref::Storage(cif::Unknown{}))
                          : state == 3 ? Ref(Ref::Storage(cif::Inapplicable{}))
                                       : Ref(Ref::Storage(std::bit_cast<double>(bits)));
            if (auto ok = dictionary.push(v); !ok) return ok;
        }
        form_ = std::move(dictionary);
    }
    return {};
}

ModelResult<std::pair<std::uint64_t, std::uint64_t>> ColumnBuilder::push(const cif::CifValueRef& value) {
    // Sizes and form must be read before `change_form`, which may already replace the storage
    // being measured.
    const std::uint64_t live_before = live_bytes();
    const std::uint64_t buffer_before = buffer_bytes();
    const std::size_t form_before = form_.index();
    if (auto ok = change_form(value); !ok) return std::unexpected(ok.error());
    const bool changed = form_.index() != form_before;
    ModelResult<void> stored;
    if (auto* d = std::get_if<DictionaryBuilder>(&form_)) {
        stored = d->push(value);
    } else if (auto* i = std::get_if<IntegerBuilder>(&form_)) {
        stored = i->push(value);
    } else {
        auto& n = std::get<NumberBuilder>(form_);
        // Stays 0 for "?" and "."; an integer or a float fills it with its own bits.
        std::uint64_t payload = 0;
        if (auto v = value.integer()) payload = static_cast<std::uint64_t>(*v);
        if (auto v = value.floating()) payload = std::bit_cast<std::uint64_t>(*v);
        stored = n.push(value.kind(), payload);
    }
    if (!stored) return std::unexpected(stored.error());
    const std::uint64_t live_after = live_bytes();
    // The peak depends on what the push did. With 100 bytes live before and 300 after, it is 300
    // if no buffer grew, 400 if one did, and 700 after a change of form, where the old form stood
    // beside a new one that may itself have been regrowing.
    std::uint64_t peak = live_after;
    if (changed) {
        peak = saturating_add(live_before, saturating_mul(2, live_after));
    } else if (buffer_bytes() != buffer_before) {
        peak = saturating_add(live_before, live_after);
    }
    return std::pair{live_after, peak};
}

// Moves the storage out, so the builder must not be used afterwards. A dictionary passes on its
// codes and entries but not its lookup maps, which serve only while values are being added.
CompactColumn ColumnBuilder::finish() && {
    if (auto* d = std::get_if<DictionaryBuilder>(&form_)) {
        return CompactColumn(DictionaryColumn{std::move(d->codes), std::move(d->entries)});
    }
    if (auto* i = std::get_if<IntegerBuilder>(&form_)) {
        return CompactColumn(IntegerColumn{std::move(i->values), std::move(i->states)});
    }
    auto& n = std::get<NumberBuilder>(form_);
    return CompactColumn(NumberColumn{std::move(n.values), std::move(n.states)});
}

}  // namespace korvalin::modelcif
