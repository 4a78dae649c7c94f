/*
 * Checks how atoms of paired residues are matched when names and positions disagree. Each test
 * places atoms with `one`, takes chemical components from the shared test provider, and calls
 * `map_atoms` with a list of residue pairs. The result holds atom index pairs, so the order of
 * atoms in the placement lists matters to the expected numbers. Covered are a clear swap, a tie
 * between two matches, matching by name alone, and rejected input.
 */
#include "compare/matching/atom_correspondence.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "complex_fixture.hpp"

namespace korvalin::compare {
namespace {

using testing::Complex;
using R = core::ResidueIndex;
using Placed = std::vector<std::pair<std::string_view, core::Vec3f>>;

// The atom order fixes the indices used below: OD1 is 6 and OD2 is 7.
const Placed kAsp{
    {"N", {0, 0, 0}},         {"CA", {1.5f, 0, 0}},        {"C", {2, 1.4f, 0}},         {"O", {3.2f, 1.5f, 0}},
    {"CB", {2, -0.8f, 1.2f}}, {"CG", {3.5f, -0.8f, 1.2f}}, {"OD1", {4.1f, 0.3f, 1.2f}}, {"OD2", {4.1f, -1.9f, 1.2f}}};

// A tyrosine whose ring lies along x; `turned` puts the ring in the xz
// plane instead of the xy plane.
Placed tyrosine(bool turned) {
    // Turning moves the y offset to z, so both ways of matching the ring fit equally well: CD1 at
    // (2.2, 1.2, 0) is about 1.70 from each of (2.2, 0, 1.2) and (2.2, 0, -1.2). Atoms on the x
    // axis stay where they are.
    auto ring = [&](float x, float y) { return turned ? core::Vec3f{x, 0, y} : core::Vec3f{x, y, 0}; };
    return {{"N", {-2, 1, 0}},          {"CA", {-1.5f, 0, 0}},      {"C", {-2, -1, 0}},
            {"O", {-3, -1, 0}},         {"CB", {0, 0, 0}},          {"CG", {1.5f, 0, 0}},
            {"CD1", ring(2.2f, 1.2f)},  {"CD2", ring(2.2f, -1.2f)}, {"CE1", ring(3.6f, 1.2f)},
            {"CE2", ring(3.6f, -1.2f)}, {"CZ", {4.3f, 0, 0}},       {"OH", {5.7f, 0, 0}}};
}

core::Structure one(std::string_view name, const Placed& atoms, bool positions = true) {
    Complex c;
    c.chain("A").residue(name, 1);
    for (const auto& [atom, xyz] : atoms) {
        // The element is the first letter of the name, which suffices for the C, N and O atoms
        // used here. Without positions the atoms still exist, but carry no coordinates.
        c.atom(atom, atom.substr(0, 1), positions ? std::optional<core::Vec3f>(xyz) : std::nullopt);
    }
    return c.finish();
}

// The same placements under other names.
Placed renamed(Placed atoms, std::string_view a, std::string_view b) {
    // Exchanges two names while order and positions stay put, so an atom keeps its index. Both
    // directions are handled in one pass; two passes would turn the first name back.
    for (auto& [name, xyz] : atoms) {
        if (name == a) {
            name = b;
        } else if (name == b) {
            name = a;
        }
    }
    return atoms;
}

// Pairs the first residue of the reference with the first of the target.
const std::vector<std::pair<R, R>> kFirst{{R(0), R(0)}};

TEST(AtomCorrespondence, SwappedCarboxylatePairsCrosswise) {
    const auto p = testing::provider();
    // The target's oxygens trade names but not places, so position and name point to different
    // partners, and position must win for these equivalent atoms.
    const auto got = map_atoms(one("ASP", kAsp), one("ASP", renamed(kAsp, "OD1", "OD2")), kFirst, *p, 64);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, MappingStatus::Complete);
    EXPECT_EQ(got->swapped_residues, 1u);
    EXPECT_TRUE(got->alternatives.empty());
    ASSERT_EQ(got->pairs.size(), 8u);
    // Target atom 6 is named OD2 and sits where the reference's OD1 does.
    EXPECT_EQ(got->pairs[6], (std::pair<std::size_t, std::size_t>{6, 6}));
    // Pairing by name would have given 6 with 7 and 7 with 6.
    EXPECT_EQ(got->pairs[7], (std::pair<std::size_t, std::size_t>{7, 7}));
}

TEST(AtomCorrespondence, SymmetricRingIsAmbiguousIdentityFirst) {
    const auto p = testing::provider();
    const auto got = map_atoms(one("TYR", tyrosine(false)), one("TYR", tyrosine(true)), kFirst, *p, 64);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, MappingStatus::Ambiguous);
    EXPECT_EQ(got->swapped_residues, 0u);
    ASSERT_EQ(got->alternatives.size(), 1u);
    const auto& alt = got->alternatives[0];
    ASSERT_EQ(alt.mappings.size(), 2u);
    // The first alternative is also the mapping reported as the result, and the loop below shows
    // that it keeps equal indices, which are equal names here.
    EXPECT_EQ(alt.mappings[0], got->pairs);
    for (const auto& [a, b] : alt.mappings[0]) EXPECT_EQ(a, b);
    // The CD and CE pairs flip together, as turning the ring over requires; that is why there are
    // two mappings and not four.
    EXPECT_EQ(alt.mappings[1][6], (std::pair<std::size_t, std::size_t>{6, 7}));  // CD1 -> CD2
    EXPECT_EQ(alt.mappings[1][8], (std::pair<std::size_t, std::size_t>{8, 9}));  // CE1 -> CE2
}

TEST(AtomCorrespondence, FallsBackToNames) {
    const auto p = testing::provider();
    const auto swapped = renamed(kAsp, "OD1", "OD2");
    struct Case {
        const char* what;
        core::Structure reference, target;
    };
    // Each target has swapped names as above, but one precondition for using positions is missing:
    // equal residue names, a component known to the provider, or coordinates in the target.
    const std::vector<Case> cases{
        {"different residue names", one("ASP", kAsp), one("ASN", swapped)},
        {"unknown component", one("DXX", kAsp), one("DXX", swapped)},
        {"target without positions", one("ASP", kAsp), one("ASP", swapped, false)},
    };
    for (const Case& c : cases) {
        const auto got = map_atoms(c.reference, c.target, kFirst, *p, 64);
        ASSERT_TRUE(got.has_value()) << c.what;
        EXPECT_EQ(got->swapped_residues, 0u) << c.what;
        EXPECT_EQ(got->status, MappingStatus::Complete) << c.what;
        ASSERT_EQ(got->pairs.size(), 8u) << c.what;
        // Index 7 of the target carries the name OD1, so the pair is crosswise in index and no
        // swap is counted.
        EXPECT_EQ(got->pairs[6], (std::pair<std::size_t, std::size_t>{6, 7})) << c.what;  // OD1 by name
    }
}

TEST(AtomCorrespondence, RejectsSharedResiduesAndTheLimit) {
    const auto p = testing::provider();
    Complex two;
    two.chain("A").residue("GLY", 1).atoms({{"CA", {0, 0, 0}}}).residue("GLY", 2).atoms({{"CA", {3, 0, 0}}});
    const auto reference = two.finish();
    // Both reference residues claim residue 0 of the target, which would use its atoms twice.
    const std::vector<std::pair<R, R>> shared{{R(0), R(0)}, {R(1), R(0)}};
    const auto twice = map_atoms(reference, reference, shared, *p, 64);
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().to_diagnostic().code, core::Code::error(5102));
    EXPECT_EQ(std::get<CompareError>(twice.error().error).kind, CompareError::Kind::InvalidMapping);

    // A limit of 0 fails even for a pair of glycines with a single atom each.
    const auto limited = map_atoms(reference, reference, kFirst, *p, 0);
    ASSERT_FALSE(limited.has_value());
    const auto d = limited.error().to_diagnostic();
    EXPECT_EQ(d.code, core::Code::error(1901));
    EXPECT_EQ(d.message(), "atom mapping exceeded the limit of 0 alternatives");
}

}  // namespace
}  // namespace korvalin::compare
