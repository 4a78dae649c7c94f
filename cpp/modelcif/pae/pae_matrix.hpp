#pragma once
// A dense predicted-aligned-error (PAE) matrix: n x n residue-pair cells in
// row-major order (cell (i, j) at i * n + j), stored in the narrowest layout
// that keeps its values: fixed-point uint8 or uint16 cells (a stored cell
// divided by the denominator is the value), or IEEE float16 or float32 cells.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::modelcif {

enum class PaeStorage : std::uint8_t { Uint8 = 0, Uint16 = 1, Float16 = 2, Float32 = 3 };

// "uint8", "uint16", "float16", "float32".
std::string_view dtype_name(PaeStorage storage) noexcept;
// 1, 2, 2, 4.
std::size_t cell_size(PaeStorage storage) noexcept;

// "cell ({row}, {column}) is outside a {n} x {n} matrix".
std::string cell_outside_text(std::uint64_t row, std::uint64_t column, std::uint64_t n);

class PaeMatrix {
public:
    // A matrix over stored cells, native byte order; none when the buffer is
    // not n * n cells long or a fixed-point denominator is 0. The import and
    // the ModelCIF projection build matrices; tests use this directly.
    static std::optional<PaeMatrix> from_cells(std::uint32_t n, PaeStorage storage, std::vector<std::uint8_t> cells,
                                               std::uint32_t denominator, std::optional<double> declared_maximum,
                                               double max_quantisation_error);

    std::uint32_t size() const noexcept { return n_; }
    PaeStorage storage() const noexcept { return storage_; }
    // The stored cells, n * n * cell_size bytes.
    std::span<const std::uint8_t> cells() const noexcept { return cells_; }
    // Fixed-point divisor; 1 for floating-point storage.
    std::uint32_t denominator() const noexcept { return denominator_; }
    std::optional<double> declared_maximum() const noexcept { return declared_maximum_; }
    // Largest absolute difference between a source value and its stored one.
    double max_quantisation_error() const noexcept { return max_quantisation_error_; }

    // The value of cell (row, column); none when either is not below n.
    std::optional<double> get_f64(std::uint64_t row, std::uint64_t column) const noexcept;
    // The value of the cell at a flat index below n * n, as a 32-bit float.
    float decode_at(std::size_t index) const noexcept;
    // The mean of the half-open block; none when a range is empty or an end
    // exceeds n.
    std::optional<double> block_mean(std::uint64_t row_start, std::uint64_t row_end, std::uint64_t column_start,
                                     std::uint64_t column_end) const noexcept;

private:
    PaeMatrix() = default;
    double value_at(std::size_t index) const noexcept;

    std::uint32_t n_ = 0;
    PaeStorage storage_ = PaeStorage::Uint8;
    std::vector<std::uint8_t> cells_;
    std::uint32_t denominator_ = 1;
    std::optional<double> declared_maximum_;
    double max_quantisation_error_ = 0.0;
};

// IEEE half precision to single precision, exactly.
float half_to_float(std::uint16_t bits) noexcept;

}  // namespace korvalin::modelcif
