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

// Which hydrogen-bond roles of a nitrogen the hydrogens of a model decide.
enum class NitrogenKind : std::uint8_t {
    Other = 0,
    // A planar nitrogen with two heavy neighbours (an imine or an aromatic
    // ring N: histidine ND1 and NE2, nucleobase ring nitrogens): with a
    // hydrogen a donor, without one an acceptor.
    Planar = 1,
    // An amine: an acceptor unless it has four connections (charged).
    Amine = 2,
};

// Ten bytes per atom: the flags and values the annotation columns, the
// amide-nitrogen rule and the modelled-hydrogen rule are made from.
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
    NitrogenKind nitrogen = NitrogenKind::Other;

    friend bool operator==(const AtomChemistry&, const AtomChemistry&) = default;
};

static_assert(sizeof(AtomChemistry) == 10);

// One atom of a variant (the atoms of a residue that carry one component
// identifier), with the facts matching reads, gathered once.
struct VariantAtom {
    core::AtomRef atom;
    std::optional<std::string_view> name;  // none when it does not resolve
    std::optional<core::Element> element;  // none when not recorded
    std::uint32_t alt = 0;                 // raw alternate-location id, 0 for none
};

// d1 · (d2 × d3) with dk = pk − c, each difference taken in single precision
// and widened: positive when d1, d2, d3 form a right-handed set.
double signed_volume(const core::Vec3f& c, const core::Vec3f& p1, const core::Vec3f& p2,
                     const core::Vec3f& p3) noexcept;

// What the definition says about one stereocentre: its first three distinct
// bonded atoms (in bond order) and the signed volume they span around it in
// the reference coordinates (ideal, else model).
struct StereoReference {
    std::array<std::uint32_t, 3> neighbours{};
    double volume = 0.0;
};

// The reference of the first definition atom whose atom_id is `name`; none
// when there is no such atom, it has fewer than three neighbours, a bond
// names an atom the definition lacks, or the reference coordinates are absent
// or do not cover the four atoms.
std::optional<StereoReference> stereo_reference(const Component& component, std::string_view name);

// The configuration of the structure atom `centre` of a variant against a
// reference whose centre states `stated` (R or S): the stated label when the
// centre's neighbours lie around it with the reference's handedness, the
// other label when mirrored. Every alternate location touching the centre is
// judged and all must agree. None (255) when a position is missing, either
// volume is within machine epsilon of zero, or the locations disagree.
std::uint8_t judge_stereo(const VariantAtom& centre, AtomStereo stated, const StereoReference& reference,
                          std::span<const VariantAtom> variant, const Component& component);

// `judge_stereo` against the reference of the definition atom named like
// `centre`; none without a reference.
std::uint8_t observed_stereo(const VariantAtom& centre, AtomStereo stated, std::span<const VariantAtom> variant,
                             const Component& component);

}  // namespace korvalin::chem::annotate
