/*
 * Turns the frames of a view into a row-major matrix of doubles, one frame per row, and the mean
 * of those rows. The work is cut into blocks: one lambda reads and optionally fits a range of
 * frames into its own buffer, and the other appends that buffer and adds its rows to the running
 * sums. Only the second lambda writes the shared result, and matrix rows match frame numbers only
 * if blocks are handed to it in frame order. The sums become means after the last block.
 */
#include "traj/ensembles/pca_fit.hpp"

#include "core/parallel/ordered.hpp"
#include "traj/ensembles/numeric.hpp"
#include "traj/ensembles/pca_linalg.hpp"

namespace korvalin::traj {

namespace {

using Kind = EnsembleGeometryError::Kind;
constexpr std::size_t kPcaFramesPerBlock = 32;

}  // namespace

std::expected<Fitted, EnsembleGeometryError> fitted_observations(const FrameView& view,
                                                                 std::optional<std::span<const Vec3f>> reference,
                                                                 const core::ExecutionContext& context) {
    const std::size_t n = static_cast<std::size_t>(view.n_frames());
    const std::size_t atoms = static_cast<std::size_t>(view.n_atoms());
    std::uint64_t features = 0;
    std::uint64_t block_bytes = 0;
    // The factor 256 equals 32 frames of 8-byte doubles, so it is tied to kPcaFramesPerBlock. For
    // 10 atoms there are 30 features and the block size is 30 x 256 + 80 = 7760 bytes.
    if (__builtin_mul_overflow(view.n_atoms(), std::uint64_t{3}, &features) ||
        __builtin_mul_overflow(features, std::uint64_t{256}, &block_bytes) ||
        __builtin_add_overflow(block_bytes, std::uint64_t{80}, &block_bytes)) {
        return geometry_error(Kind::MemoryLimitExceeded);
    }
    const std::size_t f_count = static_cast<std::size_t>(features);
    const geom::SuperposeOptions options = ensemble_fit_options();

    Fitted fitted;
    // The product is not tested here; cartesian_pca_view has already held the same size against
    // its memory limit.
    fitted.observations.reserve(n * f_count);
    fitted.mean.assign(f_count, 0.0);

    auto rows = [&](std::size_t begin, std::size_t end) -> std::expected<std::vector<double>, EnsembleGeometryError> {
        std::vector<double> block;
        block.reserve((end - begin) * f_count);
        for (std::size_t f = begin; f < end; ++f) {
            const auto frame = view.frame(f);
            if (!frame) return geometry_error(Kind::DimensionMismatch);
            // Without a reference the coordinates are only widened, so they enter the matrix
            // exactly.
            if (!reference) {
                for (const Vec3f& p : *frame) block.insert(block.end(), {double{p[0]}, double{p[1]}, double{p[2]}});
                continue;
            }
            const auto fit = geom::superpose_weighted_with_options(*frame, *reference, {}, options);
            if (!fit) return geometry_error(Kind::RigidFitUndefined);
            for (std::size_t a = 0; a < atoms; ++a) {
                const geom::Vec3 moved = fit->transform.apply(geom::widen((*frame)[a]));
                // Rounding through float gives fitted coordinates the same precision as unfitted
                // ones before they are stored as doubles.
                for (int axis = 0; axis < 3; ++axis)
                    block.push_back(static_cast<double>(static_cast<float>(moved[axis])));
            }
        }
        return block;
    };
    auto take = [&](std::vector<double>&& block) {
        for (std::size_t offset = 0; offset < block.size(); offset += f_count) {
            // Floating-point addition depends on order, so the sums are reproducible only when
            // blocks arrive in the same sequence each time.
            for (std::size_t c = 0; c < f_count; ++c) fitted.mean[c] += block[offset + c];
        }
        fitted.observations.insert(fitted.observations.end(), block.begin(), block.end());
    };
    auto done = core::try_for_each_block_in(context, n, kPcaFramesPerBlock, block_bytes, rows, take);
    if (!done) return std::unexpected(window_failure(done.error()));
    const auto count = numeric::exact_double(view.n_frames());
    if (!count) return geometry_error(Kind::InvalidParameter);
    // Needs at least one frame, which cartesian_pca_view ensures before calling.
    const double reciprocal = 1.0 / *count;
    for (double& sum : fitted.mean) sum *= reciprocal;
    return fitted;
}

}  // namespace korvalin::traj
