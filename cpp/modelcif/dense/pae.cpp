/*
 * Turns observed values into a storage layout and moves cells between doubles and packed bytes. A
 * probe's flags and maxima drive the layout choice; the zeroed matrix then encodes each value,
 * decodes it again at once and keeps the largest difference, which is what the exactness test
 * reads. Probe, encoder and decoder share the same rounding and the same division by the scale, so
 * a scale the probe calls exact also stores exactly. When a later value breaks exactness, the last
 * stage picks a layout again and copies the earlier cells across.
 */
#include "modelcif/dense/pae.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace korvalin::modelcif {
namespace {

constexpr double kScale[PrecisionProbe::kScales] = {1.0, 10.0, 100.0, 1000.0, 10000.0};

// n * n * bytes per cell, none on overflow.
std::optional<std::uint64_t> matrix_bytes(std::uint64_t n, PaeElement element) {
    std::uint64_t cells = 0;
    std::uint64_t bytes = 0;
    // The square alone can overflow: n = 2^32 gives 2^64 cells, which would wrap to 0 and pass any
    // budget.
    if (__builtin_mul_overflow(n, n, &cells)) return std::nullopt;
    if (__builtin_mul_overflow(cells, static_cast<std::uint64_t>(cell_size(element)), &bytes)) return std::nullopt;
    return bytes;
}

// Overflow is reported before the comparison because no byte count exists to put in the budget
// message. A matrix of exactly `max_bytes` is accepted.
Confidence<void> check_budget(std::uint64_t n, PaeElement element, std::uint64_t max_bytes) {
    const auto bytes = matrix_bytes(n, element);
    if (!bytes) return std::unexpected(ConfidenceError::allocation_refused());
    if (*bytes > max_bytes) return std::unexpected(ConfidenceError::budget_exceeded(*bytes, max_bytes));
    return {};
}

// Ignores how large the scaled integers get, so it only supplies the decimals of float layouts.
// Values 1.5 and 2.25 give k = 2, since 22.5 is not whole but 225 is.
std::optional<std::uint8_t> smallest_exact(const PrecisionProbe& probe) {
    for (std::uint8_t k = 0; k < PrecisionProbe::kScales; ++k) {
        if (probe.exact[k]) return k;
    }
    return std::nullopt;
}

// The first scale that holds every value within `limit`.
std::optional<std::uint8_t> fitting_scale(const PrecisionProbe& probe, std::uint64_t limit) {
    for (std::uint8_t k = 0; k < PrecisionProbe::kScales; ++k) {
        // `exact` must be tested too, because `max_scaled` stops growing once a scale is lost. A
        // maximum of 30.5 scales to 305 at k = 1, too large for 255 but within 65535.
        if (probe.exact[k] && probe.max_scaled[k] <= limit) return k;
    }
    return std::nullopt;
}

PaeLayout scaled(PaeElement element, std::uint8_t k) {
    return PaeLayout{static_cast<std::uint32_t>(kScale[k]), element, k};
}

// Nearest integer, halves away from zero, without a library call: below
// 2^52 the truncation through int64 is exact; above it every double is
// already an integer.
inline double round_half_away(double x) noexcept {
    // Written as a negated comparison so that NaN also returns here; converting NaN or a huge
    // value to int64 would be undefined.
    if (!(std::fabs(x) < 4503599627370496.0)) return x;
    const auto t = static_cast<double>(static_cast<std::int64_t>(x));
    // The subtraction is exact in this range, so a true half is told from its neighbours. Adding
    // 0.5 and truncating would lift 0.49999999999999994 to 1.
    const double rest = x - t;
    if (rest >= 0.5) return t + 1.0;
    if (rest <= -0.5) return t - 1.0;
    return t;
}

// Copies bytes because the storage is a byte vector; reading through a cast pointer would break
// the aliasing rules.
template <class T>
T load(const std::uint8_t* at) noexcept {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The deduced type fixes how many bytes are written, so callers pass a value already converted to
// the cell's own type.
template <class T>
void put(std::uint8_t* at, T v) noexcept {
    std::memcpy(at, &v, sizeof v);
}

}  // namespace

std::string_view dtype_name(PaeElement element) noexcept {
    switch (element) {
        case PaeElement::Uint8: return "uint8";
        case PaeElement::Uint16: return "uint16";
        case PaeElement::Float16: return "float16";
        case PaeElement::Float32: return "float32";
    }
    return "uint8";
}

std::size_t cell_size(PaeElement element) noexcept {
    switch (element) {
        case PaeElement::Uint8: return 1;
        case PaeElement::Uint16:
        case PaeElement::Float16: return 2;
        case PaeElement::Float32: return 4;
    }
    return 1;
}

std::string ConfidenceError::message() const {
    using std::to_string;
    switch (kind) {
        case Kind::BudgetExceeded:
            return "matrix needs " + to_string(a) + " bytes, exceeding the " + to_string(b) + "-byte budget";
        case Kind::AllocationRefused: return "matrix allocation was refused";
        case Kind::NotFinite: return "confidence value is not finite";
        case Kind::OutsideMatrix:
            return "cell (" + to_string(a) + ", " + to_string(b) + ") is outside a " + to_string(c) + " x " +
                   to_string(c) + " matrix";
        case Kind::SideMismatch: return "matrix side " + to_string(b) + " does not match " + to_string(a) + " residues";
        case Kind::Incomplete: return "matrix has " + to_string(b) + " of " + to_string(a) + " cells";
        case Kind::UnknownResidue:
            // The factory stored the signed number as unsigned; converting back prints a residue
            // such as -5 correctly.
            return "residue " + text + ":" + to_string(static_cast<std::int64_t>(a)) + " is not in the structure";
        case Kind::Conflict:
            return "cell (" + to_string(a) + ", " + to_string(b) + ") is stated twice with different values";
        case Kind::Json: return "JSON offset " + to_string(a) + ": expected " + text;
        case Kind::RowLength:
            return "row " + to_string(a) + " has " + to_string(c) + " entries where " + to_string(b) + " were expected";
    }
    return {};
}

std::uint16_t float_to_half(float value) noexcept {
    std::uint32_t x = std::bit_cast<std::uint32_t>(value);
    // The sign is set aside so the range tests below compare magnitudes as plain integers; each
    // return puts it back.
    const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    x &= 0x7FFFFFFFu;
    // An all-ones exponent means infinity or NaN. Every NaN becomes the one quiet pattern,
    // dropping its payload.
    if (x >= 0x7F800000u) return sign | (x > 0x7F800000u ? 0x7E00u : 0x7C00u);
    // 65520 and above round to 65536, beyond the largest half.
    if (x >= 0x477FF000u) return sign | 0x7C00u;
    // This pattern is 2^-14, the smallest normal half.
    if (x < 0x38800000u) {
        // Subnormal or zero: adding 0.5 lines the half's subnormal bits up
        // with the float's low mantissa bits, rounding to nearest even.
        const float shifted = std::bit_cast<float>(x) + 0.5F;
        // Just above 0.5 a float's step is 2^-24, the same as a subnormal half's. Input 2^-24
        // yields 0x3F000001, and subtracting the bits of 0.5 leaves 1.
        return sign | static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(shifted) - 0x3F000000u);
    }
    // The lowest bit that survives the shift decides ties: a discarded part of exactly 0x1000 plus
    // 0xFFF does not carry, but with the extra 1 of an odd result it does. For 1.0 the sum wraps
    // to 0x07800FFF, giving 0x3C00.
    const std::uint32_t odd = (x >> 13) & 1u;
    x += 0xC8000FFFu + odd;  // rebias the exponent (-112 << 23) and round to nearest even
    return sign | static_cast<std::uint16_t>(x >> 13);
}

float half_to_float(std::uint16_t bits) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    const std::uint32_t fraction = bits & 0x3FFu;
    if (exponent == 0) {
        // Zero or subnormal: fraction x 2^-24, exact in single precision.
        const float magnitude = static_cast<float>(fraction) * 5.9604644775390625e-08F;
        return sign != 0 ? -magnitude : magnitude;
    }
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (fraction << 13));
    // The 112 is the difference of the exponent biases, 127 - 15. For 0x3C00 the exponent 15
    // becomes 127, which is 1.0.
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (fraction << 13));
}

// The flags only ever go one way, so the order of observations does not matter and a probe must be
// fresh for each matrix.
void PrecisionProbe::observe_f64(double x) noexcept {
    if (!std::isfinite(x)) {
        non_finite = true;
        return;
    }
    const auto f = static_cast<float>(x);
    if (f > max_value) max_value = f;
    // Compares with the original double, so a loss in either narrowing step clears the flag; 0.1
    // does so.
    if (half_exact && static_cast<double>(half_to_float(float_to_half(f))) != x) half_exact = false;
    for (std::size_t k = 0; k < kScales; ++k) {
        if (!exact[k]) continue;
        const double r = round_half_away(x * kScale[k]);
        // Divides back just as a cell is decoded, instead of testing whether the product is whole.
        // For 2.5, scale 1 gives 3 and fails, while scale 10 gives 25 and 25 / 10 matches.
        // Negative values fail at every scale unless they are zero.
        if (r >= 0.0 && r <= 4294967295.0 && r / kScale[k] == x) {
            const auto scaled = static_cast<std::uint64_t>(r);
            if (scaled > max_scaled[k]) max_scaled[k] = scaled;
        } else {
            exact[k] = false;
        }
    }
}

Confidence<PaeLayout> choose_layout(std::uint64_t max_bytes, std::uint8_t request, const PrecisionProbe& probe,
                                    std::uint64_t n) {
    if (probe.non_finite) return std::unexpected(ConfidenceError::not_finite());
    PaeLayout layout;
    const auto float_layout = [&](PaeElement element) { return PaeLayout{1, element, smallest_exact(probe)}; };
    if (request == static_cast<std::uint8_t>(PaeElement::Uint8) ||
        request == static_cast<std::uint8_t>(PaeElement::Uint16)) {
        const auto element = static_cast<PaeElement>(request);
        const std::uint64_t limit = element == PaeElement::Uint8 ? 255 : 65535;
        // An exact decimal scale wins over the finer but lossy denominator computed below.
        if (const auto k = fitting_scale(probe, limit)) {
            layout = scaled(element, *k);
        } else {
            // The tiny floor keeps the divisor above zero when no positive value was seen; the
            // clamp then yields 10000.
            const double top = std::max(static_cast<double>(probe.max_value), 2.2250738585072014e-308);
            // The largest whole denominator that keeps the top value within the cell. For Uint8
            // and a maximum of 31.75, 255 / 31.75 is about 8.03, so the denominator is 8 and 31.75
            // is stored as 254. A maximum above the limit gives 1, and storing then saturates.
            const double d = std::clamp(std::floor(static_cast<double>(limit) / top), 1.0, 10000.0);
            const auto denominator = static_cast<std::uint32_t>(d);
            const std::uint8_t decimals = denominator == 1      ? 0
                                          : denominator <= 10   ? 1
                                          : denominator <= 100  ? 2
                                          : denominator <= 1000 ? 3
                                                                : 4;
            layout = PaeLayout{denominator, element, decimals};
        }
    } else if (request == static_cast<std::uint8_t>(PaeElement::Float16) ||
               request == static_cast<std::uint8_t>(PaeElement::Float32)) {
        layout = float_layout(static_cast<PaeElement>(request));
    } else if (const auto k8 = fitting_scale(probe, 255)) {
        // Any request byte other than the four element codes arrives here. Both integer widths are
        // taken only when exact, the narrower first: 0.25 and 30.5 need scale 100, and 3050
        // selects Uint16.
        layout = scaled(PaeElement::Uint8, *k8);
    } else if (const auto k16 = fitting_scale(probe, 65535)) {
        layout = scaled(PaeElement::Uint16, *k16);
    } else {
        layout = float_layout(probe.half_exact ? PaeElement::Float16 : PaeElement::Float32);
    }
    // Checked after the choice, so a tight budget produces an error and not a narrower, lossier
    // element.
    if (auto fits = check_budget(n, layout.element, max_bytes); !fits) return std::unexpected(fits.error());
    return layout;
}

Confidence<PaeMatrix> PaeMatrix::zeroed(std::uint64_t n, PaeLayout layout, std::uint64_t max_bytes) {
    if (auto fits = check_budget(n, layout.element, max_bytes); !fits) return std::unexpected(fits.error());
    // The dereference relies on the check above having already turned overflow into an error.
    const std::uint64_t bytes = *matrix_bytes(n, layout.element);
    PaeMatrix matrix;
    // Must come before the conversion to size_t, which could cut the count short where size_t is
    // narrower than 64 bits.
    if (bytes > matrix.storage_.max_size()) return std::unexpected(ConfidenceError::allocation_refused());
    try {
        matrix.storage_.assign(static_cast<std::size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ConfidenceError::allocation_refused());
    } catch (const std::length_error&) {
        return std::unexpected(ConfidenceError::allocation_refused());
    }
    // Encoding and decoding integer cells both divide by the denominator, so zero is never stored.
    if (layout.denominator == 0) layout.denominator = 1;
    matrix.layout_ = layout;
    matrix.n_ = n;
    return matrix;
}

Confidence<void> PaeMatrix::set_f64(std::uint64_t row, std::uint64_t col, double x) noexcept {
    // With both indices below n, `row * n_ + col` stays below n * n, which `zeroed` has shown not
    // to overflow.
    if (row >= n_ || col >= n_) return std::unexpected(ConfidenceError::outside(row, col, n_));
    if (!std::isfinite(x)) return std::unexpected(ConfidenceError::not_finite());
    const std::size_t index = static_cast<std::size_t>(row * n_ + col);
    std::uint8_t* at = storage_.data() + index * cell_size(layout_.element);
    double decoded = 0.0;
    switch (layout_.element) {
        case PaeElement::Uint8:
        case PaeElement::Uint16: {
            const double top = layout_.element == PaeElement::Uint8 ? 255.0 : 65535.0;
            const double r = round_half_away(x * layout_.denominator);
            // Clamped before the conversion, which is undefined outside the target's range. With
            // denominator 8, 31.7 scales to 253.6, is stored as 254 and decodes to 31.75, an error
            // of about 0.05.
            const double code = r < 0.0 ? 0.0 : (r > top ? top : r);
            if (layout_.element == PaeElement::Uint8) {
                *at = static_cast<std::uint8_t>(code);
            } else {
                put(at, static_cast<std::uint16_t>(code));
            }
            decoded = code / layout_.denominator;
            break;
        }
        case PaeElement::Float16: {
            const std::uint16_t half = float_to_half(static_cast<float>(x));
            put(at, half);
            decoded = half_to_float(half);
            break;
        }
        case PaeElement::Float32: {
            const auto f = static_cast<float>(x);
            put(at, f);
            decoded = f;
            break;
        }
    }
    const double error = std::fabs(decoded - x);
    // The maximum never shrinks: overwriting an inexact cell with a value that fits does not make
    // the matrix exact again.
    if (error > max_quantisation_error_ || std::isnan(error)) max_quantisation_error_ = error;
    return {};
}

// Does no bounds check, so callers must keep the index below n * n. The integer cases repeat the
// division used when storing, so a read returns the very value the error was measured on.
double PaeMatrix::value_at(std::size_t index) const noexcept {
    const std::uint8_t* at = storage_.data() + index * cell_size(layout_.element);
    switch (layout_.element) {
        case PaeElement::Uint8: return static_cast<double>(*at) / layout_.denominator;
        case PaeElement::Uint16: return static_cast<double>(load<std::uint16_t>(at)) / layout_.denominator;
        case PaeElement::Float16: return half_to_float(load<std::uint16_t>(at));
        case PaeElement::Float32: return load<float>(at);
    }
    return 0.0;
}

std::optional<double> PaeMatrix::get_f64(std::uint64_t row, std::uint64_t col) const noexcept {
    if (row >= n_ || col >= n_) return std::nullopt;
    return value_at(static_cast<std::size_t>(row * n_ + col));
}

float PaeMatrix::decode_at(std::size_t index) const noexcept { return static_cast<float>(value_at(index)); }

std::optional<double> PaeMatrix::block_mean(std::uint64_t row_start, std::uint64_t row_end, std::uint64_t col_start,
                                            std::uint64_t col_end) const noexcept {
    // Rejecting empty ranges also keeps the divisor below from being zero.
    if (row_start >= row_end || col_start >= col_end || row_end > n_ || col_end > n_) return std::nullopt;
    double sum = 0.0;
    for (std::uint64_t r = row_start; r < row_end; ++r) {
        for (std::uint64_t c = col_start; c < col_end; ++c) sum += value_at(static_cast<std::size_t>(r * n_ + c));
    }
    return sum / static_cast<double>((row_end - row_start) * (col_end - col_start));
}

bool store_exact(PaeMatrix& matrix, std::uint64_t row, std::uint64_t col, double value, const PrecisionProbe& probe,
                 std::uint64_t max_bytes, std::uint8_t request) {
    // Writes before judging, so after a false return the cell may already hold the rounded value.
    if (!matrix.set_f64(row, col, value)) return false;
    // The recorded error covers the whole matrix, so this also requires every earlier store to
    // have been exact.
    if (matrix.is_exact()) return true;
    const std::uint64_t n = matrix.size();
    auto layout = choose_layout(max_bytes, request, probe, n);
    // The same layout would round the value the same way, so copying would gain nothing.
    if (!layout || *layout == matrix.layout()) return false;
    auto relaid = PaeMatrix::zeroed(n, *layout, max_bytes);
    if (!relaid) return false;
    const std::uint64_t here = row * n + col;
    // Only cells before this one are carried over, decoded from the old matrix where they were
    // exact; later ones restart at zero, so cells must be filled in row-major order. For n = 4,
    // cell (1, 2) has index 6 and cells 0 to 5 are copied. The successful store above implies n >
    // 0, so the divisions are defined.
    for (std::uint64_t i = 0; i < here; ++i) {
        if (!relaid->set_f64(i / n, i % n, *matrix.get_f64(i / n, i % n))) return false;
    }
    // One test covers the copied cells and the new value, since the fresh matrix started with zero
    // error.
    if (!relaid->set_f64(row, col, value) || !relaid->is_exact()) return false;
    // Replaces every member, the declared maximum included, so that one has to be set once storing
    // is over.
    matrix = std::move(*relaid);
    return true;
}

std::uint32_t intern(std::vector<std::string>& list, std::string_view text) {
    // The test happens before the decrement, so the unsigned index stops after 0 without wrapping.
    // Entries are only appended here, so indices handed out earlier keep their meaning; "C"
    // against {"A", "B"} returns 2.
    for (std::size_t i = list.size(); i-- > 0;) {
        if (list[i] == text) return static_cast<std::uint32_t>(i);
    }
    list.emplace_back(text);
    return static_cast<std::uint32_t>(list.size() - 1);
}

}  // namespace korvalin::modelcif
