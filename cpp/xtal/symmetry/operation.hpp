#pragma once
// Exact symmetry operations on fractional coordinates, x' = W x + w, with an
// integer rotation W and rational translation w; the x,y,z triplet text they
// are read from and printed as; and their action on Miller indices.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "xtal/symmetry/rational.hpp"

namespace korvalin::xtal {

// Row-major; row i holds the coefficients of x, y, z in output component i.
using Rotation = std::array<std::array<std::int32_t, 3>, 3>;
using Translation = std::array<Rational, 3>;
using Hkl = std::array<std::int32_t, 3>;

inline constexpr Rotation kIdentityRotation{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// One operation. Catalogue operations and operations derived from a list are
// numbered "1", "2", ... by position; operations read from a file keep the
// file's identifier. The translation is kept as written (3/2 stays 3/2).
struct SymmetryOperation {
    std::string id;
    Translation translation{};
    Rotation rotation = kIdentityRotation;

    // The canonical triplet text ("x,y,z", "-x,1/2+y,-z", "-y,x-y,z").
    std::string text() const;

    friend bool operator==(const SymmetryOperation&, const SymmetryOperation&) = default;
};

// A parsed triplet, without identifier.
struct Triplet {
    Rotation rotation{};
    Translation translation{};
};

// Parses one component of a triplet ("x-y", "1/2+z", "-0.25 + X") and adds
// its terms to `row` and `translation`. ASCII white space is ignored. On
// failure the row and translation may be partly updated.
//   E6015 value = the component as written: nothing left without white space
//   E6015 value = the compact component: a sign with no term after it
//   E6015 value = the term without its sign: a malformed term
//   E6015 "zero rational denominator"; E1901 on 32-bit overflow
std::expected<void, core::Diagnostic> parse_component(std::string_view text, std::array<std::int32_t, 3>& row,
                                                      Rational& translation);

// Parses an x,y,z triplet: exactly three comma-separated components and a
// rotation of determinant +1 or -1 (else E6015 with the triplet text).
std::expected<Triplet, core::Diagnostic> parse_triplet(std::string_view text);

// The canonical text of a rotation and translation: per row the translation
// first (when not zero), then the variables; pieces joined by "," alone.
std::string triplet_text(const Rotation& rotation, const Translation& translation);

// The determinant, exact.
__int128 determinant(const Rotation& rotation) noexcept;

// Miller indices as a row vector times W: h'_j = sum_i h_i W[i][j].
// E6015 "Miller index overflow" when a result leaves the 32-bit range.
std::expected<Hkl, core::Diagnostic> apply_to_hkl(const SymmetryOperation& operation, Hkl hkl);

// Whether h . w is not an integer (the operation shifts the phase of hkl).
bool has_reflection_phase_shift(const SymmetryOperation& operation, Hkl hkl) noexcept;

struct ReflectionSymmetry {
    std::size_t epsilon = 0;             // operations that map hkl onto itself
    bool centric = false;                // some operation maps hkl onto -hkl
    bool systematically_absent = false;  // some operation fixing hkl shifts its phase

    friend bool operator==(const ReflectionSymmetry&, const ReflectionSymmetry&) = default;
};

// Visits every operation (the list is taken as complete: identity and
// centring included). E6015 "missing symmetry operations" for an empty list.
std::expected<ReflectionSymmetry, core::Diagnostic> reflection_symmetry(std::span<const SymmetryOperation> operations,
                                                                        Hkl hkl);

}  // namespace korvalin::xtal
