#pragma once
// Resolution shells over reflections and the multipliers that turn measured
// amplitudes into normalised ones, E = F m with E^2 = F^2 / (eps <F^2/eps>).
// Every resolution value is a squared reciprocal spacing, d*^2 = 1/d^2.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "xtal/cell/cell_transform.hpp"
#include "xtal/symmetry/operation.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::xtal {

// How shells divide the range: equal numbers of reflections, or equal steps
// in d*, d*^2 or d*^3 (equal reciprocal volume).
enum class BinningMethod : std::uint8_t { EqualCount, Dstar, Dstar2, Dstar3 };

struct ReflectionBinningError {
    enum class Kind : std::uint8_t {
        NoBins,
        NoReflections,
        InvalidSpacing,
        LengthMismatch,
        MissingSymmetry,
        TooLarge,
        IndexOverflow,
    };

    Kind kind;

    // "the number of resolution bins must be positive", ...
    std::string_view message() const noexcept;
    std::uint16_t code() const noexcept;

    friend bool operator==(const ReflectionBinningError&, const ReflectionBinningError&) = default;
};

// The code's registered diagnostic with the message.
core::Diagnostic to_diagnostic(const ReflectionBinningError& error);

// d*^2 of a row: |h a* + k b* + l c*|^2 with a*, b*, c* the rows of the
// fractionalisation matrix.
double dstar_squared(const CellTransform& cell, const Hkl& hkl) noexcept;

// Resolution shells: value x belongs to the first shell j with x <=
// limits[j]; the last limit is +inf.
class ResolutionBinner {
public:
    std::vector<double> limits;     // ascending upper limits
    std::vector<double> midpoints;  // a representative d*^2 per shell
    double minimum = 0.0;
    double maximum = 0.0;

    static std::expected<ResolutionBinner, ReflectionBinningError> for_reflections(BinningMethod method,
                                                                                   std::uint64_t bins,
                                                                                   const CellTransform& cell,
                                                                                   std::span<const Hkl> hkl);
    // Refuses 0 bins, no values, a NaN, infinite or negative value, 2^31 bins
    // or 2^32 values.
    static std::expected<ResolutionBinner, ReflectionBinningError> make(BinningMethod method, std::uint64_t bins,
                                                                        std::span<const double> values);

    // The shell of a value (the last one above every finite limit).
    std::size_t shell_of(double value) const noexcept;
};

// One multiplier per row, 1 / (sqrt(eps) r) with r the smoothed, and between
// the first and last midpoints interpolated, root mean of F^2/eps of the
// row's shell; NaN for a row whose amplitude is not finite.
std::expected<std::vector<double>, ReflectionBinningError> amplitude_normalizers(const CellTransform& cell,
                                                                                 const SymmetrySet& symmetry,
                                                                                 std::span<const Hkl> hkl,
                                                                                 std::span<const double> amplitudes,
                                                                                 const ResolutionBinner& binner);

}  // namespace korvalin::xtal
