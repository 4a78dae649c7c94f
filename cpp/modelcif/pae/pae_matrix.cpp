/*
 * Turns stored PAE cells back into numbers. PaeMatrix::from_cells checks the buffer length and the
 * divisor, and those checks are what let value_at and decode_at read a cell without checking it
 * themselves. get_f64 and block_mean test their bounds, form the flat index row * n + column and
 * read through value_at, which picks the layout by storage_; decode_at trusts the caller's flat
 * index.
 */
#include "modelcif/pae/pae_matrix.hpp"

#include <cmath>
#include <cstring>

namespace korvalin::modelcif {

std::string_view dtype_name(PaeStorage storage) noexcept {
    switch (storage) {
        case PaeStorage::Uint8: return "uint8";
        case PaeStorage::Uint16: return "uint16";
        case PaeStorage::Float16: return "float16";
        case PaeStorage::Float32: return "float32";
    }
    return "uint8";
}

std::size_t cell_size(PaeStorage storage) noexcept {
    switch (storage) {
        case PaeStorage::Uint8: return 1;
        case PaeStorage::Uint16:
        case PaeStorage::Float16: return 2;
        case PaeStorage::Float32: return 4;
    }
    return 1;
}

std::string cell_outside_text(std::uint64_t row, std::uint64_t column, std::uint64_t n) {
    return "cell (" + std::to_string(row) + ", " + std::to_string(column) + ") is outside a " + std::to_string(n) +
           " x " + std::to_string(n) + " matrix";
}

// The exponent is stored with a bias of 15 and the fraction has 10 bits. Scaling the whole 11-bit
// significand takes a further 10 off, hence the 25: 0x3C00 has exponent 15 and fraction 0, which
// gives 1024 * 2^-10 = 1.
float half_to_float(std::uint16_t bits) noexcept {
    const bool negative = (bits & 0x8000u) != 0;
    const unsigned exponent = (bits >> 10) & 0x1Fu;
    const unsigned fraction = bits & 0x3FFu;
    float magnitude;
    if (exponent == 0) {
        // Zero and subnormals have no implicit leading bit, so the fraction counts steps of 2^-24:
        // 0x0001 is 2^-24 and 0x0000 is 0.
        magnitude = std::ldexp(static_cast<float>(fraction), -24);
    } else if (exponent == 31) {
        magnitude = fraction == 0 ? INFINITY : NAN;
    } else {
        magnitude = std::ldexp(static_cast<float>(fraction | 0x400u), static_cast<int>(exponent) - 25);
    }
    return negative ? -magnitude : magnitude;
}

std::optional<PaeMatrix> PaeMatrix::from_cells(std::uint32_t n, PaeStorage storage, std::vector<std::uint8_t> cells,
                                               std::uint32_t denominator, std::optional<double> declared_maximum,
                                               double max_quantisation_error) {
    const bool fixed = storage == PaeStorage::Uint8 || storage == PaeStorage::Uint16;
    if (cells.size() != static_cast<std::size_t>(n) * n * cell_size(storage)) return std::nullopt;
    if (fixed && denominator == 0) return std::nullopt;
    PaeMatrix matrix;
    matrix.n_ = n;
    matrix.storage_ = storage;
    matrix.cells_ = std::move(cells);
    // Floating-point cells ignore the denominator passed in and keep 1, so a zero is refused above
    // for fixed-point storage alone.
    matrix.denominator_ = fixed ? denominator : 1;
    matrix.declared_maximum_ = declared_maximum;
    matrix.max_quantisation_error_ = max_quantisation_error;
    return matrix;
}

// The index must be below n * n. A uint8 cell of 25 with denominator 10 reads as 2.5.
double PaeMatrix::value_at(std::size_t index) const noexcept {
    const std::uint8_t* at = cells_.data() + index * cell_size(storage_);
    switch (storage_) {
        case PaeStorage::Uint8: return static_cast<double>(*at) / denominator_;
        case PaeStorage::Uint16: {
            std::uint16_t v;
            std::memcpy(&v, at, sizeof v);
            return static_cast<double>(v) / denominator_;
        }
        case PaeStorage::Float16: {
            std::uint16_t v;
            std::memcpy(&v, at, sizeof v);
            return half_to_float(v);
        }
        case PaeStorage::Float32: {
            float v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
    }
    return 0.0;
}

std::optional<double> PaeMatrix::get_f64(std::uint64_t row, std::uint64_t column) const noexcept {
    if (row >= n_ || column >= n_) return std::nullopt;
    return value_at(static_cast<std::size_t>(row * n_ + column));
}

float PaeMatrix::decode_at(std::size_t index) const noexcept {
    if (storage_ == PaeStorage::Uint8 || storage_ == PaeStorage::Uint16) {
        const std::uint8_t* at = cells_.data() + index * cell_size(storage_);
        // For uint8 this widens the single byte; for uint16 the next line overwrites it with both
        // bytes. The division is done in single precision, so a denominator above 2^24 may be
        // rounded before it is used.
        std::uint16_t v = *at;
        if (storage_ == PaeStorage::Uint16) std::memcpy(&v, at, sizeof v);
        return static_cast<float>(v) / static_cast<float>(denominator_);
    }
    return static_cast<float>(value_at(index));
}

std::optional<double> PaeMatrix::block_mean(std::uint64_t row_start, std::uint64_t row_end,
                                            std::uint64_t column_start, std::uint64_t column_end) const noexcept {
    // Refusing empty ranges also keeps the divisor below from being 0. Rows 0 to 2 and columns 0
    // to 3 cover 2 * 3 = 6 cells.
    if (row_start >= row_end || column_start >= column_end || row_end > n_ || column_end > n_) return std::nullopt;
    double sum = 0.0;
    for (std::uint64_t r = row_start; r < row_end; ++r) {
        for (std::uint64_t c = column_start; c < column_end; ++c) sum += value_at(static_cast<std::size_t>(r * n_ + c));
    }
    return sum / static_cast<double>((row_end - row_start) * (column_end - column_start));
}

}  // namespace korvalin::modelcif
