#pragma once
// The geometry of backbone hydrogen bonds: the placed amide hydrogen, the
// electrostatic bond energy of Kabsch and Sander, and backbone torsions.

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "chem/secondary/options.hpp"
#include "core/coords/coordinate_block.hpp"

namespace korvalin::chem::secondary {

// Energies are never below this (kcal/mol).
inline constexpr double kMinimumEnergy = -9.9;

// The amide hydrogen of `donor`: N(donor) moved by `nh_length` along the
// predecessor's O -> C direction, when the predecessor has the same model and
// chain and both its C and O (distance along the chain is not tested: a chain
// break still counts); N(donor) itself otherwise, or when that C and O
// coincide. None when `donor` is not an index or its N is absent.
std::optional<core::Vec3f> amide_hydrogen(std::span<const DsspBackbone> backbones, std::size_t donor,
                                          float nh_length) noexcept;

// The same for a donor whose N is present, given the record before it (null
// for the first record of a slice).
inline core::Vec3f amide_hydrogen_after(const DsspBackbone& donor, const DsspBackbone* previous,
                                        float nh_length) noexcept {
    const core::Vec3f n = *donor.n;
    if (previous == nullptr || previous->model != donor.model || previous->chain != donor.chain || !previous->c ||
        !previous->o) {
        return n;
    }
    const core::Vec3f v{(*previous->c)[0] - (*previous->o)[0], (*previous->c)[1] - (*previous->o)[1],
                        (*previous->c)[2] - (*previous->o)[2]};
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length <= 1.1920929e-7f) return n;
#if defined(__SSE2__)
    // The three axes side by side: each lane rounds as the scalar expression.
    alignas(16) std::array<float, 4> h;
    const __m128 moved =
        _mm_div_ps(_mm_mul_ps(_mm_set_ps(0.0f, v[2], v[1], v[0]), _mm_set1_ps(nh_length)), _mm_set1_ps(length));
    _mm_store_ps(h.data(), _mm_add_ps(_mm_set_ps(0.0f, n[2], n[1], n[0]), moved));
    return core::Vec3f{h[0], h[1], h[2]};
#else
    return core::Vec3f{n[0] + (v[0] * nh_length) / length, n[1] + (v[1] * nh_length) / length,
                       n[2] + (v[2] * nh_length) / length};
#endif
}

// The energy of the bond from the N-H of the donor (N, H) to the C=O of the
// acceptor (C, O): coupling * (1/d(O,N) + 1/d(C,H) - 1/d(O,H) - 1/d(C,N)),
// rounded to three decimals (halves away from zero) and raised to -9.9; -9.9
// when any of the four distances is below 0.5 Å. Squared distances are summed
// in single precision, roots taken in double. A NaN distance (from a NaN or
// infinite coordinate) gives 0.0: no bond.
double pair_energy(const core::Vec3f& acceptor_c, const core::Vec3f& acceptor_o, const core::Vec3f& donor_n,
                   const core::Vec3f& donor_h, double coupling_constant) noexcept;

// The same energy from the four squared distances O-N, C-H, O-H and C-N, as
// `pair_energy` sums them in single precision.
double energy_of_squares(const std::array<float, 4>& squares, double coupling_constant) noexcept;

// The energy of the bond N-H(donor) -> C=O(acceptor) by `pair_energy`; 0.0
// when either index is out of range, the donor is a proline, or N(donor),
// C(acceptor) or O(acceptor) is absent.
double bond_energy(std::span<const DsspBackbone> backbones, std::size_t acceptor, std::size_t donor,
                   double coupling_constant, float nh_length) noexcept;

// A torsion angle in degrees, in (-180, 180]; undefined when three
// consecutive points are (nearly) on one line.
struct Torsion {
    bool defined = false;
    double angle = 0.0;

    friend bool operator==(const Torsion&, const Torsion&) = default;
};

// The torsion p1-p2-p3-p4, computed in double precision.
Torsion torsion(const core::Vec3f& p1, const core::Vec3f& p2, const core::Vec3f& p3, const core::Vec3f& p4) noexcept;

// Whether that torsion is defined and lies in [low, high] (degrees, a range
// within (-180, 180)): the angle as `torsion` gives it, its arc tangent taken
// only when the signs of its sine and cosine leave the range possible.
bool torsion_within(const core::Vec3f& p1, const core::Vec3f& p2, const core::Vec3f& p3, const core::Vec3f& p4,
                    double low, double high) noexcept;

// A range [low, high] of torsion angles with the directions of its bounds,
// for testing many torsions against it.
struct TorsionWindow {
    double low = 0.0, high = 0.0;
    double cos_low = 1.0, sin_low = 0.0, cos_high = 1.0, sin_high = 0.0;
    bool by_direction = false;  // both bounds in (0, 180) or both in (-180, 0)

    TorsionWindow(double low, double high) noexcept;
};

// The same test against a window: the same answer, but a torsion clearly
// inside or outside the range (by the side of each bound's direction its
// vector lies on, at least 1e-9 radians off) is decided without the arc
// tangent.
bool torsion_within(const core::Vec3f& p1, const core::Vec3f& p2, const core::Vec3f& p3, const core::Vec3f& p4,
                    const TorsionWindow& window) noexcept;

}  // namespace korvalin::chem::secondary
