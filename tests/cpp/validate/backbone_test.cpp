/*
 * Checks how role_atom finds the atom of a residue that carries a polymer role bit, and when
 * alt_compatible lets two atoms coexist. The role tests share a builder that writes one chosen
 * integer per atom, so an atom's index is its place in the value list. A lookup that finds nothing
 * succeeds with an empty optional, while an ambiguous role is an error.
 */
#include "validate/polymer/backbone.hpp"

#include <gtest/gtest.h>

#include "validate_fixture.hpp"

namespace korvalin::validate {
namespace {

using testing::Molecule;

// One residue of four atoms carrying the given role values, then an empty
// residue-less tail.
core::Structure roles(const std::vector<std::optional<std::int64_t>>& values) {
    Molecule m;
    m.chain().residue("ALA");
    for (std::size_t k = 0; k < values.size(); ++k)
        m.atom(testing::numbered('X', static_cast<std::uint32_t>(k)), "C", core::Vec3f{0, 0, 0});
    core::StructureData data = analysis::testing::finish_data(m);
    // The column is set on the raw data, before the Structure takes it over by move.
    testing::set_integers(data, "polymer_atom_role", values);
    return core::Structure(std::move(data));
}

TEST(RoleAtom, FindsTheOneAtomOfARole) {
    const core::Structure s = roles({1, 2, 4, 8});
    EXPECT_EQ(role_atom(s, 0, 2).value(), 1u);
    EXPECT_EQ(role_atom(s, 0, 8).value(), 3u);
    EXPECT_EQ(role_atom(s, 0, 16).value(), std::nullopt);
    EXPECT_EQ(role_atom(s, 1, 2).value(), std::nullopt) << "no such residue";
}

TEST(RoleAtom, IgnoresValuesThatAreNoRoleSet) {
    // 2^18 and above, negative and absent values carry no role.
    const core::Structure s = roles({262144 | 2, -2, std::nullopt, 262143});
    // Both 262144 | 2 and -2 (two's complement) have bit 2 set, so a bare bit test would match
    // three atoms here. 262143 is 2^18 - 1, the largest accepted value, with all 18 bits set.
    EXPECT_EQ(role_atom(s, 0, 2).value(), 3u);
    EXPECT_EQ(role_atom(s, 0, 1).value(), 3u);
    Molecule bare;
    bare.chain().residue("ALA").atom("CA", "C", core::Vec3f{0, 0, 0});
    EXPECT_EQ(role_atom(analysis::testing::finish(bare), 0, 2).value(), std::nullopt) << "no role column";
}

TEST(RoleAtom, TwoAtomsOfOneRoleAreAnError) {
    const core::Structure s = roles({15, 2, 0, 0});
    EXPECT_EQ(role_atom(s, 0, 1).value(), 0u) << "the backbone value answers each of its bits";
    // 15 is 1 + 2 + 4 + 8, so atoms 0 and 1 both hold bit 2.
    const auto both = role_atom(s, 0, 2);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().code, core::Code::error(4002));
    EXPECT_EQ(both.error().message(), "selection value is incompatible with its column");
    EXPECT_EQ(both.error().context,
              (std::vector<core::ContextItem>{{"residue", "0"}, {"required", "unique polymer role 2"}}));
}

TEST(AltCompatible, OnlyTwoDifferentLocationsExcludeEachOther) {
    Molecule m;
    m.chain().residue("ALA");
    m.atom("A1", "C", core::Vec3f{0, 0, 0}, "A").atom("A2", "C", core::Vec3f{0, 0, 0}, "A");
    m.atom("B", "C", core::Vec3f{0, 0, 0}, "B").atom("Z", "C", core::Vec3f{0, 0, 0});
    const core::Structure s = analysis::testing::finish(m);
    const struct {
        std::uint32_t a, b;
        bool compatible;
    } cases[] = {{0, 3, true}, {0, 1, true}, {0, 2, false}, {2, 3, true}, {2, 99, true}};
    // Atom 3 has no location and goes with either letter; index 99, past the last atom, is
    // compatible too.
    for (const auto& c : cases) EXPECT_EQ(alt_compatible(s, c.a, s, c.b), c.compatible) << c.a << " " << c.b;
}

}  // namespace
}  // namespace korvalin::validate
