#pragma once
// DMS files (SQLite databases holding one molecular system): the schema
// checks and the readers of the particle, bond, global_cell and dms_version
// tables. SQLite stays inside the .cpp files.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "core/execution/cancellation.hpp"
#include "traj/formats/container/container_errors.hpp"
#include "traj/formats/dms/dms_model.hpp"

namespace korvalin::traj::dms {

// What stops a read before its end. A DMS file is a database that may define
// its tables as views over queries of any cost, so every statement of a read
// runs under one budget of SQLite instructions: StepBudget, naming the table
// being read, once it is spent. The cancellation is checked every thousand
// instructions; once it is set the read stops with an SQLite "interrupted"
// error, which the caller reports as its cancellation.
struct DmsBounds {
    std::optional<core::CancellationToken> cancellation;
    // Instructions; none: dms_step_budget of the file's size.
    std::optional<std::uint64_t> step_budget;
};

// Ten million instructions, and twenty more per byte of the file: reading
// a table costs a few dozen instructions per row, a row takes tens of bytes.
std::uint64_t dms_step_budget(std::uint64_t file_bytes) noexcept;

// Opens `path` read-only and reads the four tables, in order: version,
// particles, bonds, cell. The first error ends the read.
std::expected<DmsSystem, DmsError> read_dms_system(const std::string& path, const DmsBounds& bounds = {});

// The same over a database image in memory (the bytes of a .dms file),
// opened read-only: the caller's bytes are never changed.
std::expected<DmsSystem, DmsError> read_dms_system_bytes(std::span<const std::uint8_t> bytes,
                                                         const DmsBounds& bounds = {});

}  // namespace korvalin::traj::dms
