#pragma once
// AMBER NetCDF trajectories and restarts (conventions "AMBER" and
// "AMBERRESTART", version 1.0) in the classic NetCDF containers (CDF-1,
// CDF-2, CDF-5), read whole from memory: coordinates required; time,
// velocities, forces and the cell variables optional; forces from
// kcal/mol/A to kJ/mol/A. A restart is one frame: its variables have no
// frame dimension, its time is a scalar (or one value). Every variable is
// read once, straight from the bytes or the file: whole, or the selected
// atoms' values alone.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "traj/formats/container/container_errors.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct AmberNetcdfRecord {
    std::vector<Timestep> frames;
    std::optional<std::string> program;
    std::optional<std::string> program_version;
    bool double_precision = false;  // coordinates stored as 64-bit floats
    bool restart = false;           // the one frame of an "AMBERRESTART" file
    // With AmberNetcdfOptions::packed_positions: every frame's positions,
    // the frames' own lists left empty.
    std::optional<PackedPositions> packed;
    // What was inferred where the file is silent (coordinates without units).
    std::vector<core::Diagnostic> findings;
    // The file's atom count, when the frames hold the selected atoms alone
    // (AmberNetcdfOptions::atoms).
    std::optional<std::uint64_t> selected_from;
    // Every position read is finite (told as they were copied).
    bool finite_positions = false;
};

struct AmberNetcdfOptions {
    // Check: the frames carry no velocities or forces; those variables are
    // still read and checked, so the same files fail.
    VelocitiesAndForces velocities_and_forces = VelocitiesAndForces::Keep;
    bool packed_positions = false;
    // Only these atoms of every frame, in this order (repeats allowed): the
    // other atoms' values are neither read nor checked. Not applied when it
    // names an atom the file lacks.
    std::optional<std::vector<std::uint64_t>> atoms{};
};

std::expected<AmberNetcdfRecord, AmberNetcdfError> parse_amber_netcdf_record(std::span<const std::uint8_t> bytes,
                                                                             const AmberNetcdfOptions& options = {});

// The same for an open plain (uncompressed) file, read as it is needed
// instead of copied whole into memory first: the header, then every
// variable slab by slab. The descriptor stays open and is not moved.
std::expected<AmberNetcdfRecord, AmberNetcdfError> parse_amber_netcdf_descriptor(
    int descriptor, const AmberNetcdfOptions& options = {});

// Whether `bytes` begin as a NetCDF file does: a classic container ("CDF"
// and the version byte 1, 2 or 5) or an HDF5-based NetCDF-4 one.
bool looks_like_netcdf(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace korvalin::traj
