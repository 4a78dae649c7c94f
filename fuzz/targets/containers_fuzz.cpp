// fuzz-needs: traj
// The container trajectory formats, every reader on every input, each from
// the bytes in memory: GSD (with a length conversion drawn from the last
// byte), TNG (blocks, hashes, zlib streams), AMBER NetCDF (classic NetCDF
// through the library's in-memory open), H5MD (HDF5 through a file image,
// with the particles group and unit words drawn from the input) and DMS
// (SQLite over a read-only database image). Frames must keep the
// invariants: velocities and forces as long as the positions, one particle
// count throughout (positions, velocities and forces are kept as the file
// writes them, NaN included), TNG frame numbers that increase, and a DMS
// system whose bonds name its particles.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "traj/formats/dms/dms.hpp"
#include "traj/formats/gsd/gsd.hpp"
#include "traj/formats/h5md/h5md.hpp"
#include "traj/formats/netcdf/amber_netcdf.hpp"
#include "traj/formats/tng/tng.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

void check(const std::vector<traj::Timestep>& frames) {
    for (const traj::Timestep& frame : frames) {
        require(frame.positions.size() == frames.front().positions.size(), "the particle count changed");
        if (frame.velocities) {
            require(frame.velocities->size() == frame.positions.size(), "velocities of another length");
        }
        if (frame.forces) {
            require(frame.forces->size() == frame.positions.size(), "forces of another length");
        }
    }
}

// H5MD options from the input's first byte: the default group or "other",
// and angstrom or nanometre units.
traj::H5mdOptions h5md_options(std::span<const std::uint8_t> bytes) {
    traj::H5mdOptions options;
    const std::uint8_t pick = bytes.empty() ? 0 : bytes[0];
    if (pick & 1) options.particles_group = "other";
    if (pick & 2) {
        options.units.length_unit = "nm";
        options.units.length_scale = 10.0;
        options.units.velocity_unit = "nm ps-1";
        options.units.velocity_scale = 10.0;
    }
    return options;
}

void check_dms(const traj::dms::DmsSystem& system) {
    require(system.positions.size() == system.particles.size(), "positions of another length than the particles");
    require(system.velocities.size() == system.particles.size(), "velocities of another length than the particles");
    for (const traj::dms::DmsBond& bond : system.bonds) {
        require(bond.p0 < system.particles.size() && bond.p1 < system.particles.size(), "a bond outside the particles");
    }
}

}  // namespace

// An image libhdf5 loops on is stopped well inside the one-second timeout.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    traj::set_h5md_base_time_limit(std::chrono::milliseconds(300));
    return 0;
}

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
    if (auto netcdf = traj::parse_amber_netcdf_record(bytes)) {
        check(netcdf->frames);
    } else {
        (void)netcdf.error().message();
    }
    if (auto h5md = traj::parse_h5md_record_with_options(bytes, h5md_options(bytes))) {
        check(h5md->frames);
    } else {
        (void)h5md.error().message();
    }
    if (auto dms = traj::dms::read_dms_system_bytes(bytes)) {
        check_dms(*dms);
    } else {
        (void)dms.error().message();
    }
    return 0;
}
