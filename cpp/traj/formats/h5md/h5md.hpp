#pragma once
// H5MD 1.1 trajectories (HDF5 files) read whole from memory: one particles
// group's position (required), velocity and force elements and its box, each
// value dataset checked against the unit word the options name and scaled
// into angstrom, picoseconds, A/ps and kJ/mol/A.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/execution/cancellation.hpp"
#include "traj/formats/container/container_errors.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

// For length, time, velocity and force: the unit word the file's datasets
// must carry and the factor their numbers are multiplied by.
struct H5mdUnitSystem {
    std::string length_unit = "angstrom";
    std::string time_unit = "picosecond";
    std::string velocity_unit = "angstrom/picosecond";
    std::string force_unit = "kilojoule/mole/angstrom";
    double length_scale = 1.0;
    double time_scale = 1.0;
    double velocity_scale = 1.0;
    double force_scale = 1.0;

    static H5mdUnitSystem canonical() { return {}; }
    friend bool operator==(const H5mdUnitSystem&, const H5mdUnitSystem&) = default;
};

struct H5mdOptions {
    // The group under "particles" to read; empty: the file's only one.
    std::string particles_group = "all";
    H5mdUnitSystem units;
    // Take each dataset's unit from its "unit" attribute (any unit of the
    // right kind, such as "nm", "Angstrom ps-1" or "kJ mol-1 nm-1") and turn
    // it into angstrom, picosecond, A/ps and kJ/mol/A; a dataset without one
    // is in those units already. `units` is then not used.
    bool file_units = false;

    friend bool operator==(const H5mdOptions&, const H5mdOptions&) = default;
};

struct H5mdMetadata {
    H5mdOptions options;  // with the particles group that was read
    std::string creator_name;
    std::string creator_version;
};

struct H5mdTrajectory {
    std::vector<Timestep> frames;
    H5mdMetadata metadata;
};

// What bounds the reading process besides its time limit: the caller's
// cancellation, checked every 20 ms (the process is then killed at once and
// the read fails with "HDF5 error: the read was cancelled"), and the memory it
// may take beyond what it starts with, so that a corrupt image cannot make the
// library claim the machine's memory; more fails the read as a crash does.
struct H5mdProcessBounds {
    std::optional<core::CancellationToken> cancellation;
    std::uint64_t memory_limit = std::uint64_t{4} << 30;
};

// The read runs in a reading process that is stopped when it has not
// finished after `base` plus one second per 10 MB of image (a corrupt file
// can send libhdf5 into an endless loop): "the HDF5 library did not finish
// this file in time". The base is 30 seconds; tests and fuzzing lower it.
void set_h5md_base_time_limit(std::chrono::milliseconds base);

// Every frame or one error; the caller's bytes are copied, never changed.
// The read runs in a child process, since libhdf5 can crash or write
// through a wild pointer on a corrupt file: one the child does not finish is
// refused with "the HDF5 library failed on this file".
std::expected<H5mdTrajectory, H5mdError> parse_h5md_record_with_options(std::span<const std::uint8_t> bytes,
                                                                        const H5mdOptions& options,
                                                                        const H5mdProcessBounds& bounds = {});

}  // namespace korvalin::traj
