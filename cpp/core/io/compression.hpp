#pragma once
// The compressions an input may arrive in and an output may be written in.

#include <cstdint>

namespace korvalin::core {

enum class Compression : std::uint8_t { None = 0, Gzip = 1, Zstd = 2 };

}  // namespace korvalin::core
