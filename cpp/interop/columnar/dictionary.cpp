/*
 * Turns numeric codes into Arrow dictionary arrays. Occurrences records which codes to cover, and
 * finish() gives them keys in ascending order and collects their texts into a SymbolDictionary.
 * That dictionary then maps the codes of each batch to keys through build(), which also tracks the
 * null rows. symbol_id_dictionary uses the same path but marks a run of ids without gaps, which
 * makes key and id equal.
 */
#include "interop/columnar/dictionary.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "core/element/element.hpp"
#include "core/span/utf8.hpp"
#include "core/symbol/symbol_id.hpp"

namespace korvalin::interop::columnar {
namespace {

// Int32 keys with a validity bitmap; null rows store 0.
std::expected<arrow::Array, arrow::ArrowError> key_array(std::vector<std::int32_t> keys,
                                                         std::vector<std::uint8_t> validity, std::int64_t nulls) {
    // The length has to be read before the keys are moved into the buffer.
    auto length = static_cast<std::int64_t>(keys.size());
    // Without nulls the bitmap is dropped and the array is made without one.
    if (nulls == 0)
        return arrow::Array::primitive(arrow::DataType::int32(), arrow::Buffer::adopt(std::move(keys)), length);
    return arrow::Array::primitive(arrow::DataType::int32(), arrow::Buffer::adopt(std::move(keys)), length,
                                   arrow::Buffer::adopt(std::move(validity)), nulls);
}

// Calls key_of once per row index; an empty result makes that row null.
template <class KeyOf>
std::expected<arrow::Array, arrow::ArrowError> build(std::size_t rows, KeyOf key_of, const arrow::Array& values) {
    std::vector<std::int32_t> keys(rows, 0);
    // One bit per row, rounded up to whole bytes: 10 rows need 2 bytes.
    std::vector<std::uint8_t> validity((rows + 7) / 8, 0);
    std::int64_t nulls = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        if (std::optional<std::int32_t> key = key_of(i)) {
            keys[i] = *key;
            // Arrow counts validity bits from the lowest bit of each byte, so row 10 sets bit 2 of
            // byte 1.
            validity[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
        } else {
            ++nulls;
        }
    }
    auto array = key_array(std::move(keys), std::move(validity), nulls);
    if (!array) return array;
    return arrow::Array::dictionary(*array, values);
}

}  // namespace

arrow::DataType dictionary_type() noexcept { return arrow::DataType::dictionary(); }

std::expected<arrow::Array, arrow::ArrowError> SymbolDictionary::array(
    std::span<const std::optional<std::int32_t>> row_keys) const {
    return build(row_keys.size(), [&](std::size_t i) { return row_keys[i]; }, values);
}

std::expected<arrow::Array, arrow::ArrowError> SymbolDictionary::array_of_codes(
    std::span<const std::uint32_t> row_codes) const {
    return build(row_codes.size(), [&](std::size_t i) { return key_of(row_codes[i]); }, values);
}

void Occurrences::mark(std::uint32_t code) {
    // The code is widened before 1 is added, so that the largest 32-bit code does not wrap to 0
    // where size_t is wider.
    if (code >= seen_.size()) seen_.resize(static_cast<std::size_t>(code) + 1, false);
    seen_[code] = true;
}

std::expected<SymbolDictionary, arrow::ArrowError> Occurrences::finish(
    const std::function<std::optional<std::string_view>(std::uint32_t)>& resolve) const {
    std::vector<std::int32_t> keys(seen_.size(), -1);
    // These are views, so the text behind them must stay alive until the utf8 array has been
    // built.
    std::vector<std::string_view> texts;
    constexpr std::size_t kMaxKey = std::numeric_limits<std::int32_t>::max();
    for (std::size_t code = 0; code < seen_.size(); ++code) {
        if (!seen_[code]) continue;
        // The key is the position the text is about to take. With codes 2 and 5 marked, keys
        // becomes -1, -1, 0, -1, -1, 1 and there are two texts.
        keys[code] = static_cast<std::int32_t>(std::min(texts.size(), kMaxKey));
        // A code without text still adds an empty one; skipping it would shift the texts of all
        // later keys.
        texts.push_back(resolve(static_cast<std::uint32_t>(code)).value_or(std::string_view()));
    }
    auto values = arrow::Array::utf8(texts);
    if (!values) return std::unexpected(std::move(values.error()));
    return SymbolDictionary{std::move(keys), std::move(*values)};
}

std::expected<SymbolDictionary, arrow::ArrowError> symbol_id_dictionary(const core::Structure& structure,
                                                                        std::span<const core::SymbolId> ids) {
    // Empty means that no real symbol was found, which differs from a largest id of 0. The
    // dictionary then has no entries and every lookup gives null.
    std::optional<std::uint32_t> largest;
    for (const core::SymbolId id : ids) {
        if (id != core::NO_SYMBOL && (!largest || id > *largest)) largest = id;
    }
    Occurrences every;
    if (largest) {
        // The highest id accepted is 2147483646. The limit also keeps the loop below from wrapping
        // its counter.
        if (*largest >= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
            return std::unexpected(arrow::ArrowError::invalid_argument("symbol ids exceed the dictionary key range"));
        }
        // Ids that no row uses are marked too, since a gap would shift the keys. For ids 3 and 7,
        // marking 0 to 7 gives id 7 the key 7.
        for (std::uint32_t id = 0; id <= *largest; ++id) every.mark(id);
    }
    return every.finish([&](std::uint32_t id) { return symbol_text(structure, id); });
}

std::optional<std::string_view> symbol_text(const core::Structure& structure, std::uint32_t code) noexcept {
    if (code == core::NO_SYMBOL) return std::nullopt;
    std::optional<std::string_view> text = structure.resolve(code);
    // Text that is not valid UTF-8 counts as missing, because Arrow string values must be UTF-8.
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

std::optional<std::string_view> altloc_text(const core::Structure& structure, std::uint32_t code) noexcept {
    // Zero is handled first because subtracting 1 from it would wrap. Code 5 stands for symbol id
    // 4.
    if (code == 0) return std::string_view();
    return symbol_text(structure, code - 1);
}

std::string_view element_text(std::uint32_t code) noexcept {
    // The upper bound keeps the index inside the symbol table.
    if (code == 0 || code > core::Element::MAX_ATOMIC_NUMBER) return {};
    return core::ELEMENT_SYMBOLS[code];
}

}  // namespace korvalin::interop::columnar
