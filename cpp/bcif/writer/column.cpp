/*
 * Collects the cells of one column and turns them into an encoded column with an optional mask.
 * Each push stores a value or a placeholder and passes the cell's state to the mask builder, so
 * data and mask keep the same row count. Finishing consumes the builder: the data is encoded
 * first, then assemble encodes the mask and joins both under the column name.
 */
#include "bcif/writer/column.hpp"

#include <algorithm>
#include <type_traits>

#include "bcif/encode/float.hpp"
#include "bcif/encode/integer.hpp"

namespace korvalin::bcif::writer {
namespace {

using Column = std::expected<container::EncodedColumn, core::Diagnostic>;

// The column of encoded values `data` (or its failure) and `mask`.
Column assemble(std::string name, std::expected<codec::EncodedData, core::Diagnostic> data, MaskBuilder&& mask) {
    // A data failure is returned before the mask is encoded, so it wins when both would fail.
    if (!data) return std::unexpected(std::move(data.error()));
    auto encoded_mask = std::move(mask).finish();
    if (!encoded_mask) return std::unexpected(std::move(encoded_mask.error()));
    return container::EncodedColumn{std::move(name), std::move(*data), std::move(*encoded_mask)};
}

}  // namespace

std::int64_t mask_value(CellState state) noexcept {
    switch (state) {
        case CellState::Present: return 0;
        case CellState::Inapplicable: return 1;
        case CellState::Unknown: return 2;
    }
    // Reached only for a value outside the three enumerators, which then counts as present.
    return 0;
}

void MaskBuilder::push(std::int64_t value) {
    if (mask_values_) {
        mask_values_->push_back(value);
    } else if (value != 0) {
        mask_values_.emplace();
        // With 5 expected rows and a first missing cell in the third, room for 5 is reserved and
        // the mask becomes 0, 0, then the new value. The second operand covers columns that
        // outgrow the estimate.
        mask_values_->reserve(std::max<std::size_t>(expected_rows_, static_cast<std::size_t>(pushed_rows_) + 1));
        mask_values_->assign(static_cast<std::size_t>(pushed_rows_), 0);
        mask_values_->push_back(value);
    }
    ++pushed_rows_;
}

std::expected<std::optional<codec::EncodedData>, core::Diagnostic> MaskBuilder::finish() && {
    if (!mask_values_) return std::nullopt;
    auto encoded = encode::encode_integers(*mask_values_);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    return std::optional<codec::EncodedData>(std::move(*encoded));
}

TextColumnBuilder::TextColumnBuilder(std::string_view name, std::size_t rows)
    : values_(encode::StringColumnEncoder::with_capacity(rows)), mask_(rows), name_(name) {}

void TextColumnBuilder::push(const ColumnCell<std::string_view>& cell) {
    // The value of a missing cell is ignored, whatever it holds, so it cannot reach the encoded
    // data.
    values_.push(cell.state == CellState::Present ? cell.value : std::string_view());
    mask_.push(mask_value(cell.state));
}

Column TextColumnBuilder::finish() && {
    return assemble(std::move(name_), std::move(values_).finish(), std::move(mask_));
}

template <typename T>
NumericColumnBuilder<T>::NumericColumnBuilder(std::string_view name, std::size_t rows, encode::FloatPrecision precision)
    : mask_(rows), name_(name), precision_(precision) {
    values_.reserve(rows);
}

template <typename T>
void NumericColumnBuilder<T>::push(const ColumnCell<T>& cell) {
    values_.push_back(cell.state == CellState::Present ? cell.value : T{});
    mask_.push(mask_value(cell.state));
}

template <typename T>
Column NumericColumnBuilder<T>::finish() && {
    auto data = [&] {
        // The branch is chosen at compile time because the two encoders take different vector
        // types; precision_ is unused for integers.
        if constexpr (std::is_same_v<T, double>) {
            return encode::encode_floats(values_, precision_);
        } else {
            return encode::encode_integers(values_);
        }
    }();
    values_ = {};
    return assemble(std::move(name_), std::move(data), std::move(mask_));
}

// The member bodies live here and the header declares these two instantiations extern, so another
// T needs its own line here to link.
template class NumericColumnBuilder<double>;
template class NumericColumnBuilder<std::int64_t>;

}  // namespace korvalin::bcif::writer
