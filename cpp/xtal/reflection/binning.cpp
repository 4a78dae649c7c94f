/*
 * Sorts reflections into resolution shells and derives one multiplier per row that brings
 * amplitudes to a common scale across them. A binner is built by turning Miller indices into
 * squared reciprocal spacings and cutting their range into twice as many steps as there are
 * shells, so that division points serve alternately as midpoint and upper limit. The normalizers
 * recompute the same spacings, place each row in a shell, gather symmetry-weighted sums, smooth
 * them over neighbouring shells and interpolate between midpoints. They rely on limits and
 * midpoints that run in parallel and ascend.
 */
#include "xtal/reflection/binning.hpp"

#include <cstdint>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvalin::xtal {

namespace {

using BinningKind = ReflectionBinningError::Kind;

std::unexpected<ReflectionBinningError> binning_fail(BinningKind kind) {
    return std::unexpected(ReflectionBinningError{kind});
}

// Puts the values of the ascending ranks `ranks` (all within [first, last)
// of `values`) where a full sort would put them, selecting the middle rank
// first and then each side in its own part of the range.
void select_ranks(std::vector<double>& values, std::size_t first, std::size_t last,
                  std::span<const std::uint64_t> ranks) {
    // An empty rank list ends the recursion before nth_element could be asked for a position that
    // does not exist.
    if (ranks.empty() || first >= last) return;
    const std::size_t middle = ranks.size() / 2;
    const std::size_t rank = ranks[middle];
    std::nth_element(values.begin() + first, values.begin() + rank, values.begin() + last);
    // The selected rank is now in place, so its duplicates are dropped from both halves. For ranks
    // 0, 1, 1 the middle is index 1; right moves on to 3 and the left half keeps rank 0 alone.
    std::size_t left = middle, right = middle + 1;
    while (left > 0 && ranks[left - 1] == rank) --left;
    while (right < ranks.size() && ranks[right] == rank) ++right;
    // nth_element leaves no larger value before the rank and no smaller one after it, so each side
    // can be searched on its own. Ranks stay positions in the whole vector, not offsets from
    // first.
    select_ranks(values, first, rank, ranks.first(left));
    select_ranks(values, rank + 1, last, ranks.subspan(right));
}

// The n - 1 division points p_1 .. p_{n-1} of the range by the method.
std::vector<double> division_points(BinningMethod method, std::size_t n, std::span<const double> values, double lo,
                                    double hi) {
    std::vector<double> points;
    // make passes twice a positive bin count, so n is at least 2 and n - 1 cannot wrap.
    points.reserve(n - 1);
    const double steps = static_cast<double>(n);
    switch (method) {
        case BinningMethod::EqualCount: {
            // Only the division ranks are needed, not the whole order.
            std::vector<double> work(values.begin(), values.end());
            const std::uint64_t count = work.size();
            std::vector<std::uint64_t> ranks;
            ranks.reserve(n - 1);
            // With 10 values and n = 4 the ranks are 2, 5 and 7; with 2 values they are 0, 1, 1,
            // since ranks repeat once n exceeds the count. k < n keeps each rank below the count,
            // and make holds both factors below 2^32 so the product fits 64 bits.
            for (std::uint64_t k = 1; k < n; ++k) ranks.push_back(k * count / n);
            select_ranks(work, 0, work.size(), ranks);
            for (const std::uint64_t rank : ranks) points.push_back(work[rank]);
            break;
        }
        case BinningMethod::Dstar: {
            // The steps are equal in the square root of the stored quantity, then squared back.
            // For a range of 0 to 4 and n = 4, d is 0.5, 1, 1.5 and the points are 0.25, 1, 2.25.
            const double a = std::sqrt(lo), b = std::sqrt(hi);
            for (std::size_t k = 1; k < n; ++k) {
                const double d = a + static_cast<double>(k) * (b - a) / steps;
                points.push_back(d * d);
            }
            break;
        }
        case BinningMethod::Dstar2:
            for (std::size_t k = 1; k < n; ++k) points.push_back(lo + static_cast<double>(k) * (hi - lo) / steps);
            break;
        case BinningMethod::Dstar3: {
            // A power of 1.5 turns d*^2 into d*^3, where the steps are equal; the cube root and
            // the square lead back. For a range of 0 to 1 and n = 2 the point is about 0.63, not
            // 0.5.
            const double a = std::pow(lo, 1.5), b = std::pow(hi, 1.5);
            for (std::size_t k = 1; k < n; ++k) {
                const double d = std::cbrt(a + static_cast<double>(k) * (b - a) / steps);
                points.push_back(d * d);
            }
            break;
        }
    }
    return points;
}

}  // namespace

std::string_view ReflectionBinningError::message() const noexcept {
    switch (kind) {
        case BinningKind::NoBins: return "the number of resolution bins must be positive";
        case BinningKind::NoReflections: return "resolution bins need at least one reflection";
        case BinningKind::InvalidSpacing: return "reciprocal spacings must be finite and non-negative";
        case BinningKind::LengthMismatch: return "reflection columns have different lengths";
        case BinningKind::MissingSymmetry: return "normalization needs the complete set of symmetry operations";
        case BinningKind::TooLarge: return "more than four billion reflections or bins";
        case BinningKind::IndexOverflow: return "a Miller index overflows under a symmetry operation";
    }
    return {};
}

// Some kinds share a code, so the message is what separates NoBins from InvalidSpacing and
// TooLarge from IndexOverflow. The last return answers for a kind outside the enumeration.
std::uint16_t ReflectionBinningError::code() const noexcept {
    switch (kind) {
        case BinningKind::NoBins: return 5101;
        case BinningKind::NoReflections: return 5103;
        case BinningKind::InvalidSpacing: return 5101;
        case BinningKind::LengthMismatch: return 5102;
        case BinningKind::MissingSymmetry: return 6015;
        case BinningKind::TooLarge: return 1903;
        case BinningKind::IndexOverflow: return 1903;
    }
    return 9001;
}

core::Diagnostic to_diagnostic(const ReflectionBinningError& error) {
    return core::Diagnostic(core::Code::error(error.code())).with_message(error.message());
}

double dstar_squared(const CellTransform& cell, const Hkl& hkl) noexcept {
    const Matrix3& f = cell.fractionalization;
    double sum = 0.0;
    for (int j = 0; j < 3; ++j) {
        // The indices multiply the matrix from the left: column j gives Cartesian component j, so
        // swapping the subscripts of f would be wrong for any cell that is not orthogonal.
        const double component = hkl[0] * f[0][j] + hkl[1] * f[1][j] + hkl[2] * f[2][j];
        sum += component * component;
    }
    return sum;
}

std::expected<ResolutionBinner, ReflectionBinningError> ResolutionBinner::for_reflections(BinningMethod method,
                                                                                          std::uint64_t bins,
                                                                                          const CellTransform& cell,
                                                                                          std::span<const Hkl> hkl) {
    std::vector<double> values;
    values.reserve(hkl.size());
    // The spacings are not checked here; a cell that yields NaN or infinity is refused by make.
    for (const Hkl& row : hkl) values.push_back(dstar_squared(cell, row));
    return make(method, bins, values);
}

std::expected<ResolutionBinner, ReflectionBinningError> ResolutionBinner::make(BinningMethod method, std::uint64_t bins,
                                                                               std::span<const double> values) {
    if (bins == 0) return binning_fail(BinningKind::NoBins);
    if (values.empty()) return binning_fail(BinningKind::NoReflections);
    // This has to precede the ordering below: a NaN breaks the strict ordering that minmax_element
    // and nth_element require, and a negative value has no real square root.
    for (double v : values) {
        if (!std::isfinite(v) || v < 0.0) return binning_fail(BinningKind::InvalidSpacing);
    }
    // These bounds keep n = 2 * bins below 2^32 and the rank product in division_points within 64
    // bits.
    if (bins >= (std::uint64_t{1} << 31) || values.size() >= (std::uint64_t{1} << 32))
        return binning_fail(BinningKind::TooLarge);

    ResolutionBinner binner;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    binner.minimum = *lo;
    binner.maximum = *hi;
    const std::size_t n = 2 * static_cast<std::size_t>(bins);
    const std::vector<double> p = division_points(method, n, values, *lo, *hi);  // p[k - 1] is p_k
    binner.limits.reserve(bins);
    binner.midpoints.reserve(bins);
    for (std::size_t j = 0; j < bins; ++j) {
        // With 2 bins there are three points: p_1 is the midpoint of shell 0, p_2 its limit and
        // p_3 the midpoint of shell 1. The last shell has no p_4 to read, so its limit is
        // infinity.
        binner.midpoints.push_back(p[2 * j]);
        binner.limits.push_back(j + 1 == bins ? std::numeric_limits<double>::infinity() : p[2 * j + 1]);
    }
    return binner;
}

std::size_t ResolutionBinner::shell_of(double value) const noexcept {
    // The first limit not below the value; limits ascend and the last is +inf.
    const auto it = std::lower_bound(limits.begin(), limits.end(), value);
    // Reached when the limits are empty or, in a binner filled by hand, do not end in infinity. A
    // value equal to a limit stays in the lower shell: with limits 1 and infinity, 1 gives shell 0
    // and 1.5 gives shell 1.
    if (it == limits.end()) return limits.empty() ? 0 : limits.size() - 1;
    return static_cast<std::size_t>(it - limits.begin());
}

std::expected<std::vector<double>, ReflectionBinningError> amplitude_normalizers(const CellTransform& cell,
                                                                                 const SymmetrySet& symmetry,
                                                                                 std::span<const Hkl> hkl,
                                                                                 std::span<const double> amplitudes,
                                                                                 const ResolutionBinner& binner) {
    if (hkl.size() != amplitudes.size()) return binning_fail(BinningKind::LengthMismatch);
    if (symmetry.operations.empty()) return binning_fail(BinningKind::MissingSymmetry);
    const std::size_t shells = binner.limits.size();
    const std::size_t rows = hkl.size();

    // Decides once for the whole set whether the plain 64-bit product below can replace the
    // apply_to_hkl call per operation and row.
    bool unit_rotations = true;
    for (const auto& operation : symmetry.operations) {
        for (const auto& row : operation.rotation) {
            for (const std::int32_t v : row) unit_rotations = unit_rotations && v >= -1 && v <= 1;
        }
    }

    // Rows skipped for a non-finite amplitude keep this NaN, which also survives the final
    // division.
    std::vector<double> multipliers(rows, std::numeric_limits<double>::quiet_NaN());
    std::vector<double> x(rows);
    std::vector<std::size_t> shell(rows);
    std::vector<double> sums(shells, 0.0);
    std::vector<double> counts(shells, 0.0);
    for (std::size_t i = 0; i < rows; ++i) {
        x[i] = dstar_squared(cell, hkl[i]);
        shell[i] = binner.shell_of(x[i]);
        const double f = amplitudes[i];
        if (!std::isfinite(f)) continue;
        // Epsilon counts the operations that map the row onto itself. With the identity and a
        // twofold taking (h, k, l) to (-h, k, -l), row (0, 2, 0) has epsilon 2 and row (1, 2, 0)
        // has 1.
        std::uint64_t epsilon = 0;
        if (unit_rotations) {
            // Entries of magnitude at most 1: every sum fits 64 bits.
            const Hkl& h = hkl[i];
            for (const auto& operation : symmetry.operations) {
                const Rotation& w = operation.rotation;
                bool fixed = true;
                for (int j = 0; j < 3; ++j) {
                    const std::int64_t image =
                        std::int64_t{h[0]} * w[0][j] + std::int64_t{h[1]} * w[1][j] + std::int64_t{h[2]} * w[2][j];
                    // The image must fit a 32-bit index even though the sum does not need it, so
                    // that both branches refuse overflow with the same error.
                    if (image < INT32_MIN || image > INT32_MAX) return binning_fail(BinningKind::IndexOverflow);
                    fixed = fixed && image == h[j];
                }
                epsilon += fixed;
            }
        } else {
            for (const auto& operation : symmetry.operations) {
                auto image = apply_to_hkl(operation, hkl[i]);
                if (!image) return binning_fail(BinningKind::IndexOverflow);
                if (*image == hkl[i]) ++epsilon;
            }
        }
        epsilon = std::min<std::uint64_t>(epsilon, 0xFFFFFFFFu);
        const double w = 1.0 / static_cast<double>(epsilon);
        multipliers[i] = std::sqrt(w);
        if (shells == 0) continue;
        counts[shell[i]] += 1.0;
        sums[shell[i]] += f * f * w;
    }

    std::vector<double> smoothed(shells);
    for (std::size_t j = 0; j < shells; ++j) {
        double s = sums[j], n = counts[j];
        // Neighbours enter sum and count with weight 0.75, so a sparse shell leans on them. For
        // sums 10, 20 and counts 1, 4, shell 0 becomes sqrt(25 / 4) = 2.5. The end shells have one
        // neighbour.
        if (j > 0) s += 0.75 * sums[j - 1], n += 0.75 * counts[j - 1];
        if (j + 1 < shells) s += 0.75 * sums[j + 1], n += 0.75 * counts[j + 1];
        smoothed[j] = std::sqrt(s / n);
    }

    const auto& mid = binner.midpoints;
    for (std::size_t i = 0; i < rows; ++i) {
        if (shells == 0) {
            multipliers[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        const std::size_t j = shell[i];
        double r = smoothed[j];
        // Outside the outermost midpoints there is nothing to interpolate between, so the row
        // takes its shell's own value.
        if (mid.size() == shells && mid.front() < x[i] && x[i] < mid.back()) {
            // k is the midpoint at or above x, k - 1 the one below. With midpoints 1 and 3,
            // smoothed values 10 and 20 and x = 1.5, r is 12.5.
            const std::size_t k = x[i] > mid[j] ? j + 1 : j;
            if (k > 0 && k < shells) {
                r = smoothed[k - 1] + (smoothed[k] - smoothed[k - 1]) * (x[i] - mid[k - 1]) / (mid[k] - mid[k - 1]);
            }
        }
        // The multiplier already holds 1 / sqrt(epsilon) from the first loop; this adds the
        // shell's scale.
        multipliers[i] /= r;
    }
    return multipliers;
}

}  // namespace korvalin::xtal
