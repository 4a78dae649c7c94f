#include "traj/ensembles/ensemble.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "core/parallel/shared_pool.hpp"
#include "core/util/float_format.hpp"
#include "spatial/model/caller_share.hpp"

#include "traj/ensembles/fit_sums.hpp"
#include "traj/ensembles/numeric.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::traj {

namespace {

using Kind = EnsembleGeometryError::Kind;

// Every frame slice of the view, in frame order; none when one lies outside
// the positions.
std::optional<std::vector<std::span<const Vec3f>>> all_frames(const FrameView& view) {
    std::vector<std::span<const Vec3f>> frames;
    frames.reserve(static_cast<std::size_t>(view.n_frames()));
    for (std::uint64_t f = 0; f < view.n_frames(); ++f) {
        const auto frame = view.frame(f);
        if (!frame) return std::nullopt;
        frames.push_back(*frame);
    }
    return frames;
}

std::expected<geom::RigidFit, EnsembleGeometryError> fit(std::span<const Vec3f> mobile,
                                                         std::span<const Vec3f> reference) {
    auto fitted = geom::superpose_weighted_with_options(mobile, reference, {}, ensemble_fit_options());
    if (!fitted) return geometry_error(Kind::RigidFitUndefined);
    return *fitted;
}

// Two 64-bit lanes; the sums below keep several independent ones so that
// the additions of one point do not wait on each other.
using Lanes = double __attribute__((vector_size(16)));

// The mean of a set of points, summed in 64-bit floats (two partial sums,
// even and odd points).
geom::Vec3 centroid_of(std::span<const Vec3f> points) noexcept {
    Lanes xy_even{0.0, 0.0}, xy_odd{0.0, 0.0};
    double z_even = 0.0, z_odd = 0.0;
    const std::size_t n = points.size();
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
        xy_even += Lanes{points[i][0], points[i][1]};
        z_even += points[i][2];
        xy_odd += Lanes{points[i + 1][0], points[i + 1][1]};
        z_odd += points[i + 1][2];
    }
    if (i < n) {
        xy_even += Lanes{points[i][0], points[i][1]};
        z_even += points[i][2];
    }
    const Lanes total = xy_even + xy_odd;
    const double scale = 1.0 / static_cast<double>(n);
    return geom::Vec3{total[0] * scale, total[1] * scale, (z_even + z_odd) * scale};
}

#if defined(__x86_64__)
// Four lanes of doubles, and the lanes of a comparison.
using Wide = double __attribute__((vector_size(32)));
using WideMask = std::int64_t __attribute__((vector_size(32)));

__attribute__((target("avx2"), always_inline)) inline Wide wide(const std::array<double, 4>& v) noexcept {
    Wide w;
    std::memcpy(&w, v.data(), sizeof w);
    return w;
}

__attribute__((target("avx2"), always_inline)) inline void store(std::array<double, 4>& out, Wide w) noexcept {
    std::memcpy(out.data(), &w, sizeof w);
}

// The fit statistics of four frames from their sums about the reference
// centroid, frame k in lane k, by the operations of the one-frame path
// (CentredReference::statistics_of) in each lane; `general` tells the frames
// that lie too far off for moving the sums.
__attribute__((target("avx2"))) void statistics_four(const FrameSumsFour& sums, double count,
                                                     const geom::Vec3& centroid, const geom::Vec3& residual,
                                                     const geom::Mat3& scatter, geom::FitStatisticsFour& stats,
                                                     std::array<bool, 4>& general) noexcept {
    const Wide d[3] = {wide(sums.sum[0]) / count, wide(sums.sum[1]) / count, wide(sums.sum[2]) / count};
    for (int a = 0; a < 3; ++a) {
        store(stats.mobile_centroid[a], centroid[a] + d[a]);
        stats.reference_centroid[a].fill(centroid[a]);
    }
    Wide own[9];
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            store(stats.cross_covariance[a * 3 + b], wide(sums.cross[a * 3 + b]) - d[a] * residual[b]);
            own[a * 3 + b] = wide(sums.scatter[a * 3 + b]) - count * d[a] * d[b];
            store(stats.mobile_scatter[a * 3 + b], own[a * 3 + b]);
            stats.reference_scatter[a * 3 + b].fill(scatter[a * 3 + b]);
        }
    }
    const Wide offset = count * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const WideMask far = offset > 1e4 * (own[0] + own[4] + own[8]);
    for (int k = 0; k < 4; ++k) general[k] = far[k] != 0;
}
#endif

// The second invariant of a scatter matrix (the sum of its principal 2 x 2
// minors), as the collinearity test takes it.
double second_invariant(const geom::Mat3& s) noexcept {
    return s[4] * s[8] + s[0] * s[8] + s[0] * s[4] - s[1] * s[1] - s[2] * s[2] - s[5] * s[5];
}

// The sum of the squared 2 x 2 minors of a 3 x 3 matrix.
double squared_minors(const geom::Mat3& m) noexcept {
    double total = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                for (int l = k + 1; l < 3; ++l) {
                    const double minor = m[i * 3 + k] * m[j * 3 + l] - m[i * 3 + l] * m[j * 3 + k];
                    total += minor * minor;
                }
            }
        }
    }
    return total;
}

// A frame's spread counts as known not to be collinear when the 2 x 2
// minors of its cross-covariance with the reference show it: by the
// Cauchy-Binet formula those minors are products of the minors of the two
// centred sets, so their squared sum is at most the product of the sets'
// second invariants, and the frame's second invariant is at least that sum
// over the reference's. Where the bound clears the collinearity tolerance
// by this factor of the squared trace (rounding of either side being far
// smaller for the counts below kSpreadBoundAtoms), the collinearity test of
// the fit passes whatever the scatter's products of two different axes,
// which are then not summed; a frame below it is summed whole and tested as
// ever. Frames of a molecule clear the bound by orders of magnitude.
constexpr double kKnownSpread = 1e-3;
constexpr std::size_t kSpreadBoundAtoms = std::size_t{1} << 24;

// A reference set centred once, so that fitting many frames onto it costs
// one pass of sums per frame.
struct CentredReference {
    std::span<const Vec3f> points;
    geom::Vec3 centroid{};
    PointColumns centred;
    geom::Vec3 residual{};  // the sum of the centred points: zero but for rounding
    geom::Mat3 scatter{};
    // The reference's second invariant times kKnownSpread, or zero when the
    // bound does not apply (too many points, a collinear or not finite set,
    // a collinearity tolerance above the bound's reach): every frame's
    // scatter is then summed whole.
    double spread_bound = 0.0;

    explicit CentredReference(std::span<const Vec3f> reference)
        : CentredReference(reference, centroid_of(reference), FrameSums{}) {}

private:
    // `own` receives the set's sums about its centroid as it is centred.
    CentredReference(std::span<const Vec3f> reference, const geom::Vec3& mean, FrameSums&& own)
        : points(reference), centroid(mean), centred(reference, mean, own), residual(own.sum), scatter(own.scatter) {
        // The reference must clear the same bound itself, so that its own
        // invariant is not mostly rounding.
        const double i2 = second_invariant(scatter);
        const double trace = geom::trace(scatter);
        const double tolerance = ensemble_fit_options().collinear_tolerance;
        if (reference.size() <= kSpreadBoundAtoms && std::isfinite(i2) && std::isfinite(trace) &&
            i2 >= kKnownSpread * (trace * trace) && i2 > 0.0 && tolerance * 1e3 <= kKnownSpread) {
            spread_bound = i2 * kKnownSpread;
        }
    }

    // Whether a frame's spread is known not to be collinear from its
    // cross-covariance and scatter trace (false for any value not finite).
    bool spread_known(const geom::Mat3& cross, double trace) const noexcept {
        const double minors = squared_minors(cross);
        return spread_bound > 0.0 && std::isfinite(minors) && std::isfinite(trace) &&
               minors >= spread_bound * (trace * trace);
    }

public:
    // The RMSD of the best rigid fit of `mobile` (as many points) onto this
    // set, from one pass of sums. The mobile points are taken about this
    // set's centroid, which a frame of the same system lies close to, and the
    // sums are moved to the frame's own centroid afterwards; the superposition
    // then uses the ensemble settings. A frame whose centroid lies so far away that moving
    // the sums would cost accuracy (its offset squared above 10^4 times its
    // mean squared spread) is fitted by the general superposition instead.
    std::expected<double, EnsembleGeometryError> fitted_rmsd(std::span<const Vec3f> mobile) const {
        geom::FitStatistics stats;
        auto direct = statistics_of(mobile, stats);
        if (!direct) return std::unexpected(direct.error());
        if (*direct) return **direct;
        auto fitted = geom::superpose_statistics_rmsd(stats, centred.size, ensemble_fit_options());
        if (!fitted) return geometry_error(Kind::RigidFitUndefined);
        return *fitted;
    }

#if defined(__x86_64__)
    // The same for four frames at once into `out` (the same values, from the
    // same operations lane by lane); else the first of them that fails, with
    // its error. Only on a processor with AVX2.
    std::optional<std::pair<std::size_t, EnsembleGeometryError>> fitted_rmsd_four(
        std::span<const std::span<const Vec3f>, 4> mobile, std::span<double, 4> out) const {
        const std::size_t n = centred.size;
        FrameSumsFour sums;
        geom::FitStatisticsFour stats;
        std::array<bool, 4> general{};
        frame_sums_four(mobile, centred, centroid, sums, SumPath::Widest, ScatterPart::Diagonal);
        statistics_four(sums, static_cast<double>(n), centroid, residual, scatter, stats, general);
        if (!spread_known_four(stats)) {
            frame_sums_four(mobile, centred, centroid, sums, SumPath::Widest, ScatterPart::Full);
            statistics_four(sums, static_cast<double>(n), centroid, residual, scatter, stats, general);
        }
        std::array<std::expected<double, geom::SuperposeError>, 4> fitted;
        geom::superpose_statistics_rmsd_four(stats, n, ensemble_fit_options(), fitted);
        for (std::size_t k = 0; k < 4; ++k) {
            if (mobile[k].size() != n || n < 3 || static_cast<std::uint64_t>(n) > geom::kMaxExactCount) {
                return std::pair{k, EnsembleGeometryError{Kind::RigidFitUndefined}};
            }
            if (general[k]) {
                auto fit = traj::fit(mobile[k], points);
                if (!fit) return std::pair{k, fit.error()};
                out[k] = fit->rmsd;
            } else if (fitted[k]) {
                out[k] = *fitted[k];
            } else {
                return std::pair{k, EnsembleGeometryError{Kind::RigidFitUndefined}};
            }
        }
        return std::nullopt;
    }
#endif

private:
#if defined(__x86_64__)
    // Whether the spread of all four frames is known (spread_known); if so,
    // the scatters' entries of two different axes are cleared, as for one
    // frame, since those sums were left out.
    bool spread_known_four(geom::FitStatisticsFour& stats) const noexcept {
        for (std::size_t k = 0; k < 4; ++k) {
            geom::Mat3 cross;
            for (int e = 0; e < 9; ++e) cross[e] = stats.cross_covariance[e][k];
            const double trace = stats.mobile_scatter[0][k] + stats.mobile_scatter[4][k] + stats.mobile_scatter[8][k];
            if (!spread_known(cross, trace)) return false;
        }
        for (const int e : {1, 2, 3, 5, 6, 7}) stats.mobile_scatter[e].fill(0.0);
        return true;
    }
#endif

    // The fit statistics of `mobile` onto this set into `stats`, or the RMSD
    // itself when the frame is fitted by the general superposition.
    std::expected<std::optional<double>, EnsembleGeometryError> statistics_of(std::span<const Vec3f> mobile,
                                                                              geom::FitStatistics& stats) const {
        const std::size_t n = centred.size;
        if (mobile.size() != n || n < 3 || static_cast<std::uint64_t>(n) > geom::kMaxExactCount) {
            return geometry_error(Kind::RigidFitUndefined);
        }
        const double count = static_cast<double>(n);
        geom::Vec3 d{};
        for (const ScatterPart part : {ScatterPart::Diagonal, ScatterPart::Full}) {
            const FrameSums sums = frame_sums(mobile, centred, centroid, SumPath::Widest, part);
            d = {sums.sum[0] / count, sums.sum[1] / count, sums.sum[2] / count};
            stats = geom::FitStatistics{
                {centroid[0] + d[0], centroid[1] + d[1], centroid[2] + d[2]}, centroid, {}, {}, scatter};
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    stats.cross_covariance[a * 3 + b] = sums.cross[a * 3 + b] - d[a] * residual[b];
                    stats.mobile_scatter[a * 3 + b] = sums.scatter[a * 3 + b] - count * d[a] * d[b];
                }
            }
            if (part == ScatterPart::Full) break;
            if (spread_known(stats.cross_covariance, geom::trace(stats.mobile_scatter))) {
                for (const int e : {1, 2, 3, 5, 6, 7}) stats.mobile_scatter[e] = 0.0;
                break;
            }
        }
        const double offset = count * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (offset > 1e4 * geom::trace(stats.mobile_scatter)) {
            auto general = traj::fit(mobile, points);
            if (!general) return std::unexpected(general.error());
            return general->rmsd;
        }
        return std::nullopt;
    }
};

// The plain RMSD of two frames against `target`, each lane doing what
// geom::rmsd does for its frame (the same values); false, with nothing
// written, where geom::rmsd would refuse either frame or find no atoms.
bool plain_rmsd_two(std::span<const Vec3f> first, std::span<const Vec3f> second, std::span<const Vec3f> target,
                    double& out_first, double& out_second) noexcept {
    const std::size_t n = target.size();
    if (first.size() != n || second.size() != n || n == 0 || static_cast<std::uint64_t>(n) > geom::kMaxExactCount) {
        return false;
    }
    Lanes sum{0.0, 0.0};
    for (std::size_t i = 0; i < n; ++i) {
        const Lanes dx = Lanes{first[i][0], second[i][0]} - static_cast<double>(target[i][0]);
        const Lanes dy = Lanes{first[i][1], second[i][1]} - static_cast<double>(target[i][1]);
        const Lanes dz = Lanes{first[i][2], second[i][2]} - static_cast<double>(target[i][2]);
        sum += dx * dx + dy * dy + dz * dz;
    }
    const double count = static_cast<double>(n);
    out_first = std::sqrt(sum[0] / count);
    out_second = std::sqrt(sum[1] / count);
    return true;
}

// The first frame of a block that failed, and its error.
struct BlockFailure {
    std::size_t frame;
    EnsembleGeometryError error;
};

struct BlockOutcome {
    bool skipped;  // the context was cancelled before the block began
    std::optional<BlockFailure> failure;
};

// How a series over the frames is cut: `count` blocks of `frames` frames (the
// last may hold fewer), shared by the calling thread and up to
// `parallelism` - 1 crew members or pool jobs. One block on one thread when
// the frames hold too few atoms for sharing them to pay, or when the context
// allows one worker.
struct FrameBlocks {
    std::size_t count = 1;
    std::size_t frames = 0;
    std::size_t parallelism = 1;
    std::size_t crew = 1;       // the threads kept together: the context's
    bool short_series = false;  // below kShareAtomFrames
};

// Atom positions a series must hold before its frames are shared with
// workers that may be asleep (a few tens of microseconds of sums, about what
// waking them costs the calling thread), and at most about as many per
// block. A series of at least kAwakeShareAtomFrames (a few microseconds of
// sums) is shared as well while workers are awake: when a crew of the
// context's size waits, or when another such short series ended less than
// kShortRunGap ago, as in a loop of calls (the crew that series then opens
// stays awake for the next ones).
constexpr std::uint64_t kShareAtomFrames = std::uint64_t{1} << 16;
constexpr std::uint64_t kBlockAtomFrames = std::uint64_t{1} << 16;
constexpr std::uint64_t kAwakeShareAtomFrames = std::uint64_t{1} << 13;
constexpr std::chrono::microseconds kShortRunGap{1000};

// When the last short series (below kShareAtomFrames) ended, in steady-clock
// ticks; zero before the first.
std::atomic<std::chrono::steady_clock::rep> g_short_series_end{0};

// Returns once `flag` is set (by a thread that is running: a short wait),
// pausing between looks and then yielding the processor.
void wait_until_set(const std::atomic<bool>& flag) noexcept {
    for (int looks = 0; !flag.load(std::memory_order_acquire); ++looks) {
        if (looks < 4096) {
#if defined(__SSE2__)
            _mm_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

bool short_run_recent() noexcept {
    const auto last = g_short_series_end.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return last != 0 && now - std::chrono::steady_clock::duration(last) < kShortRunGap;
}

FrameBlocks frame_blocks(const FrameView& view, const core::ExecutionContext& context) {
    const std::uint64_t frames = view.n_frames();
    const std::uint64_t atoms = std::max<std::uint64_t>(1, view.n_atoms());
    FrameBlocks blocks;
    blocks.frames = static_cast<std::size_t>(frames);
    core::SharedPool* pool = context.pool().get();
    const std::size_t threads = pool ? pool->threads() : 0;
    const std::size_t parallelism = std::min(threads, context.workers());
    std::uint64_t atom_frames = 0;
    blocks.short_series = !__builtin_mul_overflow(frames, atoms, &atom_frames) && atom_frames < kShareAtomFrames;
    if (parallelism < 2 || frames < 8) return blocks;
    if (blocks.short_series &&
        (atom_frames < kAwakeShareAtomFrames || !(spatial::crew_waiting(pool, parallelism) || short_run_recent()))) {
        return blocks;
    }
    // Blocks of four frames, fitted side by side, or of two (fitted one by
    // one, about twice the time a frame) when four would leave fewer than
    // one and a half blocks a thread: blocks that are taken as threads come
    // then let the early ones share what late ones would have held back (one
    // block of four a thread would end only when the last thread came and
    // summed four frames).
    std::uint64_t per_block = std::max<std::uint64_t>(4, kBlockAtomFrames / atoms / 4 * 4);
    per_block = std::min(per_block, std::max<std::uint64_t>(4, frames / (2 * parallelism) / 4 * 4));
    if (per_block == 4 && frames < 6 * static_cast<std::uint64_t>(parallelism)) per_block = 2;
    blocks.frames = static_cast<std::size_t>(per_block);
    blocks.count = static_cast<std::size_t>((frames + per_block - 1) / per_block);
    blocks.parallelism = std::min<std::size_t>(parallelism, blocks.count);
    blocks.crew = parallelism;
    return blocks;
}

}  // namespace

std::string EnsembleGeometryError::message() const {
    const auto number = [](double v) { return core::format_float(v); };
    const auto entry = [&] {
        std::string text = "(";
        text += std::to_string(first);
        text += ", ";
        text += std::to_string(second);
        return text + ")";
    };
    switch (kind) {
        case Kind::AsymmetricDistances:
            return "the distance matrix is not symmetric: entries " + entry() + " and (" + std::to_string(second) +
                   ", " + std::to_string(first) + ") differ by " + number(value) +
                   ", the largest difference across the diagonal; symmetrise it, for example (d + d.T) / 2";
        case Kind::InvalidDistance:
            return "distance " + entry() + " is " + number(value) + ": distances must be finite and not negative";
        case Kind::InvalidEpsilon: return "epsilon is " + number(value) + ": it must be finite and not negative";
        case Kind::MinimumPointsZero: return "minimum_points must be at least 1";
        case Kind::ClusterCount:
            return "clusters is " + std::to_string(first) + ": it must be between 1 and the item count " +
                   std::to_string(second);
        case Kind::NoMembers: return "members must list at least one item";
        case Kind::MemberOutOfRange:
            return "member " + std::to_string(first) + " is outside the " + std::to_string(second) +
                   " items of the matrix";
        case Kind::TooFewAtomsToFit:
            return "a rigid fit needs at least 3 atoms; the frames have " + std::to_string(first);
        case Kind::ReferenceOutOfRange:
            return "reference is frame " + std::to_string(first) + ", but the ensemble holds " +
                   std::to_string(second) + (second == 1 ? " frame" : " frames");
        case Kind::IterationControls: return "tolerance must be finite and positive, and max_iterations at least 1";
        case Kind::ComponentCount: return "components must be at least 1";
        case Kind::TooFewFrames: return "PCA needs at least 2 frames; the ensemble holds " + std::to_string(first);
        case Kind::EmptyEnsemble: return "the ensemble is empty";
        case Kind::DimensionMismatch: return "ensemble observations have different dimensions";
        case Kind::RigidFitUndefined: return "a rigid fit is undefined";
        case Kind::InvalidParameter: return "a parameter must be finite and positive";
        case Kind::MemoryLimitExceeded: return "the calculation exceeds its memory limit";
        case Kind::NotConverged: return "the iterative mean did not converge";
        case Kind::Cancelled: return "execution cancelled";
        case Kind::WorkerFailed: return "an ensemble worker stopped abnormally";
    }
    return "the ensemble is empty";
}

std::uint16_t EnsembleGeometryError::code() const noexcept {
    switch (kind) {
        case Kind::EmptyEnsemble: return 5103;
        case Kind::DimensionMismatch: return 5102;
        case Kind::InvalidParameter: return 5101;
        case Kind::MemoryLimitExceeded: return 7001;
        case Kind::Cancelled: return 1904;
        case Kind::WorkerFailed: return 9001;
        case Kind::TooFewAtomsToFit: return 5102;
        case Kind::AsymmetricDistances:
        case Kind::InvalidDistance:
        case Kind::InvalidEpsilon:
        case Kind::MinimumPointsZero:
        case Kind::ClusterCount:
        case Kind::NoMembers:
        case Kind::MemberOutOfRange:
        case Kind::ReferenceOutOfRange:
        case Kind::IterationControls:
        case Kind::ComponentCount:
        case Kind::TooFewFrames: return 5101;
        case Kind::RigidFitUndefined:
        case Kind::NotConverged: return 5104;
    }
    return 5104;
}

core::Diagnostic EnsembleGeometryError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(code())).with_message(message());
}

geom::SuperposeOptions ensemble_fit_options() noexcept {
    geom::SuperposeOptions options;
    options.eigen.relative_tolerance = 1e-14;
    options.eigen.maximum_sweeps = 24;
    options.collinear_tolerance = 1e-12;
    return options;
}

std::string_view debug_name(FrameAlignment alignment) noexcept {
    return alignment == FrameAlignment::Rigid ? "Rigid" : "None";
}

std::expected<std::vector<double>, EnsembleGeometryError> rmsd_to_reference_view(
    const FrameView& view, std::uint64_t reference, FrameAlignment alignment, const core::ExecutionContext& context) {
    if (view.n_frames() == 0) return geometry_error(Kind::EmptyEnsemble);
    const auto target = reference < view.n_frames() ? view.frame(reference) : std::nullopt;
    if (!target) return geometry_error(Kind::ReferenceOutOfRange, reference, view.n_frames());
    const std::size_t n = static_cast<std::size_t>(view.n_frames());
    std::vector<double> values(n);
    // Built before the frames are summed: on the calling thread for a series
    // on one thread, by the thread that takes the first block of a shared one.
    std::optional<CentredReference> centred;
#if defined(__x86_64__)
    static const bool four_wide = __builtin_cpu_supports("avx2");
#endif

    // Frames [begin, end) into `values`; the first that fails, with its
    // error, ends the block.
    const auto run_block = [&](std::size_t begin, std::size_t end) -> std::optional<BlockFailure> {
        for (std::size_t f = begin; f < end;) {
            const auto frame = view.frame(f);
            if (!frame) return BlockFailure{f, EnsembleGeometryError{Kind::DimensionMismatch}};
#if defined(__x86_64__)
            if (centred && four_wide && f + 4 <= end) {
                const std::array<std::optional<std::span<const Vec3f>>, 4> four{frame, view.frame(f + 1),
                                                                                view.frame(f + 2), view.frame(f + 3)};
                if (four[1] && four[2] && four[3]) {
                    const std::array<std::span<const Vec3f>, 4> frames{*four[0], *four[1], *four[2], *four[3]};
                    auto failure = centred->fitted_rmsd_four(frames, std::span<double, 4>(values.data() + f, 4));
                    if (failure) return BlockFailure{f + failure->first, failure->second};
                    f += 4;
                    continue;
                }
            }
#endif
            if (centred) {
                auto fitted = centred->fitted_rmsd(*frame);
                if (!fitted) return BlockFailure{f, fitted.error()};
                values[f] = *fitted;
            } else {
                const auto next = f + 1 < end ? view.frame(f + 1) : std::nullopt;
                if (next && plain_rmsd_two(*frame, *next, *target, values[f], values[f + 1])) {
                    f += 2;
                    continue;
                }
                auto plain = geom::rmsd(*frame, *target);
                if (!plain) return BlockFailure{f, EnsembleGeometryError{Kind::DimensionMismatch}};
                values[f] = *plain;
            }
            ++f;
        }
        return std::nullopt;
    };

    const FrameBlocks blocks = frame_blocks(view, context);
    struct ShortEnd {
        bool short_series;
        ~ShortEnd() {
            if (short_series) {
                g_short_series_end.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                         std::memory_order_relaxed);
            }
        }
    } const short_end{blocks.short_series};
    if (blocks.count == 1) {
        if (alignment == FrameAlignment::Rigid) centred.emplace(*target);
        if (context.is_cancelled()) return geometry_error(Kind::Cancelled);
        if (auto failure = run_block(0, n)) return std::unexpected(failure->error);
        return values;
    }
    // Blocks are taken one at a time by the calling thread and the crew's
    // members as they come; each writes only its own frames' values, so the
    // series is the same for any worker count. A block that starts after
    // cancellation does nothing. The crew's members stay awake a while after
    // the series, so that the next call's frames start on every thread at
    // once rather than on workers woken as it begins. The reference is
    // centred by the thread that takes the first block (the calling thread,
    // which starts first, unless a job came before it) while the others
    // come; they wait for it before summing.
    std::vector<std::optional<BlockOutcome>> outcomes(blocks.count);
    std::atomic<bool> ready{alignment != FrameAlignment::Rigid};
    std::exception_ptr setup_failure;
    const spatial::StepCrew crew(context.pool().get(), blocks.crew);
    spatial::share_with_caller(context.pool().get(), blocks.parallelism, blocks.count, [&](std::size_t b) {
        if (b == 0 && !ready.load(std::memory_order_relaxed)) {
            try {
                centred.emplace(*target);
            } catch (...) {
                setup_failure = std::current_exception();
            }
            ready.store(true, std::memory_order_release);
        } else {
            wait_until_set(ready);
        }
        if (setup_failure || context.is_cancelled()) {
            outcomes[b] = BlockOutcome{true, std::nullopt};
            return;
        }
        const std::size_t begin = b * blocks.frames;
        outcomes[b] = BlockOutcome{false, run_block(begin, std::min(n, begin + blocks.frames))};
    });
    if (setup_failure) std::rethrow_exception(setup_failure);
    if (context.is_cancelled()) return geometry_error(Kind::Cancelled);
    for (const std::optional<BlockOutcome>& outcome : outcomes) {
        if (!outcome) return geometry_error(Kind::WorkerFailed);
        if (outcome->skipped) return geometry_error(Kind::Cancelled);
        if (outcome->failure) return std::unexpected(outcome->failure->error);
    }
    return values;
}

std::expected<std::vector<double>, EnsembleGeometryError> rmsd_to_reference_view(const FrameView& view,
                                                                                 std::uint64_t reference,
                                                                                 FrameAlignment alignment) {
    return rmsd_to_reference_view(view, reference, alignment, core::ExecutionContext());
}

std::expected<EnsembleDistanceMatrix, EnsembleGeometryError> pairwise_fitted_rmsd_view(
    const FrameView& view, std::uint64_t memory_limit, const core::ExecutionContext& context) {
    const std::uint64_t n = view.n_frames();
    if (n == 0) return geometry_error(Kind::EmptyEnsemble);
    if (view.n_atoms() < 3) return geometry_error(Kind::TooFewAtomsToFit, view.n_atoms());
    const auto frames = all_frames(view);
    if (!frames) return geometry_error(Kind::DimensionMismatch);
    std::uint64_t cells = 0;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(n, n, &cells) || __builtin_mul_overflow(cells, std::uint64_t{8}, &bytes) ||
        bytes > memory_limit) {
        return geometry_error(Kind::MemoryLimitExceeded);
    }
    auto reservation = context.try_reserve(bytes);
    if (!reservation) return geometry_error(Kind::MemoryLimitExceeded);
    if (context.is_cancelled()) return geometry_error(Kind::Cancelled);
    EnsembleDistanceMatrix matrix{std::vector<double>(static_cast<std::size_t>(cells), 0.0), n};
    // Rows are claimed one at a time by the pool's workers; row i writes only
    // (i, j) and (j, i) for j > i, so every cell has one writer and the matrix
    // is the same for any worker count. A row that starts after cancellation
    // does nothing.
    enum class Row : std::uint8_t { Fitted, Unfitted, Skipped };
    const std::size_t order = static_cast<std::size_t>(n);
    const core::SharedPool& pool = *context.pool();
    const std::size_t parallelism = std::max<std::size_t>(1, std::min(pool.threads(), context.workers()));
    double* const cells_out = matrix.values.data();
#if defined(__x86_64__)
    static const bool four_wide = __builtin_cpu_supports("avx2");
#endif
    const auto rows = context.pool()->map_window(order, parallelism, [&](std::size_t i) {
        if (context.is_cancelled()) return Row::Skipped;
        if (i + 1 == order) return Row::Fitted;
        // Frame i is centred once for its row; each later frame is fitted onto
        // it (the same RMSD as fitting frame i onto that frame).
        const CentredReference row((*frames)[i]);
        for (std::size_t j = i + 1; j < order; ++j) {
            if (context.is_cancelled()) return Row::Skipped;
#if defined(__x86_64__)
            if (four_wide && j + 4 <= order) {
                double four[4];
                const std::array<std::span<const Vec3f>, 4> mobile{(*frames)[j], (*frames)[j + 1], (*frames)[j + 2],
                                                                   (*frames)[j + 3]};
                if (row.fitted_rmsd_four(mobile, four)) return Row::Unfitted;
                for (std::size_t k = 0; k < 4; ++k) {
                    cells_out[i * order + j + k] = four[k];
                    cells_out[(j + k) * order + i] = four[k];
                }
                j += 3;
                continue;
            }
#endif
            const auto fitted = row.fitted_rmsd((*frames)[j]);
            if (!fitted) return Row::Unfitted;
            cells_out[i * order + j] = *fitted;
            cells_out[j * order + i] = *fitted;
        }
        return Row::Fitted;
    });
    if (!rows) return geometry_error(Kind::WorkerFailed);
    if (context.is_cancelled()) return geometry_error(Kind::Cancelled);
    for (const Row row : *rows) {
        if (row == Row::Unfitted) return geometry_error(Kind::RigidFitUndefined);
        if (row == Row::Skipped) return geometry_error(Kind::Cancelled);
    }
    return matrix;
}

std::expected<EnsembleDistanceMatrix, EnsembleGeometryError> pairwise_fitted_rmsd_view(const FrameView& view,
                                                                                       std::uint64_t memory_limit) {
    return pairwise_fitted_rmsd_view(view, memory_limit, core::ExecutionContext());
}

std::expected<std::vector<Vec3f>, EnsembleGeometryError> generalized_procrustes_mean_source(
    const FrameView& view, std::uint64_t max_iterations, double tolerance) {
    return generalized_procrustes_mean_source(view, max_iterations, tolerance, core::ExecutionContext());
}

std::expected<std::vector<Vec3f>, EnsembleGeometryError> generalized_procrustes_mean_source(
    const FrameView& view, std::uint64_t max_iterations, double tolerance, const core::ExecutionContext& context) {
    if (view.n_frames() == 0) return geometry_error(Kind::EmptyEnsemble);
    if (view.n_atoms() < 3) return geometry_error(Kind::TooFewAtomsToFit, view.n_atoms());
    const auto frames = all_frames(view);
    if (!frames) return geometry_error(Kind::DimensionMismatch);
    if (!numeric::finite_positive(tolerance) || max_iterations == 0) return geometry_error(Kind::IterationControls);

    const std::size_t atoms = static_cast<std::size_t>(view.n_atoms());
    const double reciprocal = 1.0 / static_cast<double>(view.n_frames());
    std::vector<Vec3f> mean((*frames)[0].begin(), (*frames)[0].end());
    for (std::uint64_t pass = 1;; ++pass) {
        std::vector<geom::Vec3> sums(atoms, geom::Vec3{0.0, 0.0, 0.0});
        for (const std::span<const Vec3f> frame : *frames) {
            if (context.is_cancelled()) return geometry_error(Kind::Cancelled);
            auto fitted = fit(frame, mean);
            if (!fitted) return std::unexpected(fitted.error());
            for (std::size_t a = 0; a < atoms; ++a) {
                const geom::Vec3 moved = fitted->transform.apply(geom::widen(frame[a]));
                for (int axis = 0; axis < 3; ++axis) {
                    sums[a][axis] += static_cast<double>(static_cast<float>(moved[axis]));
                }
            }
        }
        std::vector<Vec3f> next(atoms);
        for (std::size_t a = 0; a < atoms; ++a) {
            for (int axis = 0; axis < 3; ++axis) {
                const double value = sums[a][axis] * reciprocal;
                const float rounded = static_cast<float>(value);
                if (!std::isfinite(value) || !std::isfinite(rounded)) return geometry_error(Kind::InvalidParameter);
                next[a][axis] = rounded;
            }
        }
        const auto change = geom::rmsd(mean, next);
        if (!change) return geometry_error(Kind::RigidFitUndefined);
        if (*change <= tolerance) return next;
        mean = std::move(next);
        if (pass == max_iterations) return geometry_error(Kind::NotConverged);
    }
}

}  // namespace korvalin::traj
