/*
 * Measures how far a group's atoms stray from their own mean positions, in two passes over the
 * frames per member: one for the mean, one for the squared deviations. The sums are shared by the
 * group, but distances between its atoms add nothing to them.
 */
#include "traj/analysis/group_variance_step.hpp"

#include <cmath>
#include <optional>

namespace korvalin::traj {

namespace {

// The count as the nearest 64-bit float, when it converts back exactly.
std::optional<double> exact_count(std::uint64_t n) noexcept {
    const double d = static_cast<double>(n);
    // Counts close to 2^64 round up to 2^64 itself, and converting that back to an integer is
    // undefined, so this test must precede the round trip below, which turns away counts such as
    // 2^53 + 1.
    if (!(d < 18446744073709551616.0)) return std::nullopt;
    if (static_cast<std::uint64_t>(d) != n) return std::nullopt;
    return d;
}

}  // namespace

std::expected<GroupVariance, EnsembleStatisticsError> group_coordinate_variance_step(
    const FrameView& view, std::span<const std::uint64_t> group) {
    const EnsembleStatisticsError invalid{EnsembleStatisticsError::Kind::InvalidFrames};
    const std::uint64_t frames = view.n_frames();
    const auto frames_d = exact_count(frames);
    if (!frames_d) return std::unexpected(invalid);
    const auto size_d = exact_count(group.size());
    if (!size_d) return std::unexpected(invalid);

    double sx = 0.0;
    double sy = 0.0;
    double sz = 0.0;
    for (const std::uint64_t atom : group) {
        double mx = 0.0;
        double my = 0.0;
        double mz = 0.0;
        for (std::uint64_t f = 0; f < frames; ++f) {
            const auto points = view.frame(f);
            if (!points || atom >= points->size()) return std::unexpected(invalid);
            const Vec3f& p = (*points)[atom];
            mx += static_cast<double>(p[0]);
            my += static_cast<double>(p[1]);
            mz += static_cast<double>(p[2]);
        }
        mx /= *frames_d;
        my /= *frames_d;
        mz /= *frames_d;
        for (std::uint64_t f = 0; f < frames; ++f) {
            const auto points = view.frame(f);
            if (!points || atom >= points->size()) return std::unexpected(invalid);
            const Vec3f& p = (*points)[atom];
            const double dx = static_cast<double>(p[0]) - mx;
            const double dy = static_cast<double>(p[1]) - my;
            const double dz = static_cast<double>(p[2]) - mz;
            sx += dx * dx;
            sy += dy * dy;
            sz += dz * dz;
        }
    }
    // The full count divides, not one less: a single atom at x = 1 and x = 3 has mean 2, a sum of
    // 2 and a divisor of 2, so a variance of 1. With no frames or an empty group the results would
    // be NaN.
    const double divisor = *size_d * *frames_d;
    GroupVariance out;
    out.atoms.assign(group.begin(), group.end());
    out.variance_by_axis = {sx / divisor, sy / divisor, sz / divisor};
    out.rms_fluctuation = std::sqrt((sx / divisor + sy / divisor) + sz / divisor);
    return out;
}

}  // namespace korvalin::traj
