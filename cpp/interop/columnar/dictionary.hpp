// Symbol dictionaries: a structure's interned symbols (and element numbers,
// altloc codes) as Arrow dictionary arrays with Int32 keys and UTF-8 values.
// One table builds one dictionary per column, shared by all its batches, so
// the values list every code that occurs anywhere in the table, in code
// order (for symbols: canonical symbols by id, then the structure's own
// symbols in interning order).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/structure/structure.hpp"
#include "core/symbol/symbol_id.hpp"
#include "interop/arrow/array.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"

namespace korvalin::interop::columnar {

// Dictionary(Int32, Utf8): the type of every dictionary column (nullable).
arrow::DataType dictionary_type() noexcept;

struct SymbolDictionary {
    // Indexed by code: -1 when the code does not occur, else the position of
    // its text in `values`.
    std::vector<std::int32_t> keys;
    // The texts of the codes that occur, in ascending code order.
    arrow::Array values;

    // The key of a code, or nothing when it does not occur.
    std::optional<std::int32_t> key_of(std::uint32_t code) const noexcept {
        if (code >= keys.size() || keys[code] < 0) return std::nullopt;
        return keys[code];
    }

    // One optional key per row; a row without a key is null. The values are
    // a new share of `values`.
    std::expected<arrow::Array, arrow::ArrowError> array(std::span<const std::optional<std::int32_t>> row_keys) const;
    // The same with each row's code looked up in `keys`.
    std::expected<arrow::Array, arrow::ArrowError> array_of_codes(std::span<const std::uint32_t> row_codes) const;
};

// The codes that occur in a column.
class Occurrences {
public:
    // Grows on demand.
    void mark(std::uint32_t code);
    bool contains(std::uint32_t code) const noexcept { return code < seen_.size() && seen_[code]; }
    std::size_t size() const noexcept { return seen_.size(); }

    // The dictionary of the marked codes; `resolve` gives a code's text, ""
    // being used when it gives nothing.
    std::expected<SymbolDictionary, arrow::ArrowError> finish(
        const std::function<std::optional<std::string_view>(std::uint32_t)>& resolve) const;

private:
    std::vector<bool> seen_;
};

// The dictionary of a symbol column whose keys are the symbol ids
// themselves: every id from 0 up to the largest of `ids` (the "no symbol"
// value aside) has its text at the same position ("" for an id without
// one), so that a row keeps its raw id and reads as text. Fails when an id
// passes the Int32 key range.
std::expected<SymbolDictionary, arrow::ArrowError> symbol_id_dictionary(const core::Structure& structure,
                                                                        std::span<const core::SymbolId> ids);

// The text of a symbol code: canonical below 255; otherwise the structure's
// own symbol when it exists and is valid UTF-8; nothing for "no symbol".
std::optional<std::string_view> symbol_text(const core::Structure& structure, std::uint32_t code) noexcept;

// The text of a stored altloc code (0: none, else the label's id plus one):
// "" for 0, else the label's text as for symbol_text.
std::optional<std::string_view> altloc_text(const core::Structure& structure, std::uint32_t code) noexcept;

// The symbol of an element number: "H" .. "Og" for 1 .. 118, "" otherwise.
std::string_view element_text(std::uint32_t code) noexcept;

}  // namespace korvalin::interop::columnar
