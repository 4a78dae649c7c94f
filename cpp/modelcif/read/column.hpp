#pragma once
// Growing compact columns for the ModelCIF categories of a file being read.
// A column starts as integers (or as a dictionary for identifier items) and
// moves to a more general form when a value does not fit: integer -> number
// on the first float, integer or number -> dictionary on the first text.
// Every push reports the bytes the column holds and the peak it needed, so
// the reader can keep its memory account; sums saturate.

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "cif/document/shared_text.hpp"
#include "cif/document/value.hpp"
#include "modelcif/model/bytes.hpp"
#include "modelcif/model/model_cif.hpp"

namespace korvalin::modelcif {

// The memory account's byte difference, never below 0 (its sums and
// products saturate: model/bytes.hpp).
inline std::uint64_t charge_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

// The charge of a hash map: one entry plus one byte for every slot of its
// usable capacity (the entries it holds and those it takes before growing).
template <class Map>
std::uint64_t map_charge(const Map& map) noexcept {
    const auto usable = static_cast<std::uint64_t>(static_cast<double>(map.bucket_count()) * map.max_load_factor());
    return saturating_mul(sizeof(typename Map::value_type) + 1, usable > map.size() ? usable : map.size());
}

// Reserves room for `capacity` elements; false when the allocator refuses.
template <class T>
bool try_reserve(std::vector<T>& list, std::size_t capacity) noexcept {
    try {
        list.reserve(capacity);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// Room for one more entry in a hash map; false when the allocator refuses.
template <class Map>
bool try_map_room(Map& map) noexcept {
    try {
        if (static_cast<double>(map.size() + 1) > static_cast<double>(map.bucket_count()) * map.max_load_factor()) {
            map.reserve(map.size() + 1);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

class IntegerBuilder {
public:
    // Integers, "?" and "."; anything else is CapacityExceeded (the column
    // changes form before such a value reaches it).
    ModelResult<void> push(const cif::CifValueRef& value);
    std::uint64_t buffer_bytes() const noexcept;

    PackedWidth values;
    // 0 value present, 1 "?", 2 "."; absent until the first "?" or ".".
    std::optional<std::vector<std::uint8_t>> states;
};

class NumberBuilder {
public:
    // A float's bits, an integer's two's-complement bits, or 0 for "?" and
    // "."; text is CapacityExceeded.
    ModelResult<void> push(cif::ValueKind kind, std::uint64_t payload);
    std::uint64_t buffer_bytes() const noexcept;

    std::vector<std::uint64_t> values;
    // 0 float, 1 integer, 2 "?", 3 "."; absent while every row is a float.
    std::optional<std::vector<std::uint8_t>> states;
};

class DictionaryBuilder {
public:
    ModelResult<void> push(const cif::CifValueRef& value);
    // Appends a new entry for the value and returns its code.
    ModelResult<std::uint32_t> insert(const cif::CifValueRef& value, const cif::SharedText* shared = nullptr);
    std::uint64_t buffer_bytes() const noexcept;
    std::uint64_t live_bytes() const noexcept;

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    struct TextEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };

    PackedWidth codes;
    std::vector<DictionaryEntry> entries;
    std::optional<std::uint32_t> unstated_code, inapplicable_code, last_code;
    std::unordered_map<cif::SharedText, std::uint32_t, TextHash, TextEqual> texts;
    std::unordered_map<std::int64_t, std::uint32_t> integers;
    std::unordered_map<std::uint64_t, std::uint32_t> floats;
    std::uint64_t text_bytes = 0;

private:
    std::optional<std::uint32_t> find(const cif::CifValueRef& value) const noexcept;
    ModelResult<void> append_code(std::uint32_t code);
};

class ColumnBuilder {
public:
    using Form = std::variant<DictionaryBuilder, IntegerBuilder, NumberBuilder>;

    // The new column of an item: a dictionary for identifier items, else an
    // empty 1-byte integer column.
    static ColumnBuilder for_item(std::string_view category, std::string_view item);

    // Stores the value as the next row; gives (live bytes after, peak bytes).
    ModelResult<std::pair<std::uint64_t, std::uint64_t>> push(const cif::CifValueRef& value);
    std::uint64_t live_bytes() const noexcept;
    std::uint64_t buffer_bytes() const noexcept;
    std::size_t rows() const noexcept;
    const Form& form() const noexcept { return form_; }

    // Hands the storage over as a compact column.
    CompactColumn finish() &&;

private:
    explicit ColumnBuilder(Form form) : form_(std::move(form)) {}
    ModelResult<void> change_form(const cif::CifValueRef& value);

    Form form_;
};

}  // namespace korvalin::modelcif
