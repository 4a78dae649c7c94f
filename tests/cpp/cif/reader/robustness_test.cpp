// Inputs found by fuzzing the mmCIF and PDBML readers: each must give a coded
// finding and, when the read goes on, a structure that passes validation.
#include <gtest/gtest.h>

#include <string>

#include "cif/pdbml/pdbml.hpp"
#include "cif/reader/direct_reader.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/validate.hpp"

namespace korvalin::cif::reader {
namespace {

// Compares only the number of each code and stops at the first match, so a test passes when the
// wanted finding stands among others. An empty list gives false.
bool has_code(const std::vector<core::Diagnostic>& findings, std::uint16_t number) {
    for (const auto& d : findings) {
        if (d.code.number == number) return true;
    }
    return false;
}

// A structure with ragged models is checked model by model, and its own data is then left out;
// without them the structure's data is checked once. EXPECT rather than ASSERT lets each failing
// model show up in the report.
void expect_valid(const core::Structure& s) {
    if (s.ragged_models().empty()) {
        EXPECT_TRUE(core::validate(s.data()).empty());
    }
    for (const auto& model : s.ragged_models()) EXPECT_TRUE(core::validate(model.data()).empty());
}

// These tests need both a result and its findings from bad input, so each read in this group asks
// for the mode that goes on past a finding.
core::ReadOptions recover() {
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;
    return options;
}

// The row has eleven fields in the order of the eleven headers. It comes last and ends in a line
// feed, so a caller can append another row to the same loop, or start a new loop. `x` goes in
// unquoted and must hold no blanks.
std::string mmcif_atom(const std::string& x, int model = 1) {
    return "data_x\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
           "_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
           "_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
           "_atom_site.pdbx_PDB_model_num\n"
           "ATOM 1 C CA ALA A 1 " +
           x + " 2.0 3.0 " + std::to_string(model) + "\n";
}

// Coordinates that overflow a float (or a double) are no position.
class CoordinateOverflow : public ::testing::TestWithParam<const char*> {};

TEST_P(CoordinateOverflow, MmcifGivesUnreadableCoordinate) {
    auto read = reader::read(mmcif_atom(GetParam()), recover(), core::ExecutionContext());
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(has_code(read->findings, 1202));
    expect_valid(read->structure);
}

TEST_P(CoordinateOverflow, MmcifLaterModelGivesUnreadableCoordinate) {
    std::string text = mmcif_atom("1.0");
    // The same atom again in model 2, so the bad value arrives after a good position for that atom
    // was read in model 1.
    text += "ATOM 1 C CA ALA A 1 " + std::string(GetParam()) + " 2.0 3.0 2\n";
    auto read = reader::read(text, recover(), core::ExecutionContext());
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(has_code(read->findings, 1202));
    expect_valid(read->structure);
}

// `x` is put between the tags without escaping, so it must hold no markup characters.
std::string pdbml_site(int id, const std::string& x, int model) {
    return "<PDBx:atom_site id=\"" + std::to_string(id) + "\"><PDBx:Cartn_x>" + x +
           "</PDBx:Cartn_x><PDBx:Cartn_y>2</PDBx:Cartn_y><PDBx:Cartn_z>3</PDBx:Cartn_z>"
           "<PDBx:label_atom_id>CA</PDBx:label_atom_id><PDBx:label_comp_id>ALA</PDBx:label_comp_id>"
           "<PDBx:label_asym_id>A</PDBx:label_asym_id><PDBx:type_symbol>C</PDBx:type_symbol>"
           "<PDBx:pdbx_PDB_model_num>" +
           std::to_string(model) + "</PDBx:pdbx_PDB_model_num></PDBx:atom_site>\n";
}

// The `PDBx` prefix declared on the root is the one that `pdbml_site` writes on its elements; the
// two must change together.
std::string pdbml(const std::string& sites) {
    return "<?xml version=\"1.0\"?>\n<PDBx:datablock datablockName=\"x\" "
           "xmlns:PDBx=\"http://pdbml.pdb.org/schema/pdbx-v50.xsd\">\n<PDBx:atom_siteCategory>\n" +
           sites + "</PDBx:atom_siteCategory></PDBx:datablock>\n";
}

TEST_P(CoordinateOverflow, PdbmlGivesUnreadableCoordinate) {
    // Two documents per parameter: the bad coordinate in the only model, then in model 2 after a
    // good model 1.
    for (const std::string& xml :
         {pdbml(pdbml_site(1, GetParam(), 1)), pdbml(pdbml_site(1, "1.0", 1) + pdbml_site(2, GetParam(), 2))}) {
        auto read = pdbml::read_pdbml(xml, recover());
        ASSERT_TRUE(read.has_value()) << read.error().message();
        EXPECT_TRUE(has_code(read->findings, 1202));
        expect_valid(read->structure);
    }
}

// The float limit is about 3.4e38, so "-3.5e38" lies just past it and "1e39" well past it, though
// both fit a double. "-8e608" overflows the double as well.
INSTANTIATE_TEST_SUITE_P(Fuzzed, CoordinateOverflow, ::testing::Values("-8e608", "1e39", "-3.5e38"));

TEST(ReaderRobustness, StructConnFromAnAtomToItselfIsDropped) {
    // Both partners name chain A, residue 1 ALA, atom CA, which is the single atom of the loop
    // above. The connection therefore resolves to one atom twice: it must give finding 3007 and no
    // bond, while the rest of the read stands.
    const std::string text = mmcif_atom("1.0") +
                             "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n"
                             "_struct_conn.ptnr1_label_asym_id\n_struct_conn.ptnr1_label_seq_id\n"
                             "_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_label_atom_id\n"
                             "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_seq_id\n"
                             "_struct_conn.ptnr2_label_comp_id\n_struct_conn.ptnr2_label_atom_id\n"
                             "covale1 covale A 1 ALA CA A 1 ALA CA\n";
    auto read = reader::read(text, recover(), core::ExecutionContext());
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(has_code(read->findings, 3007));
    EXPECT_EQ(read->structure->bonds.size(), 0u);
    expect_valid(read->structure);
}

}  // namespace
}  // namespace korvalin::cif::reader
