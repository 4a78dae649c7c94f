/*
 * Checks the lists that hold one radius or one mass per atom of a structure, and the table of
 * atomic weights. Molecules are built atom by atom, so entry i of a list can be compared with the
 * i-th atom added. An atom whose element has no value keeps its place and gets NaN, which is
 * tested with isnan because NaN compares unequal even to itself.
 */
#include "chem/radii/atom_vectors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "chem/radii/atomic_weights.hpp"
#include "chem/tables/table_store.hpp"
#include "structure_fixture.hpp"
#include "table_fixture.hpp"

namespace korvalin::chem {
namespace {

using testing::Molecule;

// The directory object ends with this call, while the table stays usable through the returned
// handle.
SharedTable<VdwRadii> bondi() {
    const testing::TempDir dir;
    auto selected = TableStore::with_data_dir(dir.str())->select<VdwRadii>("bondi", kVdwRadiiOption);
    EXPECT_TRUE(selected) << selected.error().message();
    return selected->table;
}

TEST(AtomVectors, AStructureWithoutAtomsGivesEmptyLists) {
    const core::Structure empty;
    EXPECT_TRUE(atom_radii(empty, bondi()->table).empty());
    EXPECT_TRUE(atom_masses(empty).empty());
}

TEST(AtomVectors, OneValuePerAtomFromItsElementAndNaNWithoutOne) {
    Molecule m;
    m.chain().residue("LIG");
    for (std::string_view element : {"Se", "Fe", "C", "H", "Og", "", "D"}) m.atom("X", element, std::nullopt);
    const core::Structure s = m.finish();

    const std::vector<float> radii = atom_radii(s, bondi()->table);
    ASSERT_EQ(radii.size(), 7u);
    EXPECT_EQ(radii[0], 1.9f);
    EXPECT_TRUE(std::isnan(radii[1])) << "bondi lists no iron";
    EXPECT_EQ(radii[2], 1.7f);
    EXPECT_EQ(radii[3], 1.2f);
    EXPECT_TRUE(std::isnan(radii[4]));
    EXPECT_TRUE(std::isnan(radii[5])) << "no element";
    EXPECT_EQ(radii[6], 1.2f) << "deuterium is hydrogen";

    const std::vector<double> masses = atom_masses(s);
    ASSERT_EQ(masses.size(), 7u);
    EXPECT_EQ(masses[0], 78.971);
    EXPECT_EQ(masses[1], 55.845);
    EXPECT_EQ(masses[2], 12.011);
    EXPECT_EQ(masses[3], 1.008);
    EXPECT_EQ(masses[4], 294.0);
    EXPECT_TRUE(std::isnan(masses[5]));
    EXPECT_EQ(masses[6], 1.008);
}

TEST(AtomVectors, ValuesFollowAtomsAcrossChunks) {
    // More than one chunk: a chunk closes at the first residue change after
    // 4096 rows.
    Molecule m;
    // 3000 residues of 2 atoms make 6000 rows, which passes the 4096 mark, so the list has to run
    // on into a further chunk.
    m.chain();
    for (int r = 0; r < 3000; ++r) m.residue("GLY").atom("CA", "C", std::nullopt).atom("O", "O", std::nullopt);
    const core::Structure s = m.finish();
    ASSERT_GT(s->chunks.size(), 1u);
    const std::vector<double> masses = atom_masses(s);
    ASSERT_EQ(masses.size(), 6000u);
    // CA is added before O, so even rows are carbon and odd rows oxygen, also past a chunk border.
    // ASSERT ends the loop at the first wrong row.
    for (std::size_t i = 0; i < masses.size(); ++i) ASSERT_EQ(masses[i], i % 2 == 0 ? 12.011 : 15.999) << i;
}

TEST(AtomicWeights, OneWeightPerElementInAtomicNumberOrder) {
    const auto weights = atomic_weights();
    ASSERT_EQ(weights.size(), 118u);
    // There is no row for number 0, so element z sits at z - 1: carbon, number 6, is weights[5].
    for (std::size_t z = 1; z <= weights.size(); ++z) {
        const core::Element element(static_cast<std::uint8_t>(z));
        EXPECT_EQ(weights[z - 1].symbol, element.symbol()) << z;
        EXPECT_GT(weights[z - 1].weight, 0.0) << z;
        EXPECT_EQ(atomic_weight(element), weights[z - 1].weight);
    }
    // The unknown element and number 119, one past the last row, give an empty optional.
    EXPECT_EQ(atomic_weight(core::Element::unknown()), std::nullopt);
    EXPECT_EQ(atomic_weight(core::Element(119)), std::nullopt);
    EXPECT_EQ(atomic_weight(*core::Element::from_symbol("Tc")), 98.0);
    EXPECT_EQ(atomic_weight(*core::Element::from_symbol("Cs")), 132.90545196);
}

}  // namespace
}  // namespace korvalin::chem
