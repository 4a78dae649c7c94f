#pragma once

#include <cstdint>

namespace korvalin::core {

// Per-residue secondary-structure state, one byte.
enum class SecondaryStructure : std::uint8_t {
    Unknown = 0,
    Coil = 1,
    AlphaHelix = 2,
    ThreeTenHelix = 3,
    PiHelix = 4,
    OtherHelix = 5,
    BetaBridge = 6,
    Strand = 7,
    Turn = 8,
    Bend = 9,
    PolyProline = 10,
};

// Who assigned a residue's secondary-structure state.
enum class SecondarySource : std::uint8_t {
    Unassigned = 0,
    File = 1,    // read from the input
    Dssp = 2,    // hydrogen-bond based assignment
    CaOnly = 3,  // assignment from alpha-carbon geometry alone
};

}  // namespace korvalin::core
