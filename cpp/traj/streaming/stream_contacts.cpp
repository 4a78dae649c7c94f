/*
 * Counts the atom pairs within a cutoff frame by frame, using one selection of all atoms as both
 * query and target of a pair search. The arguments are checked once, before a frame is read. The
 * search itself sits in a kernel that changes nothing outside itself, so `pipeline` may run it on
 * several threads while it reads frames and passes the counts to the sink.
 */
#include "traj/streaming/stream_contacts.hpp"

#include <cmath>
#include <optional>

#include "core/selection/atom_selection.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/queries/count.hpp"

namespace korvalin::traj::streaming {

std::expected<void, TrajectoryError> contact_counts_stream(SelectedReader& reader, float cutoff,
                                                           const spatial::SpatialOptions& options,
                                                           std::uint64_t memory_limit,
                                                           const core::ExecutionContext& context,
                                                           const FrameSink<std::uint64_t>& sink,
                                                           std::span<SelectedReader* const> more) {
    const std::uint64_t atoms = reader.n_atoms();
    // Must come before the cast to 32 bits below, which would wrap: 2^32 + 5 atoms would become a
    // selection of 5.
    if (atoms >= (std::uint64_t{1} << 32)) return std::unexpected(TrajectoryError::identity_overflow());
    if (!std::isfinite(cutoff) || cutoff < 0.0f) {
        return std::unexpected(TrajectoryError::from_spatial(spatial::SpatialError::invalid_cutoff()));
    }
    if (auto valid = options.validate(); !valid) return std::unexpected(TrajectoryError::from_spatial(valid.error()));
    const core::AtomSelection everyone = core::AtomSelection::all(static_cast<std::uint32_t>(atoms));
    const std::optional<std::vector<std::uint64_t>>* selection = &reader.selection();
    const FrameKernel<std::uint64_t> kernel =
        [&everyone, &options, &context, cutoff,
         selection](const Timestep& frame) -> std::expected<std::uint64_t, TrajectoryError> {
        // Declared outside the `if` because the request keeps a pointer to it until the search
        // ends; a frame without a cell leaves it empty, and the pointer is then null.
        std::optional<spatial::PeriodicBox> box;
        if (frame.cell) {
            const auto& c = *frame.cell;
            auto made = spatial::PeriodicBox::from_cell(c[0], c[1], c[2], c[3], c[4], c[5]);
            if (!made) return std::unexpected(TrajectoryError::from_spatial(made.error()));
            box = *made;
        }
        const spatial::PairSearchRequest request{
            .positions = frame.positions,
            .periodic_box = box ? &*box : nullptr,
            .query = everyone,
            .target = everyone,
            .context = context,
            .options = options,
            .cutoff = cutoff,
        };
        auto counted = spatial::count_pairs_within(request);
        if (!counted) {
            // The search refuses a position that is not finite: named with its frame.
            if (auto finite = require_finite_positions(frame, *selection); !finite) {
                return std::unexpected(finite.error());
            }
            // Every position was finite, so the search failed for another reason and its own error
            // is passed on.
            return std::unexpected(TrajectoryError::from_spatial(counted.error()));
        }
        return *counted;
    };
    return pipeline<std::uint64_t>(reader, more, memory_limit, context, kernel, sink);
}

}  // namespace korvalin::traj::streaming
