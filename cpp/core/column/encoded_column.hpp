#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/util/shared_vec.hpp"

namespace korvalin::core {

// How an EncodedColumn stores its values, in the encoder's order of preference.
enum class ColumnForm : std::uint8_t { Constant = 0, Runs = 1, BitPacked = 2, Delta = 3, Plain = 4 };

std::string_view to_string(ColumnForm form) noexcept;

// A read-only column of small fixed-width values (u8, i8, u32 or float) kept in
// the first of five forms that fits the data: one constant, runs, bit-packed,
// deltas with a checkpoint every 64 rows, or plain. Float columns store their
// IEEE-754 bit patterns as u32 in every form.
//
// Built once by `encode`, then shared (copies share every vector) and read
// concurrently. Row access is O(1) except for runs (binary search) and deltas
// (at most 63 additions after a checkpoint).
template <typename T>
class EncodedColumn {
    static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t> ||
                      std::is_same_v<T, std::uint32_t> || std::is_same_v<T, float>,
                  "EncodedColumn holds u8, i8, u32 or float values");

public:
    // The stored element: the value itself, or its bit pattern for float.
    using Stored = std::conditional_t<std::is_same_v<T, float>, std::uint32_t, T>;

    static constexpr std::uint32_t CHECKPOINT_INTERVAL = 64;

    struct Constant {
        Stored value{};
        std::uint32_t len = 0;
    };
    struct Runs {
        SharedVec<Stored> values;
        SharedVec<std::uint32_t> ends;  // exclusive end row of each run, strictly increasing
    };
    struct BitPacked {
        SharedVec<std::uint8_t> bytes;  // LSB-first bit stream, `width` bits per row
        std::uint32_t len = 0;
        std::uint8_t width = 1;
    };
    struct Delta {
        SharedVec<std::int32_t> deltas;       // value[i + 1] - value[i]
        SharedVec<std::int64_t> checkpoints;  // checkpoints[k] = value of row 64 (k + 1)
        Stored first{};
    };
    struct Plain {
        SharedVec<Stored> values;
    };
    using Form = std::variant<Constant, Runs, BitPacked, Delta, Plain>;

    // An empty plain column.
    EncodedColumn() = default;
    explicit EncodedColumn(Form form) : form_(std::move(form)) {}

    static EncodedColumn encode(std::span<const T> values);

    // Value of a row; none past the end, or when the stored value does not fit T.
    std::optional<T> get(std::uint32_t row) const noexcept;

    // Decodes rows [first, first + out.size()) into `out`; false (with `out`
    // partly written) when a row is past the end or a value does not fit T.
    // Sequential: no per-row search or checkpoint walk.
    bool decode(std::uint32_t first, std::span<T> out) const noexcept;

    // Number of rows.
    std::uint64_t size() const noexcept;
    ColumnForm form_kind() const noexcept { return static_cast<ColumnForm>(form_.index()); }
    const Form& form() const noexcept { return form_; }
    // Heap bytes of the form's vectors (shared or not).
    std::size_t heap_bytes() const noexcept;

private:
    Form form_{Plain{}};
};

extern template class EncodedColumn<std::uint8_t>;
extern template class EncodedColumn<std::int8_t>;
extern template class EncodedColumn<std::uint32_t>;
extern template class EncodedColumn<float>;

}  // namespace korvalin::core
