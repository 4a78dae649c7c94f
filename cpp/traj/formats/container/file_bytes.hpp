#pragma once
// A whole file read into memory, for the container readers that take a
// path; the failure is a short text naming the path.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace korvalin::traj::container {

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::string& path);

}  // namespace korvalin::traj::container
