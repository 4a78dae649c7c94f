#pragma once
// A growable byte buffer whose new bytes are left as they are: resize() does
// not zero what a read or a decoder overwrites at once.

#include <cstdint>

#include "core/util/uninitialised.hpp"

namespace korvalin::core {

// The bytes of an input read or decoded into memory.
using ByteBuffer = UninitialisedVector<std::uint8_t>;

}  // namespace korvalin::core
