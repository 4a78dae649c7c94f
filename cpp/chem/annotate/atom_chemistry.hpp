#pragma once
// The chemistry of one matched atom as its component definition gives it,
// and the configuration of a stereocentre read from coordinates.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "chem/model/component.hpp"
#include "core/structure/handles.hpp"

namespace korvalin::chem::annotate {

// Chirality codes of `AtomChemistry::chirality`.
inline constexpr std::uint8_t kChiralityR = 0;
inline constexpr std::uint8_t kChiralityS = 1;
inline constexpr std::uint8_t kChiralityMixed = 2;
inline constexpr std::uint8_t kChiralityNone = 255;

// Nine bytes per atom: the flags and values the annotation columns and the
// amide-nitrogen rule are made from.
struct AtomChemistry {
  bool carbonyl_carbon = false;  // a carbon double-bonded to O or S
  bool aromatic = false;
  bool hbond_donor = false;
  bool hbond_acceptor = false;
  bool hbond_weak_acceptor = false;
  std::uint8_t chirality = kChiralityNone;  // R 0, S 1, mixed 2, none 255
  std::uint8_t kind = 7;                    // the definition's ComponentKind code
  std::uint8_t element = 0;                 // atomic number
  std::int8_t formal_charge = 0;

  friend bool operator==(const AtomChemistry&, const AtomChemistry&) = default;
};

static_assert(sizeof(AtomChemistry) == 9);

// One atom of a variant (the atoms of a residue that carry one component
// identifier), with the facts matching reads, gathered once.
struct VariantAtom {
  core::AtomRef atom;
  std::optional<std::string_view> name;     // none when it does not resolve
  std::optional<core::Element> element;     // none when not recorded
  std::uint32_t alt = 0;                    // raw alternate-location id, 0 for none
};

// d1 · (d2 × d3) with dk = pk − c, each difference taken in single precision
// and widened: positive when d1, d2, d3 form a right-handed set.
double signed_volume(const core::Vec3f& c, const core::Vec3f& p1, const core::Vec3f& p2,
                     const core::Vec3f& p3) noexcept;

// The configuration of the structure atom `centre` of a variant, whose
// definition atom states `stated` (R or S): the stated label when the
// centre's first three bonded definition atoms lie around it with the
// handedness of the definition's reference coordinates (ideal, else model),
// the other label when mirrored. Every alternate location touching the
// centre is judged and all must agree. None (255) when the definition has no
// usable coordinates or fewer than three neighbours, a position is missing,
// either volume is within machine epsilon of zero, or the locations disagree.
std::uint8_t observed_stereo(const VariantAtom& centre, AtomStereo stated, std::span<const VariantAtom> variant,
                             const Component& component);

}  // namespace korvalin::chem::annotate
