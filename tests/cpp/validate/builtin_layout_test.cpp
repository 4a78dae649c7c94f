// The residue layout of the built-in scorings, torsions of named atoms, the
// table requests and the scoring error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "chem/radii/element_radii.hpp"
#include "core/coords/coordinate_block.hpp"
#include "validate/builtin/layout.hpp"
#include "validate_fixture.hpp"

namespace korvalin::validate::builtin {
namespace {

using validate::testing::Molecule;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Residue 0 (chain A) holds C at the origin; residue 1 (chain A) holds N at
// `gap` along x, O3' at (10, 0, 0); residue 2 (chain A) holds P at `p` from
// that O3'; residue 3 (chain B) holds N at (gap + 1, 0, 0) right next to
// residue 2; residue 4 belongs to no chain.
core::Structure chained(float gap, float p) {
    Molecule m;
    m.chain();
    m.residue("GLY").atom("C", "C", core::Vec3f{0, 0, 0});
    m.residue("GLY").atom("N", "N", core::Vec3f{gap, 0, 0}).atom("O3'", "O", core::Vec3f{10, 0, 0});
    m.residue("A").atom("P", "P", core::Vec3f{10 + p, 0, 0}).atom("C", "C", core::Vec3f{gap, 1, 0});
    m.chain();
    m.residue("GLY").atom("N", "N", core::Vec3f{gap, 1.5f, 0});
    m.end_chain();
    m.residue("HID").atom("N", "N", core::Vec3f{0, 0, 0});
    return m.finish();
}

TEST(Layout, ChainsAndParentNames) {
    const Layout layout(chained(1.33f, 1.6f));
    ASSERT_EQ(layout.residue_count(), 5u);
    EXPECT_EQ(layout.chain(0), 0u);
    EXPECT_EQ(layout.chain(2), 0u);
    EXPECT_EQ(layout.chain(3), 1u);
    // No chain covers residue 4: no chain, no name, so not an amino acid.
    EXPECT_EQ(layout.chain(4), kNoChain);
    EXPECT_EQ(layout.name(4), "");
    EXPECT_FALSE(layout.is_amino_acid(4));
    EXPECT_EQ(layout.chain(5), kNoChain);
    EXPECT_EQ(layout.name(5), "");
    EXPECT_EQ(layout.positions().size(), 7u);
}

// Residue names repeat; each one maps to its own parent wherever it recurs,
// whether the name is a common one or one interned by this structure.
TEST(Layout, RepeatedNamesKeepTheirParents) {
    Molecule m;
    m.chain();
    const std::array<std::string_view, 8> names{"HSE", "XQZ", "GLY", "CYM", "XQZ", "HSE", "GLY", "CYM"};
    const std::array<std::string_view, 8> parents{"HIS", "XQZ", "GLY", "CYS", "XQZ", "HIS", "GLY", "CYS"};
    for (const std::string_view name : names) m.residue(name).atom("CA", "C", core::Vec3f{0, 0, 0});
    const Layout layout(m.finish());
    ASSERT_EQ(layout.residue_count(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(layout.name(i), parents[i]) << i;
}

TEST(Layout, AminoAcidsAndNucleotides) {
    Molecule m;
    m.chain();
    const std::array<std::string_view, 7> names{"HID", "MSE", "CYX", "ALA", "A", "DG", "ALA"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        m.residue(names[i]);
        if (i == 4 || i == 6) {
            // Residue 6 carries a full sugar but keeps its amino-acid name.
            for (const char* atom : {"C1'", "C3'", "C4'", "O4'"}) m.atom(atom, "C", core::Vec3f{1, 2, 3});
        } else if (i == 5) {
            // No position for O4'.
            for (const char* atom : {"C1'", "C3'", "C4'"}) m.atom(atom, "C", core::Vec3f{1, 2, 3});
            m.atom("O4'", "O", std::nullopt);
        } else {
            m.atom("CA", "C", core::Vec3f{0, 0, 0});
        }
    }
    const Layout layout(m.finish());
    EXPECT_EQ(layout.name(0), "HIS");
    EXPECT_TRUE(layout.is_amino_acid(0));
    EXPECT_EQ(layout.name(1), "MSE");
    EXPECT_FALSE(layout.is_amino_acid(1));
    EXPECT_EQ(layout.name(2), "CYS");
    EXPECT_TRUE(layout.is_amino_acid(3));
    EXPECT_TRUE(layout.is_nucleotide(4));
    EXPECT_FALSE(layout.is_amino_acid(4));
    // An absent position is stored as NaN and still counts as a position.
    EXPECT_TRUE(layout.is_nucleotide(5));
    EXPECT_FALSE(layout.is_nucleotide(6));
    EXPECT_FALSE(layout.is_nucleotide(0));
    EXPECT_FALSE(layout.is_nucleotide(7));
}

struct LinkCase {
    const char* what;
    float gap;  // C(0) to N(1)
    float p;    // O3'(1) to P(2)
    std::size_t residue;
    const char* a;
    const char* b;
    float max;
    bool linked;
};

class LayoutLinked : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LayoutLinked, Case) {
    const LinkCase& c = GetParam();
    const Layout layout(chained(c.gap, c.p));
    EXPECT_EQ(layout.linked(c.residue, c.a, c.b, c.max), c.linked) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutLinked,
    ::testing::Values(LinkCase{"peptide at exactly 2.0", 2.0f, 1.6f, 1, "C", "N", 2.0f, true},
                      LinkCase{"peptide at 2.0001", 2.0001f, 1.6f, 1, "C", "N", 2.0f, false},
                      LinkCase{"phosphodiester at 2.2", 1.33f, 2.2f, 2, "O3'", "P", 2.2f, true},
                      LinkCase{"phosphodiester at 2.3", 1.33f, 2.3f, 2, "O3'", "P", 2.2f, false},
                      LinkCase{"phosphodiester to a NaN P", 1.33f, kNaN, 2, "O3'", "P", 2.2f, false},
                      LinkCase{"residue 0", 1.33f, 1.6f, 0, "C", "N", 100.0f, false},
                      LinkCase{"across chains, 0.5 apart", 1.33f, 1.6f, 3, "C", "N", 2.0f, false},
                      LinkCase{"from a chain to no chain", 1.33f, 1.6f, 4, "N", "N", 100.0f, false},
                      LinkCase{"missing atom", 1.33f, 1.6f, 1, "CA", "N", 100.0f, false},
                      LinkCase{"beyond the residues", 1.33f, 1.6f, 5, "N", "N", 100.0f, false}));

TEST(Layout, SeveralAtomsInOnePass) {
    Molecule m;
    m.chain();
    m.residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0}).atom("CA", "C", core::Vec3f{1, 0, 0});
    m.atom("CA", "C", core::Vec3f{2, 0, 0}).atom("CB", "C", core::Vec3f{3, 0, 0});
    m.residue("GLY").atom("N", "N", core::Vec3f{4, 0, 0});
    const Layout layout(m.finish());
    EXPECT_EQ(layout.symbol("QQ"), core::NO_SYMBOL);
    // A name asked twice is found twice, the first atom of a name wins, and a
    // name no atom carries is not found.
    const std::array<core::SymbolId, 5> symbols{layout.symbol("CA"), layout.symbol("N"), layout.symbol("CA"),
                                                layout.symbol("QQ"), layout.symbol("CB")};
    std::array<std::uint32_t, 5> rows{};
    layout.atoms(0, symbols, rows);
    EXPECT_EQ(rows, (std::array<std::uint32_t, 5>{1, 0, 1, kNoAtom, 3}));
    EXPECT_EQ(layout.atom(0, "CA"), 1u);
    layout.atoms(1, symbols, rows);
    EXPECT_EQ(rows, (std::array<std::uint32_t, 5>{kNoAtom, 4, kNoAtom, kNoAtom, kNoAtom}));
    layout.atoms(2, symbols, rows);
    EXPECT_EQ(rows, (std::array<std::uint32_t, 5>{kNoAtom, kNoAtom, kNoAtom, kNoAtom, kNoAtom}));
}

TEST(Layout, WithoutPositionsNothingIsMeasured) {
    Molecule m;
    m.chain();
    m.residue("GLY").atom("C", "C", core::Vec3f{0, 0, 0});
    m.residue("U");
    for (const char* atom : {"N", "C1'", "C3'", "C4'", "O4'"}) m.atom(atom, "C", core::Vec3f{1.3f, 0, 0});
    core::StructureData data = m.finish_data();
    data.coordinates = core::CoordinateStore::shared(core::CoordinateBlock());
    const Layout layout{core::Structure(std::move(data))};
    EXPECT_TRUE(layout.positions().empty());
    EXPECT_EQ(layout.name(1), "U");
    EXPECT_FALSE(layout.linked(1, "C", "N", 2.0f));
    EXPECT_FALSE(layout.is_nucleotide(1));
    EXPECT_FALSE(layout.atom(0, "C"));
    std::array<std::uint32_t, 1> row{};
    layout.atoms(0, std::array<core::SymbolId, 1>{layout.symbol("C")}, row);
    EXPECT_EQ(row[0], kNoAtom);
    EXPECT_FALSE(torsion(layout, {{{0, "C"}, {1, "N"}, {1, "C1'"}, {1, "C3'"}}}));
}

// Atoms A, B, C, D of one residue: B at the origin, C on x, A on y and D in
// the yz plane turned by `degrees` about x; also E on the line through B and
// C.
core::Structure four(double degrees) {
    const double r = degrees * M_PI / 180.0;
    Molecule m;
    m.chain().residue("ALA");
    m.atom("A", "C", core::Vec3f{0, 1, 0}).atom("B", "C", core::Vec3f{0, 0, 0}).atom("C", "C", core::Vec3f{1.5f, 0, 0});
    m.atom("D", "C", core::Vec3f{1.5f, static_cast<float>(std::cos(r)), static_cast<float>(std::sin(r))});
    m.atom("E", "C", core::Vec3f{3, 0, 0});
    m.residue("ALA").atom("N", "N", std::nullopt);
    return m.finish();
}

TEST(Torsion, DegreesAndUndefined) {
    for (const double degrees : {60.0, -90.0, 180.0, 0.0}) {
        const Layout layout(four(degrees));
        const auto t = torsion(layout, {{{0, "A"}, {0, "B"}, {0, "C"}, {0, "D"}}});
        ASSERT_TRUE(t) << degrees;
        EXPECT_NEAR(std::abs(*t), std::abs(degrees), 1e-5) << degrees;
        // D turned anticlockwise about B to C (seen from B) is a positive
        // torsion; reversing the atoms keeps the angle.
        if (degrees != 180.0) {
            EXPECT_NEAR(*t, degrees, 1e-5) << degrees;
        }
        const auto back = torsion(layout, {{{0, "D"}, {0, "C"}, {0, "B"}, {0, "A"}}});
        EXPECT_NEAR(*back, *t, 1e-5);
    }
    const Layout layout(four(60));
    // Missing atom, missing residue, an index that wrapped below 0.
    EXPECT_FALSE(torsion(layout, {{{0, "A"}, {0, "B"}, {0, "C"}, {0, "X"}}}));
    EXPECT_FALSE(torsion(layout, {{{0, "A"}, {0, "B"}, {0, "C"}, {2, "D"}}}));
    EXPECT_FALSE(torsion(layout, {{{std::size_t{0} - 1, "A"}, {0, "B"}, {0, "C"}, {0, "D"}}}));
    // A fourth atom on the axis leaves no plane.
    EXPECT_FALSE(torsion(layout, {{{0, "A"}, {0, "B"}, {0, "C"}, {0, "E"}}}));
    // An atom without a position reads NaN.
    const auto nan = torsion(layout, {{{0, "A"}, {0, "B"}, {0, "C"}, {1, "N"}}});
    EXPECT_TRUE(!nan || std::isnan(*nan));
}

TEST(ScoreWindows, WindowsInOrderAndPanicked) {
    for (const std::size_t workers : {1u, 4u}) {
        const auto context = validate::testing::context_with(workers);
        const auto ranges = score_windows(600, context, [](std::size_t first, std::size_t end) {
            return std::pair<std::size_t, std::size_t>(first, end);
        });
        ASSERT_TRUE(ranges);
        EXPECT_EQ(*ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 256}, {256, 512}, {512, 600}}));
        EXPECT_TRUE(score_windows(0, context, [](std::size_t, std::size_t) { return 0; })->empty());
        const auto failed = score_windows(600, context, [](std::size_t first, std::size_t) {
            if (first == 256) throw std::runtime_error("bug");
            return 0;
        });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), BuiltinError::panicked());
    }
}

TEST(BuiltinError, Diagnostics) {
    const BuiltinError panicked = BuiltinError::panicked();
    EXPECT_EQ(panicked.to_diagnostic().to_string(), "error[KORVALIN-E9001]: a worker thread panicked");
    EXPECT_EQ(panicked.to_diagnostic().severity, core::Severity::Breaking);
    const BuiltinError spatial = BuiltinError::spatial();
    EXPECT_EQ(spatial.message(), "clash search failed: spatial search error");
    EXPECT_EQ(spatial.to_diagnostic().to_string(), "error[KORVALIN-E5101]: clash search failed: spatial search error");
    EXPECT_EQ(spatial.to_diagnostic().severity, core::Severity::Invalidating);
    EXPECT_TRUE(spatial.to_diagnostic().context.empty());

    const chem::TableError missing{chem::TableError::NoTable{"no entry", "geometry", "--geometry-table"}};
    const BuiltinError table = BuiltinError::table(missing);
    EXPECT_EQ(table.code(), missing.code());
    EXPECT_EQ(table.message(), missing.message());
    EXPECT_EQ(table.to_diagnostic().to_string(), missing.to_diagnostic().to_string());
}

TEST(ReferenceRequest, ProfileTextAndSupplied) {
    const validate::testing::ClashStore radii;
    const auto named = ReferenceRequest::text("test").resolve<chem::VdwRadii>(*radii.store, "--radii");
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_EQ((*named)->identity.name, "test");
    // A name no table has: the error names the option.
    const auto none = ReferenceRequest::text("absent").resolve<chem::VdwRadii>(*radii.store, "--radii");
    ASSERT_FALSE(none);
    ASSERT_NE(none.error().as<chem::TableError::NoTable>(), nullptr);
    EXPECT_EQ(none.error().as<chem::TableError::NoTable>()->option, "--radii");
    // A supplied table is used without a lookup, and only as its own kind.
    const ReferenceRequest supplied = ReferenceRequest::supplied<chem::VdwRadii>(*named);
    const auto again = supplied.resolve<chem::VdwRadii>(*radii.store, "--radii");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), named->get());
    EXPECT_FALSE(supplied.resolve<chem::CovalentRadii>(*radii.store, "--covalent"));
}

}  // namespace
}  // namespace korvalin::validate::builtin
