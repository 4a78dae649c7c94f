/*
 * Computes RMSD and RMSF from streamed frames. The RMSD wraps one geometry call in a kernel and
 * lets `pipeline` choose how frames are read and computed. The RMSF depends on all frames
 * together, so it feeds them in turn to one accumulator through `for_each_frame` and turns the
 * per-atom sums into roots once the stream has ended.
 */
#include "traj/streaming/stream_metrics.hpp"

#include <cmath>
#include <limits>

#include "geom/fluctuation/rmsf.hpp"
#include "geom/superpose/superpose.hpp"
#include "traj/streaming/saturating.hpp"

namespace korvalin::traj::streaming {

std::expected<void, TrajectoryError> rmsd_stream(SelectedReader& reader, std::span<const Vec3f> reference, bool align,
                                                 std::uint64_t memory_limit, const core::ExecutionContext& context,
                                                 const FrameSink<double>& sink, std::span<SelectedReader* const> more) {
    const std::uint64_t atoms = reader.n_atoms();
    if (atoms != reference.size())
        return std::unexpected(TrajectoryError::atom_count_mismatch(atoms, reference.size()));
    const std::optional<std::vector<std::uint64_t>>* selection = &reader.selection();
    const FrameKernel<double> kernel = [reference, align,
                                        selection](const Timestep& frame) -> std::expected<double, TrajectoryError> {
        // Both branches give the same result type, so a failed fit and a value that is not finite
        // share the check below.
        auto value = align ? geom::rmsd_after_fit(frame.positions, reference) : geom::rmsd(frame.positions, reference);
        // A frame's positions are looked at only when its value shows one
        // may not be finite.
        if (!value || !std::isfinite(*value)) {
            // Runs before the fit error is returned, so a bad coordinate is reported as such and
            // not as an undefined fit. If all positions are finite, a NaN or infinite value is
            // delivered as it stands.
            if (auto finite = require_finite_positions(frame, *selection); !finite) {
                return std::unexpected(finite.error());
            }
        }
        if (!value) return std::unexpected(TrajectoryError::rigid_fit_undefined());
        return *value;
    };
    return pipeline<double>(reader, more, memory_limit, context, kernel, sink);
}

std::expected<std::vector<double>, TrajectoryError> rmsf_stream(SelectedReader& reader, std::uint64_t memory_limit,
                                                                const core::ExecutionContext& context) {
    const std::uint64_t atoms = reader.n_atoms();
    // Keeps `atoms * 32` below from wrapping: 2^59 - 1 atoms need 2^64 - 32 bytes, which still
    // fits, while 2^59 would come out as 0 bytes.
    if (atoms > (std::uint64_t{1} << 59) - 1) {
        return std::unexpected(TrajectoryError::storage_limit(kSaturated, budget_limit(context)));
    }
    // Held until the function returns, so it covers the accumulator; `for_each_frame` reserves its
    // one frame on top of this.
    auto held = reserve_storage(context, atoms * 32, budget_limit(context));
    if (!held) return std::unexpected(std::move(held.error()));
    geom::RmsfAccumulator accumulator(static_cast<std::size_t>(atoms));
    auto visited = for_each_frame(
        reader, memory_limit, context, [&](const Timestep& frame) -> std::expected<void, TrajectoryError> {
            if (frame.positions.size() != atoms) {
                return std::unexpected(TrajectoryError::atom_count_mismatch(atoms, frame.positions.size()));
            }
            if (auto finite = require_finite_positions(frame, reader.selection()); !finite) {
                return std::unexpected(finite.error());
            }
            if (auto pushed = accumulator.push(frame.positions); !pushed) {
                if (pushed.error() == geom::FluctuationError::AtomCountMismatch) {
                    return std::unexpected(TrajectoryError::atom_count_mismatch(atoms, frame.positions.size()));
                }
                return std::unexpected(TrajectoryError::identity_overflow());
            }
            return {};
        });
    if (!visited) return std::unexpected(std::move(visited.error()));
    // Also keeps the division below from dividing by zero.
    if (accumulator.frames() == 0) return std::unexpected(TrajectoryError::invalid_record("empty RMSF stream"));
    const double scale = 1.0 / static_cast<double>(accumulator.frames());
    std::vector<double> values;
    values.reserve(accumulator.atoms());
    for (double sum : accumulator.squared_deviation()) {
        // An atom whose squared deviations sum to 8.0 over 2 frames has a mean square of 4.0 and a
        // fluctuation of 2.0.
        const double mean_square = sum * scale;
        // NaN needs its own branch: `NaN > 0.0` is false, so the other branch would report it as
        // 0.0.
        if (std::isnan(mean_square)) {
            values.push_back(std::numeric_limits<double>::quiet_NaN());
        } else {
            values.push_back(mean_square > 0.0 ? std::sqrt(mean_square) : 0.0);
        }
    }
    return values;
}

}  // namespace korvalin::traj::streaming
