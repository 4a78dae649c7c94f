#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure_data.hpp"
#include "test_paths.hpp"
#include "xtal/reflection/binning.hpp"
#include "xtal/space_group/catalogue.hpp"
#include "xtal/structure_factor/form_factor.hpp"
#include "xtal/structure_factor/structure_factor.hpp"

namespace korvalin::xtal {
namespace {

std::vector<SymmetryOperation> operations_of(std::uint16_t number) {
    auto settings = space_group::space_group_settings(number);
    EXPECT_TRUE(settings);
    return settings ? settings->front()->operations : std::vector<SymmetryOperation>{};
}

CellTransform cell_of(double a, double b, double c, double alpha = 90, double beta = 90, double gamma = 90) {
    return *CellTransform::make(core::UnitCell{a, b, c, alpha, beta, gamma});
}

ScatteringSite site(std::uint8_t z, std::array<double, 3> fractional, double b = 0.0, double occupancy = 1.0) {
    return ScatteringSite{b, fractional, occupancy, z};
}

double sum_of_a_and_c(std::uint8_t z) {
    const FormFactor& f = *form_factor(z);
    return f[0] + f[1] + f[2] + f[3] + f[8];
}

TEST(FormFactors, TableRows) {
    EXPECT_EQ(*form_factor(6), (FormFactor{2.31, 1.02, 1.5886, 0.865, 20.8439, 10.2075, 0.5687, 51.6512, 0.2156}));
    EXPECT_EQ(form_factor(0), nullptr);
    EXPECT_EQ(form_factor(99), nullptr);
    ASSERT_NE(form_factor(98), nullptr);
    for (std::uint8_t z = 1; z <= 98; ++z) EXPECT_NEAR(sum_of_a_and_c(z), z, 0.06) << int(z);
}

TEST(StructureFactors, DirectSums) {
    const auto p1 = operations_of(1);
    const auto p_1 = operations_of(2);
    const CellTransform cell = cell_of(10, 12, 14, 80, 95, 100);
    const StructureFactorCalculator in_p1(p1, cell), in_p_1(p_1, cell);

    // F(000) in P 1: the occupancy-weighted sum of a1 + ... + a4 + c.
    const std::vector<ScatteringSite> sites = {site(6, {0.1, 0.2, 0.3}, 12.0, 0.5), site(8, {0.7, 0.1, 0.9}, 30.0)};
    auto f000 = in_p1.calculate(sites, {0, 0, 0});
    ASSERT_TRUE(f000);
    EXPECT_NEAR(f000->real(), 0.5 * sum_of_a_and_c(6) + sum_of_a_and_c(8), 1e-12);
    EXPECT_EQ(f000->imag(), 0.0);

    // One carbon at the origin, B = 0: its form factor, real, at every row.
    const std::vector<ScatteringSite> carbon = {site(6, {0, 0, 0})};
    for (Hkl h : {Hkl{1, 0, 0}, Hkl{2, -3, 1}, Hkl{-4, 5, 6}}) {
        auto f = in_p1.calculate(carbon, h);
        ASSERT_TRUE(f);
        const double d2 = dstar_squared(cell, h);
        EXPECT_NEAR(f->real(), form_factor_at(*form_factor(6), d2 / 4), 1e-12);
        EXPECT_EQ(f->imag(), 0.0);
        // In P -1 the origin is a special position, and every operation
        // counts: the atom a file writes there has half occupancy.
        EXPECT_NEAR(in_p_1.calculate(carbon, h)->real(), 2 * f->real(), 1e-12);
        const std::vector<ScatteringSite> half_carbon = {site(6, {0, 0, 0}, 0.0, 0.5)};
        EXPECT_NEAR(in_p_1.calculate(half_carbon, h)->real(), f->real(), 1e-12);
        // A general position has two images: x and -x give 2 f cos(2 pi h.x).
        const std::vector<ScatteringSite> general = {site(6, {0.1, 0.2, 0.3})};
        const double phase = 6.283185307179586 * (0.1 * h[0] + 0.2 * h[1] + 0.3 * h[2]);
        auto two = in_p_1.calculate(general, h);
        EXPECT_NEAR(two->real(), 2 * f->real() * std::cos(phase), 1e-9);
        EXPECT_NEAR(two->imag(), 0.0, 1e-12);
    }
    // An image that differs by a lattice translation is the same position,
    // counted like any other.
    const std::vector<ScatteringSite> half = {site(6, {0.5, 0.0, 0.5}, 0.0, 0.5)};
    EXPECT_NEAR(in_p_1.calculate(half, {1, 0, 0})->real(),
                -form_factor_at(*form_factor(6), dstar_squared(cell, {1, 0, 0}) / 4), 1e-12);

    // Failures and empty inputs.
    const std::vector<ScatteringSite> unknown = {site(6, {0, 0, 0}), site(0, {0, 0, 0}), site(99, {0, 0, 0})};
    auto failed = in_p1.calculate_many(unknown, std::vector<Hkl>{{1, 0, 0}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().atomic_number, 0);
    const auto d = factor_diagnostic(failed.error());
    EXPECT_EQ(d.code, core::Code::error(6016));
    EXPECT_EQ(d.context_value("structure_factor"), "no X-ray form factor is tabulated for atomic number 0");
    EXPECT_TRUE(in_p1.calculate_many(unknown, {})->empty());

    // A phase of 2^24 turns or more is refused, naming the first such row;
    // just below, and for an atom the row does not turn, it is computed.
    const std::vector<ScatteringSite> quarter = {site(6, {0.25, 0.0, 0.0})};
    EXPECT_TRUE(std::isfinite(in_p1.calculate(quarter, {(1 << 26) - 1, 0, 0})->real()));
    EXPECT_TRUE(in_p1.calculate(quarter, {0, 1 << 30, 0}).has_value());
    const auto far = in_p1.calculate_many(quarter, std::vector<Hkl>{{1, 0, 0}, {1 << 26, 0, 0}, {1 << 30, 0, 0}});
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error(), (FactorError{0, Hkl{1 << 26, 0, 0}}));
    const auto phase = factor_diagnostic(far.error());
    EXPECT_EQ(phase.code, core::Code::error(5101));
    EXPECT_EQ(phase.message(), "the phase of reflection (67108864, 0, 0) cannot be computed in double precision");
    EXPECT_EQ(phase.context_value("hkl"), "67108864 0 0");
    auto none = in_p1.calculate_many({}, std::vector<Hkl>{{1, 2, 3}, {0, 0, 0}});
    EXPECT_EQ(*none, (std::vector<StructureFactor>{0.0, 0.0}));
}

// A P 1 2 1 model with a water oxygen and a nitrogen (anisotropic) on
// two-fold axes at half occupancy, as files write them, and a carbon on a
// general position, gives the structure factors of the same cell content
// written out in P 1: every image listed, the two halves of an atom on an
// axis falling on one another. F(000) is the cell's electron count.
TEST(StructureFactors, SpecialPositionsCountEveryOperation) {
    auto settings = space_group::space_group_settings(3);
    ASSERT_TRUE(settings);
    const space_group::SpaceGroupSetting& p121 = *settings->front();
    ASSERT_EQ(p121.hermann_mauguin_full, "P 1 2 1");
    const CellTransform cell = cell_of(10, 12, 14, 90, 105, 90);
    const AnisotropicU u = {0.20, 0.30, 0.25, 0.0, 0.05, 0.0};  // allowed on an axis along b
    const std::vector<ScatteringSite> unique = {
        site(8, {0.0, 0.3, 0.0}, 15.0, 0.5),
        ScatteringSite{u, {0.5, 0.7, 0.5}, 0.5, 7},
        site(6, {0.1, 0.2, 0.3}, 12.0),
    };
    // The two-fold along b (Cartesian y here) takes x, z to -x, -z and U to
    // R U R^T, which keeps U13 and negates U12 and U23.
    std::vector<ScatteringSite> cell_content;
    for (const ScatteringSite& s : unique) {
        cell_content.push_back(s);
        ScatteringSite image = s;
        image.fractional = {-s.fractional[0], s.fractional[1], -s.fractional[2]};
        if (auto* v = std::get_if<AnisotropicU>(&image.displacement)) {
            (*v)[3] = -(*v)[3];
            (*v)[5] = -(*v)[5];
        }
        cell_content.push_back(image);
    }
    const auto p1 = operations_of(1);
    const StructureFactorCalculator in_p121(p121.operations, cell), in_p1(p1, cell);
    const std::vector<Hkl> rows = {{0, 0, 0}, {1, 0, 0}, {0, 3, 0}, {1, 2, 3}, {-2, 1, 4}, {3, -1, -2}};
    auto ours = in_p121.calculate_many(unique, rows);
    auto expanded = in_p1.calculate_many(cell_content, rows);
    ASSERT_TRUE(ours && expanded);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(std::abs((*ours)[i] - (*expanded)[i]), 0.0, 1e-9 * std::abs((*expanded)[i]) + 1e-12) << i;
    }
    const double electrons = 2 * (0.5 * sum_of_a_and_c(8) + 0.5 * sum_of_a_and_c(7) + sum_of_a_and_c(6));
    EXPECT_NEAR((*ours)[0].real(), electrons, 1e-9);
    EXPECT_EQ((*ours)[0].imag(), 0.0);
}

// ---------------------------------------------------------------------------
// From a structure

core::Structure read_cif(const std::string& text) {
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;  // keeps atoms without a position
    auto read =
        cif::reader::read(std::string_view(text), options, core::ExecutionContext::builder().workers(1).finish());
    EXPECT_TRUE(read.has_value());
    return read ? read->structure : core::Structure();
}

core::Structure with_symmetry(core::Structure structure, std::uint16_t number) {
    auto settings = space_group::space_group_settings(number);
    return structure.with_extension(settings->front()->symmetry_set());
}

std::string atoms_cif(const std::string& cell, const std::vector<std::string>& rows) {
    std::string text = "data_t\n" + cell +
                       "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
                       "_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n"
                       "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.occupancy\n"
                       "_atom_site.B_iso_or_equiv\n_atom_site.pdbx_PDB_model_num\n";
    for (const auto& row : rows) text += row + "\n";
    return text;
}

const std::string kCell =
    "_cell.length_a 10\n_cell.length_b 11\n_cell.length_c 12\n_cell.angle_alpha 90\n"
    "_cell.angle_beta 90\n_cell.angle_gamma 90\n";

TEST(StructureFactors, FromAStructure) {
    const std::string carbon = "HETATM 1 C C LIG A 1 1.0 2.0 3.0 1.0 10.0 1";
    const auto p1 = with_symmetry(read_cif(atoms_cif(kCell, {carbon})), 1);
    const std::vector<Hkl> rows = {{0, 0, 0}, {1, 2, 3}};
    auto factors = structure_factors(p1, rows);
    ASSERT_TRUE(factors) << factors.error().to_string();
    ASSERT_EQ(factors->size(), 2u);
    EXPECT_NEAR((*factors)[0].real(), sum_of_a_and_c(6), 1e-9);
    EXPECT_TRUE(structure_factors(p1, {})->empty());

    // The placeholder cell is no cell, even with symmetry.
    const std::string placeholder =
        "_cell.length_a 1\n_cell.length_b 1\n_cell.length_c 1\n_cell.angle_alpha 90\n"
        "_cell.angle_beta 90\n_cell.angle_gamma 90\n";
    for (const auto& structure : {with_symmetry(read_cif(atoms_cif(placeholder, {carbon})), 1),
                                  with_symmetry(read_cif(atoms_cif("", {carbon})), 1)}) {
        auto no_cell = structure_factors(structure, rows);
        ASSERT_FALSE(no_cell);
        EXPECT_EQ(no_cell.error().code, core::Code::error(5004));
        EXPECT_EQ(no_cell.error().context_value("cell"), "absent");
    }
    // No symmetry, or a set whose names resolved to no operations: the
    // structure has no resolved space group, and the names are shown.
    auto no_symmetry = structure_factors(read_cif(atoms_cif(kCell, {carbon})), rows);
    ASSERT_FALSE(no_symmetry);
    EXPECT_EQ(no_symmetry.error().code, core::Code::error(6018));
    EXPECT_EQ(no_symmetry.error().message(), "structure has no resolved space group");
    EXPECT_EQ(no_symmetry.error().context_value("symmetry"), "no operations");
    SymmetrySet unresolved;
    unresolved.hermann_mauguin = "P 21/x";
    unresolved.international_number = 14;
    auto named = structure_factors(read_cif(atoms_cif(kCell, {carbon})).with_extension(unresolved), rows);
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().code, core::Code::error(6018));
    EXPECT_EQ(named.error().context_value("hermann_mauguin"), "P 21/x");
    EXPECT_EQ(named.error().context_value("international_number"), "14");

    // An element without a form factor: unknown (0) or past californium.
    const std::pair<std::string, std::string> unknown_elements[] = {{"HETATM 2 ? QQ LIG A 1 1 1 1 1.0 10.0 1", "0"},
                                                                    {"HETATM 2 Og OG LIG A 1 1 1 1 1.0 10.0 1", "118"}};
    for (const auto& [row, number] : unknown_elements) {
        auto unknown = structure_factors(with_symmetry(read_cif(atoms_cif(kCell, {carbon, row})), 1), rows);
        ASSERT_FALSE(unknown) << row;
        EXPECT_EQ(unknown.error().code, core::Code::error(6016));
        EXPECT_EQ(unknown.error().context_value("structure_factor"),
                  "no X-ray form factor is tabulated for atomic number " + number);
    }

    // A position that is not recorded makes every value NaN.
    auto unplaced = with_symmetry(read_cif(atoms_cif(kCell, {carbon, "HETATM 2 O O LIG A 1 ? ? ? 1.0 10.0 1"})), 1);
    auto nan = structure_factors(unplaced, rows);
    ASSERT_TRUE(nan) << nan.error().to_string();
    for (const auto& f : *nan) EXPECT_TRUE(std::isnan(f.real()) && std::isnan(f.imag()));
}

// A P 1 21 1 model of general-position atoms, isotropic and anisotropic,
// against gemmi's direct summation (tests/data/xtal/sf_p21.txt, generated by
// tools/generate_xtal_peer_files.py).
TEST(StructureFactors, MatchGemmiOnAP21Model) {
    const std::string data = std::string(KORVALIN_TEST_DATA_DIR) + "/xtal/";
    std::ifstream cif(data + "sf_p21.cif");
    std::stringstream text;
    text << cif.rdbuf();
    core::Structure structure = read_cif(text.str());
    ASSERT_EQ(structure->atom_count(), 7u);
    ASSERT_EQ(structure->anisotropy.size(), 3u);
    structure = with_symmetry(structure, 4);

    std::ifstream table(data + "sf_p21.txt");
    std::vector<Hkl> rows;
    std::vector<StructureFactor> expected;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        Hkl h{};
        double re = 0, im = 0;
        in >> h[0] >> h[1] >> h[2] >> re >> im;
        rows.push_back(h);
        expected.emplace_back(re, im);
    }
    ASSERT_EQ(rows.size(), 12u);
    auto factors = structure_factors(structure, rows);
    ASSERT_TRUE(factors) << factors.error().to_string();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double tolerance = 1e-5 * std::abs(expected[i]) + 1e-9;
        EXPECT_NEAR((*factors)[i].real(), expected[i].real(), tolerance) << i;
        EXPECT_NEAR((*factors)[i].imag(), expected[i].imag(), tolerance) << i;
    }
}

}  // namespace
}  // namespace korvalin::xtal
