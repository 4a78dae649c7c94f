/*
 * Derives each frame's `dt` from neighbouring times in one forward pass: times 0, 2 and 5 give 2,
 * 2 and 3.
 */
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

void backfill_dt(std::span<Timestep> frames) noexcept {
    if (frames.size() < 2) return;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const Timestep& before = frames[i - 1];
        Timestep& frame = frames[i];
        if (before.time && frame.time) frame.dt = *frame.time - *before.time;
    }
    frames[0].dt = frames[1].dt;
}

}  // namespace korvalin::traj
