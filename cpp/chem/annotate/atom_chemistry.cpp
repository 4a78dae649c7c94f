/*
 * Works out the handedness an atom actually shows in a model by comparing it with the component
 * definition. stereo_reference takes three neighbours of the centre and the signed volume they
 * span in the definition's coordinates; judge_stereo computes the same volume from the observed
 * atoms, and equal signs confirm the stated label while opposite signs give the mirrored one. Both
 * volumes must use the neighbours in the same order, which the reference carries as indices into
 * the component's atom list. Whatever cannot be decided ends as kChiralityNone.
 */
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

// An entry of the list of alternate locations to compare: 0 is the open
// entry (no alternate location), anything else a raw alternate-location id.
using Location = std::uint32_t;
constexpr Location kOpen = 0;

// The position of the first variant atom named `name` that belongs to
// `location` (its own id absent or equal; any atom for the open entry).
std::optional<core::Vec3f> position_at(std::span<const VariantAtom> variant, std::string_view name, Location location) {
    for (const VariantAtom& a : variant) {
        if (!a.name || *a.name != name) continue;
        // An atom without an alternate id belongs to every location, so a neighbour shared by A
        // and B is found for both.
        if (location != kOpen && a.alt != 0 && a.alt != location) continue;
        // The first match decides, even if it has no position; later atoms of the same name are
        // not tried.
        return a.atom.position();
    }
    return std::nullopt;
}

}  // namespace

// The triple product d1 · (d2 × d3), whose sign tells the handedness. With c at the origin and the
// unit points on x, y and z it is 1; swapping the first two points makes it -1.
double signed_volume(const core::Vec3f& c, const core::Vec3f& p1, const core::Vec3f& p2,
                     const core::Vec3f& p3) noexcept {
    const double d1x = p1[0] - c[0], d1y = p1[1] - c[1], d1z = p1[2] - c[2];
    const double d2x = p2[0] - c[0], d2y = p2[1] - c[1], d2z = p2[2] - c[2];
    const double d3x = p3[0] - c[0], d3y = p3[1] - c[1], d3z = p3[2] - c[2];
    return d1x * (d2y * d3z - d2z * d3y) + d1y * (d2z * d3x - d2x * d3z) + d1z * (d2x * d3y - d2y * d3x);
}

std::optional<StereoReference> stereo_reference(const Component& component, std::string_view name) {
    const std::span<const ComponentAtom> atoms = component.atom_list();
    const std::optional<std::size_t> centre = first_atom_named(atoms, name);
    if (!centre) return std::nullopt;
    StereoReference reference;
    std::size_t count = 0;
    for (const ComponentBond& bond : component.bond_list()) {
        std::string_view other;
        if (bond.atom_id_1 == name) {
            other = bond.atom_id_2;
        } else if (bond.atom_id_2 == name) {
            other = bond.atom_id_1;
        } else {
            continue;
        }
        const std::optional<std::size_t> position = first_atom_named(atoms, other);
        // A bond to an atom the definition does not list gives up on the centre instead of
        // skipping the bond.
        if (!position) return std::nullopt;
        // Only the filled part is searched, since the unused slots hold no real index. A repeated
        // bond is thereby counted once.
        const auto taken = reference.neighbours.begin() + static_cast<std::ptrdiff_t>(count);
        if (std::find(reference.neighbours.begin(), taken, *position) != taken) continue;
        reference.neighbours[count++] = static_cast<std::uint32_t>(*position);
        // Three neighbours in bond order are enough to fix the handedness, so further ones are
        // ignored.
        if (count == 3) break;
    }
    if (count < 3) return std::nullopt;

    // Ideal coordinates win whenever they exist; if they do not cover the needed atoms, the model
    // coordinates are not tried instead.
    const ComponentCoordinates* coordinates =
        component.ideal_coordinates ? component.ideal_coordinates.get() : component.model_coordinates.get();
    if (coordinates == nullptr) return std::nullopt;
    const ComponentCoordinates& xyz = *coordinates;
    const auto covered = [&](std::size_t i) { return i < xyz.size(); };
    if (!covered(*centre) || !std::all_of(reference.neighbours.begin(), reference.neighbours.end(), covered)) {
        return std::nullopt;
    }
    reference.volume = signed_volume(xyz[*centre], xyz[reference.neighbours[0]], xyz[reference.neighbours[1]],
                                     xyz[reference.neighbours[2]]);
    return reference;
}

// The reference must come from the same component, because its neighbour indices are looked up in
// that atom list.
std::uint8_t judge_stereo(const VariantAtom& centre, AtomStereo stated, const StereoReference& reference,
                          std::span<const VariantAtom> variant, const Component& component) {
    if (stated != AtomStereo::R && stated != AtomStereo::S) return kChiralityNone;
    const std::span<const ComponentAtom> atoms = component.atom_list();
    const auto neighbour_name = [&](std::size_t k) -> std::string_view {
        return atoms[reference.neighbours[k]].atom_id;
    };

    // The alternate locations to compare: the centre's own, else those of the
    // neighbours, else the open entry; the open entry first, then by value.
    std::vector<Location> locations;
    const auto add = [&](Location l) {
        if (std::find(locations.begin(), locations.end(), l) == locations.end()) locations.push_back(l);
    };
    if (centre.alt != 0) {
        add(centre.alt);
    } else {
        for (const VariantAtom& a : variant) {
            if (a.alt == 0) continue;
            // An unnamed atom with an alternate id might be a neighbour, so no verdict is given.
            if (!a.name) return kChiralityNone;
            if (*a.name == neighbour_name(0) || *a.name == neighbour_name(1) || *a.name == neighbour_name(2))
                add(a.alt);
        }
        if (locations.empty()) add(kOpen);
    }
    std::sort(locations.begin(), locations.end());

    const std::optional<core::Vec3f> c = centre.atom.position();
    if (!c) return kChiralityNone;
    constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
    // Written as a negated comparison so that NaN is rejected along with a flat, near-zero volume,
    // whose sign means nothing.
    if (!(std::abs(reference.volume) > kEpsilon)) return kChiralityNone;
    const AtomStereo mirrored = stated == AtomStereo::R ? AtomStereo::S : AtomStereo::R;
    std::optional<AtomStereo> agreed;
    for (const Location location : locations) {
        std::array<core::Vec3f, 3> p{};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::optional<core::Vec3f> found = position_at(variant, neighbour_name(k), location);
            if (!found) return kChiralityNone;
            p[k] = *found;
        }
        const double volume = signed_volume(*c, p[0], p[1], p[2]);
        if (!(std::abs(volume) > kEpsilon)) return kChiralityNone;
        // A reference volume of 2.5 with an observed -2.4 turns a stated R into S; an observed 2.4
        // keeps R.
        const AtomStereo label = std::signbit(reference.volume) == std::signbit(volume) ? stated : mirrored;
        // Each location has to give the same label: if A shows R and B shows S, the result is
        // none.
        if (agreed && *agreed != label) return kChiralityNone;
        agreed = label;
    }
    return agreed ? static_cast<std::uint8_t>(*agreed) : kChiralityNone;
}

// A centre needs a name, as that is its only link to the definition.
std::uint8_t observed_stereo(const VariantAtom& centre, AtomStereo stated, std::span<const VariantAtom> variant,
                             const Component& component) {
    if (!centre.name) return kChiralityNone;
    const std::optional<StereoReference> reference = stereo_reference(component, *centre.name);
    if (!reference) return kChiralityNone;
    return judge_stereo(centre, stated, *reference, variant, component);
}

}  // namespace korvalin::chem::annotate
