/*
 * Tests the chirality code given to a centre from its coordinates. centre_definition supplies a
 * reference with ideal coordinates and a stated code, judge places atoms in a small structure and
 * asks observed_stereo about every CA, and the answer is the stated code or its opposite,
 * depending on whether the placed neighbours turn the same way as the reference ones. The bond
 * order in the definition matters, since it picks the neighbours that are compared.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chem/annotate/atom_chemistry.hpp"
#include "chemistry_fixture.hpp"
#include "structure_fixture.hpp"

namespace korvalin::chem::annotate {
namespace {

using testing::DefAtom;
using testing::DefBond;
using testing::Molecule;

// Reference: CA at the origin, N on x, C on y, CB on z (right-handed), and a
// hydrogen, bonded last unless `hydrogen_first`.
ComponentRef centre_definition(AtomStereo stated, bool coordinates = true, bool hydrogen_first = false) {
    // The first three neighbours in bond order are the ones compared: here N, C and CB, so HA may
    // be missing from a structure. CB-CA names the centre second, so a centre has to be found at
    // either end of a bond.
    std::vector<DefBond> bonds{{"CA", "N"}, {"CA", "C"}, {"CB", "CA"}, {"CA", "HA"}};
    if (hydrogen_first) bonds = {{"CA", "N"}, {"CA", "HA"}, {"CA", "C"}, {"CB", "CA"}};
    // CA has to stay second in this list, because judge reads the stated code from index 1.
    return testing::definition("TST", ComponentKind::Peptide,
                               {{"N", "N", 0, false, false, AtomStereo::None, {1, 0, 0}},
                                {"CA", "C", 0, false, false, stated, {0, 0, 0}},
                                {"C", "C", 0, false, false, AtomStereo::None, {0, 1, 0}},
                                {"CB", "C", 0, false, false, AtomStereo::None, {0, 0, 1}},
                                {"HA", "H", 0, false, false, AtomStereo::None, {-1, -1, -1}}},
                               bonds, coordinates);
}

// xyz without a value is an atom that exists but has no position; an empty alt means no alternate
// location.
struct Placed {
    std::string name;
    std::optional<core::Vec3f> xyz;
    std::string alt = {};
};

// The stereo code of every atom named CA in a residue of these atoms.
std::vector<int> judge(const std::vector<Placed>& atoms, const ComponentRef& component) {
    Molecule m;
    m.chain().residue("TST");
    for (const Placed& a : atoms) m.atom(a.name, a.name == "HA" ? "H" : std::string(1, a.name[0]), a.xyz, a.alt);
    const core::StructureData data = m.finish_data();
    std::vector<VariantAtom> variant;
    for (std::uint32_t i = 0; i < data.atom_count(); ++i) {
        const core::AtomRef ref(data, core::AtomIndex(i));
        // A failed lookup and an empty symbol both become 0, which stands for an atom without a
        // location.
        const auto alt = ref.alt_id();
        variant.push_back(VariantAtom{ref, ref.name(), ref.element(), alt && *alt ? (*alt)->raw() : 0});
    }
    std::vector<int> out;
    for (const VariantAtom& a : variant) {
        if (a.name == "CA") {
            const AtomStereo stated = component->atom_list()[1].stereo;
            out.push_back(observed_stereo(a, stated, variant, *component));
        }
    }
    return out;
}

constexpr int R = kChiralityR, S = kChiralityS, NONE = kChiralityNone;

TEST(Chirality, HandednessAgainstTheDefinition) {
    const std::vector<Placed> same{{"N", core::Vec3f{1, 0, 0}},
                                   {"CA", core::Vec3f{0, 0, 0}},
                                   {"C", core::Vec3f{0, 1, 0}},
                                   {"CB", core::Vec3f{0, 0, 1}}};
    // Negating all neighbours turns the volume of 1 into -1, the mirror image. The codes are
    // relative to the definition: the same coordinates give S or R according to what it states.
    const std::vector<Placed> mirrored{{"N", core::Vec3f{-1, 0, 0}},
                                       {"CA", core::Vec3f{0, 0, 0}},
                                       {"C", core::Vec3f{0, -1, 0}},
                                       {"CB", core::Vec3f{0, 0, -1}}};
    EXPECT_EQ(judge(same, centre_definition(AtomStereo::S)), std::vector<int>{S});
    EXPECT_EQ(judge(same, centre_definition(AtomStereo::R)), std::vector<int>{R});
    EXPECT_EQ(judge(mirrored, centre_definition(AtomStereo::S)), std::vector<int>{R});
    EXPECT_EQ(judge(mirrored, centre_definition(AtomStereo::R)), std::vector<int>{S});
}

TEST(Chirality, UnanswerableCentresGiveNone) {
    const auto s = centre_definition(AtomStereo::S);
    struct Case {
        const char* what;
        std::vector<Placed> atoms;
        ComponentRef component;
    };
    // In the planar case CB = (1, 1, 0) lies in the plane of N, C and the centre, so the volume is
    // 0 and has no sign. In the last case the first three neighbours are N, HA and C; HA is
    // absent, and CB, although present, does not take its place.
    const std::vector<Case> cases{
        {"planar",
         {{"N", core::Vec3f{1, 0, 0}},
          {"CA", core::Vec3f{0, 0, 0}},
          {"C", core::Vec3f{0, 1, 0}},
          {"CB", core::Vec3f{1, 1, 0}}},
         s},
        {"missing neighbour",
         {{"N", core::Vec3f{1, 0, 0}}, {"CA", core::Vec3f{0, 0, 0}}, {"C", core::Vec3f{0, 1, 0}}},
         s},
        {"neighbour without position",
         {{"N", core::Vec3f{1, 0, 0}}, {"CA", core::Vec3f{0, 0, 0}}, {"C", core::Vec3f{0, 1, 0}}, {"CB", std::nullopt}},
         s},
        {"centre without position",
         {{"N", core::Vec3f{1, 0, 0}}, {"CA", std::nullopt}, {"C", core::Vec3f{0, 1, 0}}, {"CB", core::Vec3f{0, 0, 1}}},
         s},
        {"no coordinates in the definition",
         {{"N", core::Vec3f{1, 0, 0}},
          {"CA", core::Vec3f{0, 0, 0}},
          {"C", core::Vec3f{0, 1, 0}},
          {"CB", core::Vec3f{0, 0, 1}}},
         centre_definition(AtomStereo::S, false)},
        {"absent hydrogen among the first three",
         {{"N", core::Vec3f{1, 0, 0}},
          {"CA", core::Vec3f{0, 0, 0}},
          {"C", core::Vec3f{0, 1, 0}},
          {"CB", core::Vec3f{0, 0, 1}}},
         centre_definition(AtomStereo::S, true, true)},
    };
    for (const Case& c : cases) EXPECT_EQ(judge(c.atoms, c.component), std::vector<int>{NONE}) << c.what;

    // With the hydrogen present the same centre is judged.
    EXPECT_EQ(judge({{"N", core::Vec3f{1, 0, 0}},
                     {"CA", core::Vec3f{0, 0, 0}},
                     {"C", core::Vec3f{0, 1, 0}},
                     {"CB", core::Vec3f{0, 0, 1}},
                     {"HA", core::Vec3f{-1, -1, -1}}},
                    centre_definition(AtomStereo::S, true, true)),
              std::vector<int>{S});
}

// In the third call the centre itself has two locations and its neighbours have none. From (0, 0,
// 0) the volume is 1 and gives S; from (0, 0, 2) the neighbours lie on the other side, the volume
// is -1 and gives R. The codes come out in atom order.
TEST(Chirality, AlternateLocationsMustAgree) {
    const auto s = centre_definition(AtomStereo::S);
    // A centre without location whose CB has locations A and B.
    EXPECT_EQ(judge({{"N", core::Vec3f{1, 0, 0}},
                     {"CA", core::Vec3f{0, 0, 0}},
                     {"C", core::Vec3f{0, 1, 0}},
                     {"CB", core::Vec3f{0, 0, 1}, "A"},
                     {"CB", core::Vec3f{0.1f, 0, 1.2f}, "B"}},
                    s),
              std::vector<int>{S});
    // CB gives a volume of 1 in A and -1 in B, so the locations contradict each other and no code
    // is given; above, 1 and 1.2 agreed in sign.
    EXPECT_EQ(judge({{"N", core::Vec3f{1, 0, 0}},
                     {"CA", core::Vec3f{0, 0, 0}},
                     {"C", core::Vec3f{0, 1, 0}},
                     {"CB", core::Vec3f{0, 0, 1}, "A"},
                     {"CB", core::Vec3f{0, 0, -1}, "B"}},
                    s),
              std::vector<int>{NONE});
    // A centre in two locations: each judged with its own neighbours.
    EXPECT_EQ(judge({{"N", core::Vec3f{1, 0, 0}},
                     {"CA", core::Vec3f{0, 0, 0}, "A"},
                     {"CA", core::Vec3f{0, 0, 2}, "B"},
                     {"C", core::Vec3f{0, 1, 0}},
                     {"CB", core::Vec3f{0, 0, 1}}},
                    s),
              (std::vector<int>{S, R}));
}

TEST(Chirality, SignedVolume) {
    EXPECT_EQ(signed_volume({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 1.0);
    EXPECT_EQ(signed_volume({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}), -1.0);
    // The centre is subtracted first, leaving arms of length 2, and the plain triple product 2 * 2
    // * 2 = 8 is returned, without the division by 6 of a tetrahedron's volume.
    EXPECT_EQ(signed_volume({1, 1, 1}, {3, 1, 1}, {1, 3, 1}, {1, 1, 3}), 8.0);
}

}  // namespace
}  // namespace korvalin::chem::annotate
