#pragma once
// The layout of a classic NetCDF file (CDF-1, CDF-2, CDF-5) checked before
// the NetCDF library sees it: the library allocates every name, attribute
// and list at the length the header declares, so a few bytes could ask for
// gigabytes. Every declared length must fit the bytes that remain, every
// dimension id must name a dimension, and every variable's data must lie
// inside the file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvalin::traj {

// The first fault of the header or of a variable's extent; none when the
// layout fits the bytes.
std::optional<std::string> classic_layout_fault(std::span<const std::uint8_t> bytes);

}  // namespace korvalin::traj
