#pragma once
// AMBER NetCDF trajectories (convention version 1.0) in the classic NetCDF
// containers (CDF-1, CDF-2, CDF-5), read whole from memory: coordinates
// required; time, velocities, forces and the cell variables optional; forces
// from kcal/mol/A to kJ/mol/A. Every variable is read once, whole.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "traj/formats/container/container_errors.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct AmberNetcdfRecord {
  std::vector<Timestep> frames;
  std::optional<std::string> program;
  std::optional<std::string> program_version;
  bool double_precision = false;  // coordinates stored as 64-bit floats
};

std::expected<AmberNetcdfRecord, AmberNetcdfError> parse_amber_netcdf_record(std::span<const std::uint8_t> bytes);

}  // namespace korvalin::traj
