// fuzz-needs: traj
// The container trajectory readers decoded here from their bytes: GSD (with
// a length conversion drawn from the last byte) and TNG (blocks, hashes,
// zlib streams) on every input. Frames must keep the invariants: velocities
// and forces as long as the positions, one particle count throughout,
// finite values, and for TNG one frame number per frame, increasing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "traj/formats/gsd/gsd.hpp"
#include "traj/formats/tng/tng.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

bool finite(const std::vector<traj::Vec3f>& list) {
    for (const traj::Vec3f& v : list) {
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return false;
    }
    return true;
}

void check(const std::vector<traj::Timestep>& frames) {
    for (const traj::Timestep& frame : frames) {
        require(frame.positions.size() == frames.front().positions.size(), "the particle count changed");
        require(finite(frame.positions), "a non-finite position");
        if (frame.velocities) {
            require(frame.velocities->size() == frame.positions.size(), "velocities of another length");
            require(finite(*frame.velocities), "a non-finite velocity");
        }
        if (frame.forces) {
            require(frame.forces->size() == frame.positions.size(), "forces of another length");
            require(finite(*frame.forces), "a non-finite force");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const double scale = size > 0 ? 0.25 * (1 + data[size - 1] % 16) : 1.0;
    if (auto gsd = traj::parse_gsd_bytes(bytes, scale)) {
        require(gsd->steps.size() == gsd->frames.size(), "a step list of another length");
        require(!gsd->frames.empty(), "a GSD read without frames");
        check(gsd->frames);
    } else {
        (void)gsd.error().message();
    }
    if (auto tng = traj::parse_tng_bytes(bytes)) {
        require(tng->frame_numbers.size() == tng->frames.size(), "a frame-number list of another length");
        for (std::size_t k = 1; k < tng->frame_numbers.size(); ++k) {
            require(tng->frame_numbers[k - 1] < tng->frame_numbers[k], "frame numbers that do not increase");
        }
        check(tng->frames);
    } else {
        (void)tng.error().message();
    }
    return 0;
}
