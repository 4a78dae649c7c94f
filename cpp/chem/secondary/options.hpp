#pragma once
// The inputs of DSSP-style secondary-structure assignment: one backbone
// record per residue and the settings of the hydrogen-bond and labelling
// stages.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/coords/coordinate_block.hpp"

namespace korvalin::chem::secondary {

// The backbone of one residue. A record's index in a slice is the residue's
// backbone index; the record before it is its predecessor, a sequence
// neighbour whenever `model` and `chain` agree.
struct DsspBackbone {
    std::optional<core::Vec3f> ca;  // the atom named "CA"
    std::optional<core::Vec3f> c;   // "C"
    std::optional<core::Vec3f> o;   // "O"
    std::optional<core::Vec3f> n;   // "N"
    std::uint32_t model = 0;        // index of the residue's model
    std::uint32_t chain = 0;        // structure-wide index of the residue's chain
    bool proline = false;           // the residue is named "PRO"

    // All four positions are present.
    bool complete() const noexcept { return ca && c && o && n; }
};

// An inclusive range of helix strides, empty when start > end.
struct StrideRange {
    std::size_t start = 3;
    std::size_t end = 5;

    bool empty() const noexcept { return start > end; }
    friend bool operator==(const StrideRange&, const StrideRange&) = default;
};

// The settings of the assignment; the defaults are those of Kabsch and
// Sander's DSSP.
struct DsspOptions {
    double coupling_constant = 27.888;  // factor of the electrostatic energy (kcal/mol)
    double energy_cutoff = -0.5;        // a hydrogen bond has an energy below this
    std::size_t min_separation = 1;     // pairs closer in backbone index get no bond
    std::size_t alpha_stride = 4;
    std::size_t three_ten_stride = 3;
    std::size_t pi_stride = 5;
    StrideRange turn_strides{3, 5};  // strides of the turns that mark Turn
    float nh_length = 1.0f;          // N-H distance (Å) of the placed amide hydrogen
    float bend_angle = 70.0f;        // degrees; a larger CA angle is a bend

    friend bool operator==(const DsspOptions&, const DsspOptions&) = default;
};

// Whether the settings can be used: a finite, positive coupling constant and
// N-H length, a finite cutoff, 1 <= min_separation < every helix stride,
// min_separation < turn start <= turn end, and a bend angle in [0, 180].
bool valid_options(const DsspOptions& options) noexcept;

}  // namespace korvalin::chem::secondary
