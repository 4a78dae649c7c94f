// fuzz-needs: traj
// The trajectory formats read whole from memory: TRZ, NAMD binary
// coordinates and GROMOS11 text, all three on every input; every frame they
// return must keep the frame invariants (velocities and forces as long as
// the positions, finite positions).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "traj/formats/namd/namd.hpp"
#include "traj/formats/trc/trc.hpp"
#include "traj/formats/trz/trz.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

void check(const std::vector<traj::Timestep>& frames) {
    for (const traj::Timestep& frame : frames) {
        if (frame.velocities) require(frame.velocities->size() == frame.positions.size(), "velocities of another length");
        if (frame.forces) require(frame.forces->size() == frame.positions.size(), "forces of another length");
        for (const traj::Vec3f& p : frame.positions) {
            require(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]), "a non-finite position");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto trz = traj::parse_trz(bytes)) {
        check(trz->frames);
    } else {
        (void)trz.error().message();
    }
    if (auto namd = traj::parse_namd_binary(bytes)) check({namd->frame});
    if (auto trc = traj::parse_gromos11_trc(fuzz::as_text(data, size))) {
        check(trc->frames);
        require(trc->boundaries.size() == trc->frames.size(), "a boundary list of another length");
    } else {
        (void)trc.error().message();
    }
    return 0;
}
