#pragma once
// DMS files (SQLite databases holding one molecular system): the schema
// checks and the readers of the particle, bond, global_cell and dms_version
// tables. SQLite stays inside the .cpp files.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "traj/formats/container/container_errors.hpp"
#include "traj/formats/dms/dms_model.hpp"

namespace korvalin::traj::dms {

// Opens `path` read-only and reads the four tables, in order: version,
// particles, bonds, cell. The first error ends the read.
std::expected<DmsSystem, DmsError> read_dms_system(const std::string& path);

// The same over a database image in memory (the bytes of a .dms file),
// opened read-only: the caller's bytes are never changed.
std::expected<DmsSystem, DmsError> read_dms_system_bytes(std::span<const std::uint8_t> bytes);

}  // namespace korvalin::traj::dms
