#pragma once
// Saccharide residues for the carbohydrate tests: a pyranose ring laid out as
// a regular hexagon (O5 at angle 0, then C1 to C5 counter-clockwise, 1.45 Å
// from the centre, in the plane z = centre z) with its exocyclic atoms
// pointing outwards, built into a Molecule with its bonds by atom name.

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chemistry_fixture.hpp"
#include "structure_fixture.hpp"

namespace korvalin::chem::testing {

struct SugarAtom {
    std::string name;
    std::string element;
    std::optional<core::Vec3f> xyz;
    std::string alt = {};
};

// Atoms and bonds by name of one residue; `at` maps names to atom rows once
// the residue is added.
struct SugarResidue {
    std::string component;
    std::vector<SugarAtom> atoms;
    std::vector<std::pair<std::string, std::string>> bonds;
    std::map<std::string, std::uint32_t> at;

    SugarAtom* find(const std::string& name) {
        for (SugarAtom& a : atoms) {
            if (a.name == name) return &a;
        }
        return nullptr;
    }
    void remove(const std::string& name) {
        std::erase_if(atoms, [&](const SugarAtom& a) { return a.name == name; });
        std::erase_if(bonds, [&](const auto& b) { return b.first == name || b.second == name; });
    }
};

// A point at `radius` from `centre` at `degrees` in the ring plane.
inline core::Vec3f around(core::Vec3f centre, float radius, float degrees) {
    const double r = degrees * 3.14159265358979323846 / 180.0;
    return {centre[0] + radius * static_cast<float>(std::cos(r)), centre[1] + radius * static_cast<float>(std::sin(r)),
            centre[2]};
}

// A GlcNAc-like pyranose: ring O5, C1 to C5; O1 on C1, N2 on C2, O3, O4, C6 on
// C5 and O6 on C6.
inline SugarResidue pyranose(core::Vec3f centre, std::string component = "NAG") {
    SugarResidue r;
    r.component = std::move(component);
    const float ring = 1.45f, out = 2.85f;
    r.atoms = {{"C1", "C", around(centre, ring, 60)},  {"C2", "C", around(centre, ring, 120)},
               {"C3", "C", around(centre, ring, 180)}, {"C4", "C", around(centre, ring, 240)},
               {"C5", "C", around(centre, ring, 300)}, {"C6", "C", around(centre, out, 300)},
               {"O1", "O", around(centre, out, 60)},   {"O3", "O", around(centre, out, 180)},
               {"O4", "O", around(centre, out, 240)},  {"O5", "O", around(centre, ring, 0)},
               {"O6", "O", around(centre, 4.2f, 300)}, {"N2", "N", around(centre, out, 120)}};
    r.bonds = {{"O5", "C1"}, {"C1", "C2"}, {"C2", "C3"}, {"C3", "C4"}, {"C4", "C5"}, {"C5", "O5"},
               {"C1", "O1"}, {"C2", "N2"}, {"C3", "O3"}, {"C4", "O4"}, {"C5", "C6"}, {"C6", "O6"}};
    return r;
}

// The NAG definition matching `pyranose` (saccharide kind, no hydrogens).
inline ComponentRef pyranose_definition(std::string id = "NAG") {
    std::vector<DefAtom> atoms;
    for (const SugarAtom& a : pyranose({0, 0, 0}).atoms) atoms.push_back({a.name, a.element});
    std::vector<DefBond> bonds;
    for (const auto& [x, y] : pyranose({0, 0, 0}).bonds) bonds.push_back({x, y});
    return definition(std::move(id), ComponentKind::Saccharide, atoms, bonds);
}

// Adds the residue to the open chain of `m`, records its atom rows and
// appends its bonds (provenance `provenance`, single) to `bonds`.
inline void add(Molecule& m, SugarResidue& r, std::vector<BondRow>& bonds,
                core::BondProvenance provenance = core::BondProvenance::File) {
    m.residue(r.component);
    for (const SugarAtom& a : r.atoms) {
        r.at[a.name] = m.atoms();
        m.atom(a.name, a.element, a.xyz, a.alt);
    }
    for (const auto& [x, y] : r.bonds) bonds.push_back({r.at.at(x), r.at.at(y), core::BondOrder::Single, provenance});
}

}  // namespace korvalin::chem::testing
