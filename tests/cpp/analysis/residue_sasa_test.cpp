/*
 * Checks that a residue's solvent-accessible area is the sum of the per-atom areas of its atoms,
 * and that what is left out is counted. The tests build small molecules, turn them into a
 * core::Structure and pass that to residue_areas with the settings held by an Options object.
 * Options ties together a temporary data directory, a table store over it and a radius policy
 * resolved from that store. Later tests cover the choice of chain and number labels and the
 * reporting of failures.
 */
#include "analysis/area/residue_sasa.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "chem/radii/radius_policy.hpp"
#include "chem/table_fixture.hpp"
#include "interaction_fixture.hpp"
#include "descriptor_fixture.hpp"

namespace korvalin::analysis {
namespace {

using chem::MetalFallback;
using chem::testing::Molecule;
using testing::context_with;
using K = ResidueAreaError::Kind;
using testing::kNaN;

// Options over a private store whose profile names an ionic table with one
// zinc row (charge 2, coordination IV, no spin: the built-in zinc site) of
// the given effective radius.
struct Options {
    // Members are initialised in declaration order and store calls dir.str(), so dir has to stay
    // above it. Destruction runs in reverse, so this reference to the store goes first.
    chem::testing::TempDir dir;
    std::shared_ptr<chem::TableStore> store = chem::TableStore::with_data_dir(dir.str());
    surface::SasaOptions sasa;

    explicit Options(std::string_view hetero = "none", MetalFallback fallback = MetalFallback::Vdw,
                     std::string_view zinc = "0.6") {
        // Member initialisers run ahead of the constructor body, so the store exists before this
        // file does. The profile has to be written before the policy is resolved, because it names
        // the ionic table.
        dir.write("profile.txt", "ionic-radii: test-ionic\n");
        store->insert_table<chem::IonicRadii>(
            "test-ionic", chem::testing::headers("test-ionic") + "Zn 2 IV - " + std::string(zinc) + " 0.74 -\n");
        auto policy = chem::RadiusPolicy::resolve(chem::TableRequest<chem::VdwRadii>::profile(), fallback,
                                                  *chem::HeteroPolicy::parse(hetero), *store);
        EXPECT_TRUE(policy) << policy.error().message();
        sasa.policy = std::move(*policy);
        sasa.method = surface::SasaMethod{surface::SasaMethod::Kind::ShrakeRupley, 240};
    }
};

// A small peptide-like chain: residue 0 with C, N, O and a hydrogen; residue
// 1 with altloc A and B oxygens besides an unlabelled carbon; then two
// waters (not hetero-marked, classed by name).
core::StructureData peptide_with_waters() {
    // Atoms are numbered in the order they are added: 0 to 3 in GLY, 4 to 6 in SER, 7 and 8 for
    // the water oxygens. A test below picks per-atom areas by these numbers, so a new atom in the
    // middle would shift them.
    Molecule m;
    m.chain()
        .residue("GLY")
        .atom("N", "N", core::Vec3f{0, 0, 0})
        .atom("CA", "C", core::Vec3f{1.46f, 0, 0})
        .atom("O", "O", core::Vec3f{2.0f, 1.2f, 0})
        .atom("H", "H", core::Vec3f{-0.5f, 0.8f, 0})
        .residue("SER")
        .atom("CB", "C", core::Vec3f{3.0f, -1.0f, 0})
        .atom("OG", "O", core::Vec3f{4.0f, -1.5f, 0.5f}, "A")
        .atom("OG", "O", core::Vec3f{4.0f, -0.5f, -0.5f}, "B")
        .residue("HOH")
        .atom("O", "O", core::Vec3f{6.0f, 0, 0})
        .residue("HOH")
        .atom("O", "O", core::Vec3f{0, 5.0f, 0});
    return m.finish_data();
}

// Adds in the order the rows are listed. The result is compared exactly with a residue's area, and
// floating-point addition in another order may differ in the last bits, so rows are listed in
// ascending atom order.
double sum(const std::vector<double>& values, std::initializer_list<std::uint32_t> rows) {
    double total = 0;
    for (const std::uint32_t r : rows) total += values[r];
    return total;
}

TEST(ResidueAreas, EveryAtomTheStructureHoldsCountsAsThePerAtomAreasCountIt) {
    // The hydrogen and both conformers are measured: the analysed structure
    // holds the atoms its policy keeps, and a residue's area is the sum of
    // the per-atom areas of its atoms.
    const Options options;
    const core::Structure structure(peptide_with_waters());
    auto areas = residue_areas(structure, options.sasa, context_with(1));
    ASSERT_TRUE(areas) << areas.error().message();
    EXPECT_EQ(areas->excluded_hetero_residues, 2u) << "the two waters";
    // The water oxygens do not show up here: residues left out by the hetero policy have their own
    // counter, while this one rises for an included atom that has no usable radius.
    EXPECT_EQ(areas->skipped_atoms, 0u);
    EXPECT_EQ(areas->missing_radius, 0u);
    ASSERT_EQ(areas->residues.size(), 2u);
    EXPECT_EQ(areas->residues[0].name, "GLY");
    EXPECT_EQ(areas->residues[0].atoms, 4u);
    EXPECT_EQ(areas->residues[1].name, "SER");
    EXPECT_EQ(areas->residues[1].atoms, 3u);
    EXPECT_EQ(areas->radius_policy, options.sasa.applied_policy());

    // The per-atom computation the sasa analysis makes: the same radii (NaN
    // for the waters the options leave out), the same areas.
    const std::vector<float> radii = chem::policy_radii(structure, options.sasa.policy);
    const auto direct = surface::measure_atoms(structure.positions(), radii, options.sasa, context_with(1));
    ASSERT_TRUE(direct);
    // An atom without a radius keeps its row and gets NaN as its area, so the rows of the other
    // atoms still match the structure.
    EXPECT_TRUE(std::isnan((*direct)[7]) && std::isnan((*direct)[8]));
    EXPECT_EQ(areas->residues[0].area, sum(*direct, {0, 1, 2, 3}));
    EXPECT_EQ(areas->residues[1].area, sum(*direct, {4, 5, 6}));
    EXPECT_GT((*direct)[3], 0.0) << "the hydrogen has an area of its own";

    // With waters included they are listed and shield their neighbours.
    const Options with_waters("waters");
    auto wet = residue_areas(structure, with_waters.sasa, context_with(1));
    ASSERT_TRUE(wet);
    EXPECT_EQ(wet->excluded_hetero_residues, 0u);
    ASSERT_EQ(wet->residues.size(), 4u);
    EXPECT_EQ(wet->residues[2].atoms, 1u);
    // Only the options differ between the two runs. The first water, at x = 6, lies about 2.55 and
    // 2.12 from the two OG positions, close enough for the spheres to overlap and take area from
    // SER.
    EXPECT_LT(wet->residues[1].area, areas->residues[1].area);
}

// The carbon keeps the structure measurable. Platinum alone is refused with NoMeasurableAtoms in
// the last test, but next to a measured atom it only yields a residue with zero atoms and zero
// area.
TEST(ResidueAreas, ResidueWhoseOnlyAtomHasNoRadiusIsListedEmpty) {
    Molecule m;
    m.chain()
        .residue("GLY")
        .atom("CA", "C", core::Vec3f{0, 0, 0})
        .residue("PT")  // no van der Waals radius, no metal site
        .atom("PT", "Pt", core::Vec3f{8, 0, 0});
    const Options options;
    auto areas = residue_areas(core::Structure(m.finish_data()), options.sasa, context_with(1));
    ASSERT_TRUE(areas) << areas.error().message();
    ASSERT_EQ(areas->residues.size(), 2u);
    EXPECT_EQ(areas->residues[1].atoms, 0u);
    EXPECT_EQ(areas->residues[1].area, 0.0);
    EXPECT_EQ(areas->skipped_atoms, 1u);
    EXPECT_EQ(areas->missing_radius, 1u);
}

TEST(ResidueAreas, MetalWithAZeroOrNegativeIonicRadiusCountsAsMissing) {
    for (const std::string_view zinc : {"0", "-1", "0.0"}) {
        Molecule m;
        m.chain()
            .residue("CYS")
            .atom("SG", "S", core::Vec3f{0, 0, 0})
            .residue("ZN")
            .atom("ZN", "Zn", core::Vec3f{2.3f, 0, 0});
        const Options options("none", MetalFallback::Ionic, zinc);
        // Confirms that the policy really hands out the zero or negative radius. Without this, the
        // missing count below could come from a table row that was never read, not from
        // residue_areas turning the value down.
        ASSERT_EQ(options.sasa.policy.radius(*core::Element::from_symbol("Zn")), std::stof(std::string(zinc)));
        auto areas = residue_areas(core::Structure(m.finish_data()), options.sasa, context_with(1));
        ASSERT_TRUE(areas) << areas.error().message();
        EXPECT_EQ(areas->skipped_atoms, 1u) << zinc;
        EXPECT_EQ(areas->missing_radius, 1u) << zinc;
        ASSERT_EQ(areas->residues.size(), 2u);
        EXPECT_EQ(areas->residues[1].atoms, 0u);
        EXPECT_TRUE(std::isfinite(areas->residues[1].area));
        EXPECT_TRUE(std::isfinite(areas->residues[0].area));
    }
}

TEST(ResidueAreas, ChainAndNumberFallBackFromAuthorToLabelToNothing) {
    core::StructureData data = peptide_with_waters();
    data.topology.residues.number.mut() = {5, 6, 7, 8};
    core::StructureData authored = data;
    // The label is interned in the symbol table of the same copy whose chain will refer to it, not
    // in that of data.
    authored.topology.chains.auth_label.mut() = {*authored.symbols.intern("Z")};
    // The second residue has no author number, so it reports its label number 6 while the first
    // reports 105. In bare the first residue has neither number and reports 0. The waters need
    // entries too, as the column holds one value per residue.
    authored.topology.residues.auth_number.mut() = {105, core::NO_SEQUENCE_NUMBER, 107, 108};
    core::StructureData bare = data;
    bare.topology.residues.number.mut() = {core::NO_SEQUENCE_NUMBER, 6, 7, 8};

    const Options options;
    struct Case {
        core::StructureData data;
        std::string chain;
        std::int32_t first, second;
    };
    const Case cases[] = {{data, "A", 5, 6}, {authored, "Z", 105, 6}, {bare, "A", 0, 6}};
    for (const Case& c : cases) {
        auto areas = residue_areas(core::Structure(c.data), options.sasa, context_with(1));
        ASSERT_TRUE(areas);
        ASSERT_EQ(areas->residues.size(), 2u);
        EXPECT_EQ(areas->residues[0].chain, c.chain);
        EXPECT_EQ(areas->residues[1].chain, c.chain);
        EXPECT_EQ(areas->residues[0].number, c.first);
        EXPECT_EQ(areas->residues[1].number, c.second);
    }
}

TEST(ResidueAreas, NothingMeasurableAndSurfaceFailures) {
    Molecule waters;
    waters.chain()
        .residue("HOH")
        .atom("O", "O", core::Vec3f{0, 0, 0})
        .residue("WAT")
        .atom("O", "O", core::Vec3f{5, 0, 0});
    Molecule platinum;
    platinum.chain().residue("PT").atom("PT", "Pt", core::Vec3f{0, 0, 0});
    const Options options;
    // The two molecules get to the same error by different routes: the waters are excluded by the
    // hetero policy, while platinum is included but has no radius.
    for (Molecule* m : {&waters, &platinum}) {
        auto refused = residue_areas(core::Structure(m->finish_data()), options.sasa, context_with(1));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, K::NoMeasurableAtoms);
    }
    EXPECT_FALSE(residue_areas(core::Structure(), options.sasa, context_with(1))) << "no residue at all";

    const ResidueAreaError none{K::NoMeasurableAtoms};
    EXPECT_EQ(none.message(), "the structure has no included atom with a van der Waals radius to measure");
    EXPECT_EQ(none.to_diagnostic().code, core::Code::error(5103));
    EXPECT_EQ(none.to_diagnostic().message(), none.message());

    Options bad_probe;
    bad_probe.sasa.probe = -1.0f;
    auto failed = residue_areas(core::Structure(peptide_with_waters()), bad_probe.sasa, context_with(1));
    ASSERT_FALSE(failed);
    // A failure of the surface computation is wrapped: the original error stays in the surface
    // field, its message gets a prefix, and the diagnostic keeps the code of the inner error
    // instead of taking 5103.
    EXPECT_EQ(failed.error().kind, K::Surface);
    EXPECT_EQ(failed.error().surface, surface::SasaError::invalid_probe());
    EXPECT_EQ(failed.error().message(),
              "the surface could not be computed: " + surface::SasaError::invalid_probe().message());
    EXPECT_EQ(failed.error().to_diagnostic().code, surface::SasaError::invalid_probe().to_diagnostic().code);
}

}  // namespace
}  // namespace korvalin::analysis
