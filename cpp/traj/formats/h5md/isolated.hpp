#pragma once
// Runs a read in a child process and carries its result back through a
// pipe, for libraries that trust the files they read: a corrupt file that
// makes the library crash or write through a wild pointer harms only the
// child. The H5MD reader uses it for libhdf5.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "traj/formats/h5md/h5md.hpp"

namespace korvalin::traj::isolated {

// The wire form of a result (the child writes it, the parent reads it).
std::vector<std::uint8_t> encode(const std::expected<H5mdTrajectory, H5mdError>& result);
// The result back; none when the bytes are not one whole encoded result.
std::optional<std::expected<H5mdTrajectory, H5mdError>> decode(std::span<const std::uint8_t> bytes,
                                                               const H5mdOptions& options);

// `read` run in a child process, which may take `bounds.memory_limit` bytes
// of memory beyond what it starts with; its result, or `failure` when the
// child did not finish (a crash, a sanitizer report, the memory limit, a cut
// message), or `overtime` when it had not finished after `limit`, or
// "HDF5 error: the read was cancelled" once the bounds' cancellation is set
// (the child is then killed at once).
std::expected<H5mdTrajectory, H5mdError> run(const std::function<std::expected<H5mdTrajectory, H5mdError>()>& read,
                                             const H5mdOptions& options, H5mdError failure, H5mdError overtime,
                                             std::chrono::milliseconds limit, const H5mdProcessBounds& bounds = {});

}  // namespace korvalin::traj::isolated
