#pragma once
// Least-squares rigid superposition of a mobile set onto a reference set by
// the quaternion characteristic-polynomial method (Newton on the key
// matrix's characteristic polynomial, the quaternion from cofactors, the 4 x 4
// Jacobi solver when either is not trustworthy), the RMSD after the fit
// without building the rotation, and the plain RMSD. Pure and
// allocation-free; callable from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "geom/eigen/symmetric_eigen.hpp"
#include "geom/superpose/rigid.hpp"
#include "geom/superpose/statistics.hpp"
#include "geom/types.hpp"

namespace korvalin::geom {

struct SuperposeOptions {
    EigenOptions eigen{};  // checked, and used by the fallback solve
    // Relative limit of the collinearity test; valid when 0 < value < 1.
    double collinear_tolerance = 1e-12;
};

struct RigidFit {
    Rigid transform;    // carries the mobile set onto the reference set
    double rmsd = 0.0;  // angstrom; weighted squared deviations over the pair count
};

// The first position with a NaN or infinite coordinate, if any.
std::optional<std::size_t> first_non_finite(std::span<const Position> positions) noexcept;

struct SuperposeError {
    enum class Kind : std::uint8_t {
        LengthMismatch,    // E5102
        TooFewPositions,   // E5001
        Collinear,         // E5104
        InvalidTolerance,  // E5101
        InvalidWeights,    // E5101
        Eigen,             // E5104, whatever the inner error
        CountNotExact,     // E1903
        NonFinite,         // E5101: a coordinate is NaN or infinite
    };

    Kind kind = Kind::LengthMismatch;
    EigenError eigen = EigenError::InvalidOptions;  // Eigen only
    std::uint64_t row = 0;                          // NonFinite: the first such position
    bool in_reference = false;                      // NonFinite: of the reference set

    static SuperposeError of(Kind kind) noexcept { return {kind, EigenError::InvalidOptions}; }
    static SuperposeError from(EigenError error) noexcept { return {Kind::Eigen, error}; }
    static SuperposeError non_finite(std::uint64_t row, bool in_reference) noexcept {
        return {Kind::NonFinite, EigenError::InvalidOptions, row, in_reference};
    }

    std::string message() const;
    core::Code code() const noexcept;
    // The code with the message; a non-finite position also carries the
    // remedy of its own cause.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const SuperposeError&, const SuperposeError&) = default;
};

// The help of a refused position that is NaN or infinite, where E5101's hint
// speaks of parameters.
inline constexpr std::string_view kNonFinitePositionRemedy =
    "give every position a finite x, y and z; leave out the rows of atoms without a position (NaN or infinity) "
    "before the call";

// The optimal fit of `mobile` onto `reference` with per-pair weights (an
// empty slice means unweighted). Checks, in order: the collinear tolerance,
// equal lengths, finite positions, the weights and the count, finite
// centroids, collinearity of each set, then the eigen options.
std::expected<RigidFit, SuperposeError> superpose_weighted_with_options(std::span<const Position> mobile,
                                                                        std::span<const Position> reference,
                                                                        std::span<const double> weights,
                                                                        const SuperposeOptions& options) noexcept;

// The optimal fit from the statistics of `n` pairs (fit_statistics, or the
// same sums gathered another way). Checks, in order: the collinear
// tolerance, finite centroids, collinearity of each set, the eigen options.
std::expected<RigidFit, SuperposeError> superpose_statistics(const FitStatistics& stats, std::size_t n,
                                                             const SuperposeOptions& options) noexcept;
// Its RMSD alone, the same value bit for bit after the same checks and
// decisions, without building the rotation.
std::expected<double, SuperposeError> superpose_statistics_rmsd(const FitStatistics& stats, std::size_t n,
                                                                const SuperposeOptions& options) noexcept;

// The statistics of four fits side by side: each entry holds the four fits'
// values, fit k's in place k. Not zeroed when made (it is made for every four
// frames of a series, and whoever makes one fills it whole).
struct FitStatisticsFour {
    using Lanes = std::array<double, 4>;
    std::array<Lanes, 3> mobile_centroid;
    std::array<Lanes, 3> reference_centroid;
    std::array<Lanes, 9> cross_covariance;
    std::array<Lanes, 9> mobile_scatter;
    std::array<Lanes, 9> reference_scatter;

    FitStatistics lane(std::size_t k) const noexcept;
};

// superpose_statistics_rmsd of four fits at once, each entry the same value
// or error bit for bit. On a processor with AVX2 the four run side by side,
// checks, key matrix, Newton's iteration and the cofactor test included; a
// fit that fails any of them, or needs the eigensolver, takes the one-fit
// path, which decides it the same.
void superpose_statistics_rmsd_four(const FitStatisticsFour& stats, std::size_t n, const SuperposeOptions& options,
                                    std::span<std::expected<double, SuperposeError>, 4> out) noexcept;
void superpose_statistics_rmsd_four(std::span<const FitStatistics, 4> stats, std::size_t n,
                                    const SuperposeOptions& options,
                                    std::span<std::expected<double, SuperposeError>, 4> out) noexcept;

// The RMSD of the optimal unweighted fit with the default options, without
// building the rotation.
std::expected<double, SuperposeError> rmsd_after_fit(std::span<const Position> mobile,
                                                     std::span<const Position> reference) noexcept;

// The RMSD of corresponding positions as they stand; 0 for two empty sets.
std::expected<double, SuperposeError> rmsd(std::span<const Position> first, std::span<const Position> second) noexcept;

}  // namespace korvalin::geom
