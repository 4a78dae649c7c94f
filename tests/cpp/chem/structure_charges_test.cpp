// Structure partial charges: file columns, refusals, united-atom water,
// linked residues and unparameterised ions.

#include "chem/peoe/structure_charges.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "chemistry_fixture.hpp"
#include "structure_fixture.hpp"

namespace korvalin::chem::peoe {
namespace {

using testing::DefAtom;
using testing::DefBond;
using testing::Molecule;

// Folds both outcomes into one string, so a test can compare the exact error text, and an
// unexpected success shows up as "computed" in the failure message.
std::string failure(const core::Structure& s, const ComponentProvider& provider) {
    const auto r = partial_charges(s, provider, {});
    return r ? std::string("computed") : r.error().to_string();
}

// Returns editable data with no bonds set. Tests that need to get past the topology check must
// call set_bonds themselves, even for a molecule without bonds.
core::StructureData water_oxygen() {
    Molecule m;
    m.chain().residue("HOH").atom("O", "O", core::Vec3f{0, 0, 0});
    return m.finish_data();
}

// The definition has two hydrogens that water_oxygen lacks, which is what makes the structure a
// united-atom one.
ComponentRef water_definition() {
    return testing::definition("HOH", ComponentKind::Water, {{"O", "O"}, {"H1", "H"}, {"H2", "H"}},
                               {{"O", "H1"}, {"O", "H2"}});
}

template <typename T>
core::AnnotationColumn<T> column(std::vector<std::optional<T>> values) {
    // An empty optional becomes an Absent entry with a zero value, so a test can write a missing
    // charge as std::nullopt.
    std::vector<std::pair<T, core::Presence>> entries;
    for (const auto& v : values)
        entries.emplace_back(v.value_or(T{}), v ? core::Presence::Present : core::Presence::Absent);
    return *core::AnnotationColumn<T>::from_entries(std::move(entries));
}

TEST(StructureCharges, FileColumnDecidesAlone) {
    const auto none = testing::provider_of({});
    // Neither bonds nor a component definition can be had here, so a result is possible only if
    // the column is used before the topology and the provider are consulted.
    core::StructureData data = water_oxygen();  // bonds unavailable
    data.annotations.insert("charge", column<double>({-0.25}));
    const auto r = partial_charges(core::Structure(data), *none, {});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->origin.from_file);
    EXPECT_EQ(r->values, std::vector<double>{-0.25});

    // Inserting under the same name replaces the previous column. NaN, an absent value and an
    // integer column are all refused outright; falling back to a computation would give
    // MissingTopology instead, as the last check of this test shows for data without the column.
    data.annotations.insert("charge", column<double>({std::numeric_limits<double>::quiet_NaN()}));
    EXPECT_EQ(failure(core::Structure(data), *none), "InvalidFileCharges");
    data.annotations.insert("charge", column<double>({std::nullopt}));
    EXPECT_EQ(failure(core::Structure(data), *none), "InvalidFileCharges");
    data.annotations.insert("charge", column<std::int64_t>({0}));
    EXPECT_EQ(failure(core::Structure(data), *none), "InvalidFileCharges");

    EXPECT_EQ(failure(core::Structure(water_oxygen()), *none), "MissingTopology");
}

TEST(StructureCharges, WaterOxygenCarriesItsHydrogens) {
    core::StructureData data = water_oxygen();
    // An empty bond list is not the same as unavailable bonds. With it the calculation passes the
    // topology check and goes on to ask for the component, hence UnknownComponent and not
    // MissingTopology.
    testing::set_bonds(data, {});
    const core::Structure s(data);
    EXPECT_EQ(failure(s, *testing::provider_of({})), "UnknownComponent(\"HOH\")");
    const auto provider = testing::provider_of({water_definition()}, "v7");
    const auto r = partial_charges(s, *provider, {12, 0.5, 0.5, 1e-12});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_FALSE(r->origin.from_file);
    EXPECT_EQ(r->origin.dictionary_version, "v7");
    ASSERT_EQ(r->values.size(), 1u);
    // The single value is the charge of the oxygen together with those of its two hydrogens. They
    // cancel because the molecule as a whole is neutral, whereas an oxygen taken alone would be
    // negative.
    EXPECT_NEAR(r->values[0], 0.0, 1e-12);

    // A zinc ion has no parameters.
    Molecule zn;
    zn.chain().residue("ZN").atom("ZN", "Zn", core::Vec3f{0, 0, 0});
    core::StructureData ion = zn.finish_data();
    testing::set_bonds(ion, {});
    // The definition is supplied, so the component is found and the refusal comes from the charge
    // model itself.
    const auto zinc = testing::provider_of({testing::definition("ZN", ComponentKind::Ion, {{"ZN", "Zn", 2}})});
    EXPECT_EQ(failure(core::Structure(ion), *zinc),
              "Peoe(UnsupportedAtom { atom: 0, element: Element(Zn), environment: \"unparameterised element\" })");
}

TEST(StructureCharges, LinkedResiduesDropTheirLeavingAtoms) {
    // OXT, H2 and HXT are flagged as leaving atoms, the ones a residue may lose when it is linked
    // to a neighbour.
    const auto gly = testing::definition("GLY", ComponentKind::Peptide,
                                         {{"N", "N"},
                                          {"CA", "C"},
                                          {"C", "C"},
                                          {"O", "O"},
                                          {.id = "OXT", .element = "O", .leaving = true},
                                          {"H", "H"},
                                          {.id = "H2", .element = "H", .leaving = true},
                                          {"HA2", "H"},
                                          {"HA3", "H"},
                                          {.id = "HXT", .element = "H", .leaving = true}},
                                         {{"N", "CA"},
                                          {"CA", "C"},
                                          {"C", "O", BondOrder::Double},
                                          {"C", "OXT"},
                                          {"OXT", "HXT"},
                                          {"N", "H"},
                                          {"N", "H2"},
                                          {"CA", "HA2"},
                                          {"CA", "HA3"}});
    const auto provider = testing::provider_of({gly});
    // Builds two glycines from heavy atoms alone, rows 0 to 3 and 4 to 7. The bond from row 2 to
    // row 4 joins the C of the first to the N of the second. The optional OXT becomes row 8 and is
    // bonded to row 6, the C of the second residue.
    const auto chain = [&](bool terminal_oxygen) {
        Molecule m;
        m.chain();
        for (int r = 0; r < 2; ++r) {
            m.residue("GLY");
            for (const std::string_view name : {"N", "CA", "C", "O"})
                m.atom(name, name.substr(0, 1), core::Vec3f{0, 0, 0});
        }
        if (terminal_oxygen) m.atom("OXT", "O", core::Vec3f{0, 0, 0});
        core::StructureData data = m.finish_data();
        std::vector<testing::BondRow> bonds = {{0, 1}, {1, 2}, {2, 3, core::BondOrder::Double}, {2, 4},
                                               {4, 5}, {5, 6}, {6, 7, core::BondOrder::Double}};
        if (terminal_oxygen) bonds.push_back({6, 8});
        testing::set_bonds(data, bonds);
        return core::Structure(std::move(data));
    };
    // The first glycine has no OXT either, but its C is linked, so the atom counts as gone. The C
    // of the second has no such link and its OXT must be there. Absent hydrogens are no obstacle,
    // as the successful run below shows.
    EXPECT_EQ(failure(chain(false), *provider), "MissingAtom { component: \"GLY\", atom: \"OXT\" }");
    const auto r = partial_charges(chain(true), *provider, {});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    double total = 0;
    for (const double v : r->values) total += v;
    // The sum covers the nine heavy atoms only, so it can reach zero only if the charges of the
    // hydrogens left out of the structure are included in their values.
    EXPECT_NEAR(total, 0.0, 1e-9);
}

TEST(StructureCharges, DefinitionFaultsComeAfterTheResidueAtomsAndInDefinitionOrder) {
    // A residue of one nitrogen named N against definitions with faults:
    // the residue's own atoms are checked first, then the first repeated
    // name in atom order, then the bonds in order.
    struct Case {
        std::vector<DefAtom> atoms;
        std::vector<DefBond> bonds;
        std::string_view residue_atom;
        std::string expected;
    };
    // A repeated name is reported where its second use comes first: in N A B A B that is A, in N A
    // B B A it is B. Repeats are found before bonds are read, so the unknown Q in the third case
    // stays unreported. Of the two faulty bonds in the fifth case, the earlier Q-R wins, and its
    // first name is given. The self bond names atom 1, the place of N in the definition; in the
    // structure N is atom 0.
    const Case cases[] = {
        {{{"N", "N"}, {"A"}, {"B"}, {"A"}, {"B"}}, {}, "N", "Peoe(DuplicateAtomName { atom_name: \"A\" })"},
        {{{"N", "N"}, {"A"}, {"B"}, {"B"}, {"A"}}, {}, "N", "Peoe(DuplicateAtomName { atom_name: \"B\" })"},
        {{{"N", "N"}, {"A"}, {"A"}}, {{"N", "Q"}}, "N", "Peoe(DuplicateAtomName { atom_name: \"A\" })"},
        {{{"N", "N"}, {"A"}, {"A"}}, {}, "X", "UnknownAtom { component: \"LIG\", atom: \"X\" }"},
        {{{"N", "N"}, {"A"}}, {{"N", "A"}, {"Q", "R"}, {"A", "S"}}, "N", "Peoe(UnknownBondAtom { atom_name: \"Q\" })"},
        {{{"N", "N"}, {"A"}}, {{"N", "A"}, {"A", "R"}}, "N", "Peoe(UnknownBondAtom { atom_name: \"R\" })"},
        {{{"H1", "H"}, {"N", "N"}}, {{"N", "H1"}, {"N", "N"}}, "N", "Peoe(SelfBond { atom: 1 })"},
        {{{"N", "N"}, {"H1", "H"}, {"H2", "H"}}, {{"N", "H1"}, {"N", "H2"}}, "N", "computed"},
    };
    for (const Case& c : cases) {
        Molecule m;
        m.chain().residue("LIG").atom(c.residue_atom, "N", core::Vec3f{0, 0, 0});
        core::StructureData data = m.finish_data();
        // Without this empty bond list the cases would stop at MissingTopology and not reach the
        // checks of the definition.
        testing::set_bonds(data, {});
        const auto provider =
            testing::provider_of({testing::definition("LIG", ComponentKind::Other, c.atoms, c.bonds)});
        EXPECT_EQ(failure(core::Structure(data), *provider), c.expected) << c.expected;
    }
}

}  // namespace
}  // namespace korvalin::chem::peoe
