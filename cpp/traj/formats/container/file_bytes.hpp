#pragma once
// A whole file read into memory, for the container readers that take a
// path; the failure is a short text naming the path. The bytes land once,
// straight from the read, in storage that is not cleared first.

#include <cstdint>
#include <expected>
#include <string>

#include "core/util/numeric_buffer.hpp"

namespace korvalin::traj::container {

std::expected<core::Buffer<std::uint8_t>, std::string> read_file(const std::string& path);

}  // namespace korvalin::traj::container
