#pragma once

// Everything a structure read decides, stated once: how strict to be, which
// models, categories and atoms to keep, and how to treat missing elements,
// ambiguous residue boundaries and out-of-range occupancies.

#include <cstdint>

#include "core/diagnostic/code.hpp"

namespace korvalin::core {

// How severe a finding must be to fail a read.
enum class ParseMode : std::uint8_t { Strict = 0, Permissive = 1, Recover = 2 };

// What a reader does with an atom whose element is not given.
enum class MissingElementPolicy : std::uint8_t { PreserveUnknown = 0, InferFromAtomName = 1 };

// What a reader does when it cannot tell where one residue ends and the next begins.
enum class AmbiguousResidueBoundaryPolicy : std::uint8_t { Reject = 0, InferFromFileOrder = 1 };

// Treatment of present occupancies outside 0 to 1.
enum class OccupancyPolicy : std::uint8_t { Keep = 0, Clamp = 1, Reject = 2 };

// The least severity that fails a read in `mode`: Strict, Invalidating or Breaking.
constexpr Severity failure_threshold(ParseMode mode) noexcept {
    return static_cast<Severity>(static_cast<std::uint8_t>(mode) + 2);
}

}  // namespace korvalin::core
