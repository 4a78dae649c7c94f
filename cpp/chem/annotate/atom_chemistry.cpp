#include "chem/annotate/atom_chemistry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace korvalin::chem::annotate {

namespace {

// The first definition atom with this atom_id.
std::optional<std::size_t> first_atom_named(std::span<const ComponentAtom> atoms, std::string_view name) noexcept {
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (atoms[i].atom_id == name) return i;
  }
  return std::nullopt;
}

// The first three distinct definition atoms bonded to `centre`, in bond order.
std::optional<std::array<std::size_t, 3>> three_neighbours(const Component& component, std::size_t centre) {
  const std::span<const ComponentAtom> atoms = component.atom_list();
  const std::string_view id = atoms[centre].atom_id;
  std::array<std::size_t, 3> found{};
  std::size_t count = 0;
  for (const ComponentBond& bond : component.bond_list()) {
    std::string_view other;
    if (bond.atom_id_1 == id) {
      other = bond.atom_id_2;
    } else if (bond.atom_id_2 == id) {
      other = bond.atom_id_1;
    } else {
      continue;
    }
    const std::optional<std::size_t> position = first_atom_named(atoms, other);
    if (!position) return std::nullopt;
    if (std::find(found.begin(), found.begin() + count, *position) != found.begin() + count) continue;
    found[count++] = *position;
    if (count == 3) return found;
  }
  return std::nullopt;
}

// An entry of the list of alternate locations to compare: 0 is the open
// entry (no alternate location), anything else a raw alternate-location id.
using Location = std::uint32_t;
constexpr Location kOpen = 0;

// The position of the first variant atom named `name` that belongs to
// `location` (its own id absent or equal; any atom for the open entry).
std::optional<core::Vec3f> position_at(std::span<const VariantAtom> variant, std::string_view name,
                                       Location location) {
  for (const VariantAtom& a : variant) {
    if (!a.name || *a.name != name) continue;
    if (location != kOpen && a.alt != 0 && a.alt != location) continue;
    return a.atom.position();
  }
  return std::nullopt;
}

}  // namespace

double signed_volume(const core::Vec3f& c, const core::Vec3f& p1, const core::Vec3f& p2,
                     const core::Vec3f& p3) noexcept {
  const double d1x = p1[0] - c[0], d1y = p1[1] - c[1], d1z = p1[2] - c[2];
  const double d2x = p2[0] - c[0], d2y = p2[1] - c[1], d2z = p2[2] - c[2];
  const double d3x = p3[0] - c[0], d3y = p3[1] - c[1], d3z = p3[2] - c[2];
  return d1x * (d2y * d3z - d2z * d3y) + d1y * (d2z * d3x - d2x * d3z) + d1z * (d2x * d3y - d2y * d3x);
}

std::uint8_t observed_stereo(const VariantAtom& centre, AtomStereo stated, std::span<const VariantAtom> variant,
                             const Component& component) {
  if (stated != AtomStereo::R && stated != AtomStereo::S) return kChiralityNone;
  if (!centre.name) return kChiralityNone;
  const std::span<const ComponentAtom> atoms = component.atom_list();
  const std::optional<std::size_t> centre_position = first_atom_named(atoms, *centre.name);
  if (!centre_position) return kChiralityNone;
  const std::optional<std::array<std::size_t, 3>> neighbours = three_neighbours(component, *centre_position);
  if (!neighbours) return kChiralityNone;

  const ComponentCoordinates* reference =
      component.ideal_coordinates ? component.ideal_coordinates.get() : component.model_coordinates.get();
  if (reference == nullptr) return kChiralityNone;
  const auto in_reference = [&](std::size_t i) { return i < reference->size(); };
  if (!in_reference(*centre_position) ||
      !std::all_of(neighbours->begin(), neighbours->end(), in_reference)) {
    return kChiralityNone;
  }
  const auto& ref = *reference;
  const double reference_volume =
      signed_volume(ref[*centre_position], ref[(*neighbours)[0]], ref[(*neighbours)[1]], ref[(*neighbours)[2]]);

  // The alternate locations to compare: the centre's own, else those of the
  // neighbours, else the open entry; the open entry first, then by value.
  std::vector<Location> locations;
  if (centre.alt != 0) {
    locations.push_back(centre.alt);
  } else {
    for (const VariantAtom& a : variant) {
      if (a.alt == 0) continue;
      if (!a.name) return kChiralityNone;
      const bool names_neighbour = std::any_of(neighbours->begin(), neighbours->end(),
                                               [&](std::size_t n) { return atoms[n].atom_id == *a.name; });
      if (names_neighbour && std::find(locations.begin(), locations.end(), a.alt) == locations.end()) {
        locations.push_back(a.alt);
      }
    }
    if (locations.empty()) locations.push_back(kOpen);
    std::sort(locations.begin(), locations.end());
  }

  const std::optional<core::Vec3f> c = centre.atom.position();
  if (!c) return kChiralityNone;
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  const AtomStereo mirrored = stated == AtomStereo::R ? AtomStereo::S : AtomStereo::R;
  std::optional<AtomStereo> agreed;
  for (const Location location : locations) {
    std::array<core::Vec3f, 3> p{};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::optional<core::Vec3f> found = position_at(variant, atoms[(*neighbours)[k]].atom_id, location);
      if (!found) return kChiralityNone;
      p[k] = *found;
    }
    const double volume = signed_volume(*c, p[0], p[1], p[2]);
    if (!(std::abs(reference_volume) > kEpsilon) || !(std::abs(volume) > kEpsilon)) return kChiralityNone;
    const AtomStereo label = std::signbit(reference_volume) == std::signbit(volume) ? stated : mirrored;
    if (agreed && *agreed != label) return kChiralityNone;
    agreed = label;
  }
  return agreed ? static_cast<std::uint8_t>(*agreed) : kChiralityNone;
}

}  // namespace korvalin::chem::annotate
