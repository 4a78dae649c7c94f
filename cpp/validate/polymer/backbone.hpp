#pragma once
// What the polymer checks share: the one atom of a residue that plays a
// polymer role (read from the integer "polymer_atom_role" annotation, never
// guessed from names), and whether two atoms can coexist in one
// conformation by their alternate-location identifiers.

#include <cstdint>
#include <expected>
#include <optional>

#include "core/annotation/atom_annotations.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::validate {

// Role bits of the annotation; a request is a mask of them.
inline constexpr std::uint32_t kNitrogenRole = 1;
inline constexpr std::uint32_t kAlphaCarbonRole = 2;
inline constexpr std::uint32_t kCarbonylCarbonRole = 4;

// The atom of `residue` whose role set shares a bit with `role`. Only
// present values below 2^18 count. None for a residue out of range, an
// empty residue or no integer role column; E4002 (context "residue" and
// "required" = "unique polymer role <mask>") when a second atom answers.
std::expected<std::optional<std::uint32_t>, core::Diagnostic> role_atom(const core::Structure& structure,
                                                                        std::uint32_t residue, std::uint32_t role);

// False only when both atoms carry an alternate location and the two
// differ; an atom that cannot be read counts as blank.
bool alt_compatible(const core::Structure& first, std::uint32_t first_atom, const core::Structure& second,
                    std::uint32_t second_atom) noexcept;

// The integer role column of the structure; null when absent or of another type.
const core::IntegerColumn* role_column(const core::Structure& structure) noexcept;

}  // namespace korvalin::validate
