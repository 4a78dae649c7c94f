#pragma once
// Builders that fill one BinaryCIF column cell by cell and encode it: text
// through the string encoder, 64-bit floats and signed 64-bit integers
// through their smallest-candidate encoders. A missing cell holds a
// placeholder (the empty text, 0.0 or 0) and marks the mask; the mask is
// created on the first missing cell only, so a column without missing cells
// never has one. Mask values: 0 present, 1 inapplicable ("."), 2 unknown
// ("?").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bcif/container/document.hpp"
#include "bcif/encode/float.hpp"
#include "bcif/encode/string.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::bcif::writer {

enum class CellState : std::uint8_t { Present, Inapplicable, Unknown };

// One cell handed to a builder; `value` counts only when present.
template <typename T>
struct ColumnCell {
    CellState state = CellState::Present;
    T value{};

    static ColumnCell present(T v) { return {CellState::Present, std::move(v)}; }
    static ColumnCell inapplicable() { return {CellState::Inapplicable, T{}}; }
    static ColumnCell unknown() { return {CellState::Unknown, T{}}; }
};

// The mask value of a cell state.
std::int64_t mask_value(CellState state) noexcept;

// The mask of one column, stored only from the first missing cell on.
class MaskBuilder {
public:
    explicit MaskBuilder(std::size_t expected_rows) noexcept : expected_rows_(expected_rows) {}

    // Records one cell: 0, 1 or 2. The first non-zero value back-fills a 0
    // for every cell recorded before it.
    void push(std::int64_t value);

    std::uint64_t pushed_rows() const noexcept { return pushed_rows_; }
    // None while every cell was present.
    const std::optional<std::vector<std::int64_t>>& values() const noexcept { return mask_values_; }
    // The encoded mask, none when every cell was present. Consumes the mask.
    std::expected<std::optional<codec::EncodedData>, core::Diagnostic> finish() &&;

private:
    std::optional<std::vector<std::int64_t>> mask_values_;
    std::size_t expected_rows_;
    std::uint64_t pushed_rows_ = 0;
};

class TextColumnBuilder {
public:
    // `rows` only reserves room; any number of cells may be pushed.
    TextColumnBuilder(std::string_view name, std::size_t rows);
    void push(const ColumnCell<std::string_view>& cell);
    std::expected<container::EncodedColumn, core::Diagnostic> finish() &&;

private:
    encode::StringColumnEncoder values_;
    MaskBuilder mask_;
    std::string name_;
};

// A column of 64-bit floats (FloatColumnBuilder, placeholder 0.0) or
// signed 64-bit integers (IntegerColumnBuilder, placeholder 0).
template <typename T>
class NumericColumnBuilder {
public:
    // `precision` matters to floats only (encode::encode_floats).
    NumericColumnBuilder(std::string_view name, std::size_t rows,
                         encode::FloatPrecision precision = encode::FloatPrecision::Double);
    void push(const ColumnCell<T>& cell);
    std::expected<container::EncodedColumn, core::Diagnostic> finish() &&;

private:
    std::vector<T> values_;
    MaskBuilder mask_;
    std::string name_;
    encode::FloatPrecision precision_;
};

extern template class NumericColumnBuilder<double>;
extern template class NumericColumnBuilder<std::int64_t>;
using FloatColumnBuilder = NumericColumnBuilder<double>;
using IntegerColumnBuilder = NumericColumnBuilder<std::int64_t>;

}  // namespace korvalin::bcif::writer
