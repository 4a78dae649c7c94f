// The read dispatch by format: the unlinked-format finding, format choice for
// whole and streamed inputs, the failures of the roads themselves and the
// small-molecule text checks.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/io/source.hpp"
#include "engine/facade/dispatch.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/small_molecule.hpp"
#include "engine/facade/structure_batches.hpp"
#include "engine/facade/unsupported.hpp"
#include "facade_fixture.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::engine::facade {
namespace {

using testing::buffer;
using testing::summaries;
using testing::without_perception;

// Feeds short in-memory inputs to the format detector and to dispatch_read, and checks which
// reader takes them and which diagnostic comes back. Detection weighs a requested format, the
// content and the name in that order; dispatch then hands the bytes to a reader, whose own failure
// must come through unchanged in code and message. The small-molecule tests go one step lower as
// well, to the check that turns bytes into text. Inputs are made just long enough to reach the
// stage under test, so a changed byte may move the failure to an earlier stage.
const std::string kCryst1 = "CRYST1   52.000   58.600   63.500  90.00  90.00  90.00 P 21 21 21    8\n";

TEST(Unsupported, NamesTheFormatAndItsComponent) {
    // Auto names no real format, so its component is the placeholder unlinked-format.
    const core::Diagnostic automatic = unsupported(core::Format::Auto);
    EXPECT_EQ(automatic.code, core::Code::error(1001));
    EXPECT_EQ(automatic.message(), "this build does not include a reader for the detected format");
    EXPECT_EQ(automatic.context, (std::vector<core::ContextItem>{{"format", "auto"}, {"crate", "unlinked-format"}}));
    EXPECT_FALSE(automatic.span);

    // The writer variant has the same code and context layout as the reader one and differs in its
    // message. The one-line text leaves the context out, so code that needs the format must look
    // it up by label.
    const core::Diagnostic writer = unsupported_writer(core::Format::Mol2);
    EXPECT_EQ(writer.message(), "this format has no bounded incremental writer");
    EXPECT_EQ(writer.context, (std::vector<core::ContextItem>{{"format", "mol2"}, {"crate", "korvalin-chem"}}));
    EXPECT_EQ(writer.to_string(), "error[KORVALIN-E1001]: this format has no bounded incremental writer");

    // The component does not follow from the word: mmtf, pqr and pdbqt all belong to korvalin-pdb,
    // and smallcif to korvalin-chem rather than korvalin-cif.
    const std::vector<std::tuple<core::Format, std::string, std::string>> table = {
        {core::Format::Mmcif, "mmcif", "korvalin-cif"},
        {core::Format::Pdbml, "pdbml", "korvalin-cif"},
        {core::Format::BinaryCif, "bcif", "korvalin-bcif"},
        {core::Format::Mmtf, "mmtf", "korvalin-pdb"},
        {core::Format::Pdb, "pdb", "korvalin-pdb"},
        {core::Format::Pqr, "pqr", "korvalin-pdb"},
        {core::Format::Pdbqt, "pdbqt", "korvalin-pdb"},
        {core::Format::Sdf, "sdf", "korvalin-chem"},
        {core::Format::Mol2, "mol2", "korvalin-chem"},
        {core::Format::SmallMoleculeCif, "smallcif", "korvalin-chem"}};
    for (const auto& [format, word, component] : table) {
        const core::Diagnostic d = unsupported(format);
        EXPECT_EQ(d.context_value("format"), word);
        EXPECT_EQ(d.context_value("crate"), component);
    }
}

// MessagePack map with the MMTF key near its start.
std::string mmtf_bytes() { return std::string("\x85\xabmmtfVersion\xa5") + "1.0.0" + std::string(64, '\0'); }

TEST(StreamedFormat, ContentWinsOverTheNameAndTheNameComesSecond) {
    const std::string pdb_text = testing::pdb_atoms(testing::two_residues());
    // Each call gets a new source that owns its bytes, so no detection starts from what an earlier
    // one has read.
    auto detect = [](std::string bytes, std::string_view path, core::Format requested = core::Format::Auto) {
        core::MemorySourceBytes source(std::move(bytes), 4096);
        return detect_format(source, path, requested, 4096);
    };
    // PDB content beats a .cif name, and the next line checks the reverse.
    EXPECT_EQ(detect(pdb_text, "/data/model.cif"), core::Format::Pdb);
    EXPECT_EQ(detect("data_x\n_entry.id x\n", "/data/model.pdb"), core::Format::Mmcif);
    // This text fits no format, so the name decides, and .ent is recognised beneath the .gz
    // ending.
    EXPECT_EQ(detect("nothing to see\n", "/data/model.ent.gz"), core::Format::Pdb);
    // A requested format is returned as it is, even where the content is plainly PDB.
    EXPECT_EQ(detect(pdb_text, "/data/model.cif", core::Format::Mmcif), core::Format::Mmcif);

    // The streamed detector gives no format for MMTF bytes under a name without an extension,
    // while dispatch_read takes the same bytes to the MMTF reader.
    const auto unknown = detect(mmtf_bytes(), "/data/entry");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, core::Code::error(1001));
    EXPECT_EQ(unknown.error().message(), "format could not be determined");
    EXPECT_EQ(unknown.error().context, (std::vector<core::ContextItem>{{"name", "/data/entry"}}));

    // This source is limited to 16 where the detector works with 4096. The source's error comes
    // back, although the name x.pdb alone would have settled the format.
    core::MemorySourceBytes small(pdb_text, 16);
    const auto refused = detect_format(small, "x.pdb", core::Format::Auto, 4096);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, core::Code::error(1902));
}

TEST(Dispatch, MmcifRoadFailures) {
    // The byte ff can't occur in UTF-8. The data_ line still leads the input to the mmCIF road,
    // which reports the encoding as its only finding.
    const auto not_text = dispatch_read(buffer("data_x\n_entry.id \xff\n"), std::nullopt, {});
    ASSERT_FALSE(not_text);
    ASSERT_EQ(not_text.error().diagnostics.size(), 1u);
    EXPECT_EQ(not_text.error().primary().code, core::Code::error(1201));
    EXPECT_EQ(not_text.error().primary().message(), "input is not valid text");

    // The format has to be named here, because comments alone give detection nothing to go by.
    const auto comments = dispatch_read(buffer("# only a comment\n# and another\n"), std::nullopt,
                                        testing::with_format(core::Format::Mmcif));
    ASSERT_FALSE(comments);
    EXPECT_EQ(comments.error().primary().code, core::Code::error(1106));
    EXPECT_EQ(comments.error().primary().message(), "missing data_ block header");

    // The item name is the last thing in the file, so its value is missing at the end of input.
    // The parser may report more than this, hence the search through all diagnostics.
    const auto dangling =
        dispatch_read(buffer(testing::cif_file(testing::two_residues(), "_struct.title\n")), std::nullopt, {});
    ASSERT_FALSE(dangling);
    bool seen = false;
    for (const auto& d : dangling.error().diagnostics) {
        seen = seen || (d.code == core::Code::error(1105) && d.message() == "an item name was not followed by a value");
    }
    EXPECT_TRUE(seen);
}

TEST(Dispatch, FormatsWithoutReaderAndTheRequestedRoad) {
    core::ReadOptions bcif;
    bcif.format = core::Format::BinaryCif;
    // BinaryCIF is taken to its reader, which finds no container here.
    const auto binary = dispatch_read(buffer("x"), std::nullopt, bcif);
    ASSERT_FALSE(binary);
    // The letter x is byte 120, which MessagePack reads as the integer 120, hence the wording. The
    // batch reader words its failure on the same input differently.
    EXPECT_EQ(binary.error().primary().to_string(),
              "error[KORVALIN-E1401]: invalid type: integer `120`, expected struct DirectFile");

    // MMTF is taken to its reader, which finds no whole map here.
    const auto mmtf = dispatch_read(buffer(mmtf_bytes()), std::nullopt, {});
    ASSERT_FALSE(mmtf);
    ASSERT_EQ(mmtf.error().diagnostics.size(), 1u);
    EXPECT_EQ(mmtf.error().primary().code, core::Code::error(1401));
    EXPECT_EQ(mmtf.error().primary().message(), "MMTF MessagePack could not be decoded");

    // mmCIF text read as PDB is taken to the PDB reader without a content test:
    // it finds no atom there.
    const auto as_pdb = dispatch_read(buffer(testing::cif_file(testing::two_residues())), std::nullopt,
                                      testing::with_format(core::Format::Pdb));
    ASSERT_FALSE(as_pdb);
    // Code 1001 would mean that dispatch had refused the format; any other code shows that the PDB
    // reader was reached and failed by itself.
    EXPECT_NE(as_pdb.error().primary().code, core::Code::error(1001));
}

TEST(Dispatch, Cryst1IsLoweredForPdbOnly) {
    const auto pdb = dispatch_read(buffer(kCryst1 + testing::pdb_atoms(testing::two_residues())), std::nullopt, {});
    ASSERT_TRUE(pdb) << pdb.error().primary().to_string();
    const auto symmetry = pdb->structure.extension<xtal::SymmetrySet>();
    ASSERT_TRUE(symmetry);
    EXPECT_EQ(symmetry->hermann_mauguin, "P 21 21 21");
    // The 8 that ends the CRYST1 record is not the number of operations: P 21 21 21 has four.
    EXPECT_EQ(symmetry->operations.size(), 4u);

    // The same CRYST1 line in PQR and PDBQT must neither fail the read nor yield symmetry.
    for (core::Format dialect : {core::Format::Pqr, core::Format::Pdbqt}) {
        const std::string text = kCryst1 + testing::pdb_atoms(testing::two_residues(), dialect);
        const auto other = dispatch_read(buffer(text), std::nullopt, testing::with_format(dialect));
        ASSERT_TRUE(other) << other.error().primary().to_string();
        EXPECT_FALSE(other->structure.extension<xtal::SymmetrySet>());
    }
}

TEST(SmallMolecule, TextOfNamesWhereValidTextEnds) {
    // The bytes of caf take indexes 0 to 2, so the fault is at 3. There e9 opens a three-byte
    // sequence, but the space after it can't continue one, so just one byte is invalid.
    const auto latin1 = text_of(buffer("caf\xe9 au lait\n"));
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().primary().code, core::Code::error(1102));
    EXPECT_EQ(latin1.error().primary().message(), "the file is not valid UTF-8 text");
    EXPECT_EQ(latin1.error().primary().context_value("decoder"), "invalid utf-8 sequence of 1 bytes from index 3");

    // Five valid bytes come first, then two bytes of a three-byte sequence. Because the input ends
    // there, the sequence is called incomplete and not invalid.
    const auto cut = text_of(buffer("line\n\xe2\x82"));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().primary().context_value("decoder"), "incomplete utf-8 byte sequence from index 5");

    EXPECT_EQ(text_of(buffer("benzene\n")), "benzene\n");
}

// A V2000 record of two carbons joined by a single bond.
std::string ethane(std::string_view name) {
    // The name is the first line of the record, followed by a program line and an empty comment
    // line, which puts the counts on the fourth line as the format demands. The final newline lets
    // a $$$$ separator follow directly.
    return std::string(name) +
           "\n  test\n\n  2  1  0  0  0  0  0  0  0  0999 V2000\n"
           "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
           "    1.5400    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
           "  1  2  1  0  0  0  0\nM  END\n";
}

TEST(SmallMolecule, Roads) {
    // The SDF road makes the same text check before it parses, so the message is about encoding
    // and not about a malformed record.
    const auto latin1 = dispatch_read(buffer("caf\xe9\n"), std::nullopt, testing::with_format(core::Format::Sdf));
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().primary().message(), "the file is not valid UTF-8 text");

    // One line is too short for a MOL record, which needs its counts on line four, and is no MOL2
    // section either. The message holds the precise cause, while the decoder entry keeps a fixed
    // general text.
    const std::vector<std::tuple<core::Format, std::string, std::string>> refused = {
        {core::Format::Sdf, "MOL could not be decoded at line 1: the record ends before its counts line, the fourth",
         "malformed MOL/SDF record"},
        {core::Format::Mol2, "MOL2 could not be decoded at line 1: cannot read 'benzene'", "malformed MOL2 record"}};
    for (const auto& [format, message, decoder] : refused) {
        const auto read = dispatch_read(buffer("benzene\n"), std::nullopt, testing::with_format(format));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().primary().code, core::Code::error(1102));
        EXPECT_EQ(read.error().primary().message(), message);
        EXPECT_EQ(read.error().primary().context_value("decoder"), decoder);
    }

    const auto sdf = testing::with_format(core::Format::Sdf);
    const auto mol = dispatch_read(buffer(ethane("one")), std::nullopt, sdf);
    ASSERT_TRUE(mol);
    EXPECT_EQ(mol->structure->atom_count(), 2u);
    EXPECT_TRUE(mol->findings.empty());
    // A separator at the very end closes the record and does not open an empty second one, so no
    // finding about several records may appear.
    const auto single = dispatch_read(buffer(ethane("one") + "$$$$\n"), std::nullopt, sdf);
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->findings.empty());
    const auto three = dispatch_read(buffer(ethane("a") + "$$$$\n" + ethane("b") + "$$$$\n" + ethane("c") + "$$$$\n"),
                                     std::nullopt, sdf);
    ASSERT_TRUE(three);
    EXPECT_EQ(summaries(three->findings), std::vector<std::string>{"W1001 records=3"});
    EXPECT_EQ(three->findings[0].message(), "the SDF holds several records; only the first is read");
    // The first record is named a, and its residue name comes out as the capital A.
    EXPECT_EQ(three->structure.resolve(three->structure->topology.residues.name[0]), "A");
    // Only the first record is read: a broken later one is counted, not
    // parsed; a broken first one names its record and line.
    const auto later =
        dispatch_read(buffer(ethane("a") + "$$$$\n" + ethane("b").substr(0, 40) + "\n$$$$\n"), std::nullopt, sdf);
    ASSERT_TRUE(later);
    EXPECT_EQ(summaries(later->findings), std::vector<std::string>{"W1001 records=2"});
    const auto broken =
        dispatch_read(buffer(ethane("b").substr(0, 40) + "\n$$$$\n" + ethane("a") + "$$$$\n"), std::nullopt, sdf);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().primary().message().starts_with("SDF could not be decoded at record 1, line "));
    EXPECT_EQ(broken.error().primary().context_value("record"), "1");
    // A blank line before the separator does not count as a record, so the failure is about an
    // empty file and not about record 1.
    const auto none = dispatch_read(buffer("\n$$$$\n"), std::nullopt, sdf);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().primary().context_value("decoder"), "the file holds no records");

    // The item names have no category dot, which marks the older small-molecule CIF style;
    // detection must tell it from mmCIF without a requested format.
    const std::string crystal =
        "data_nacl\n_cell_length_a 5.64\n_cell_length_b 5.64\n_cell_length_c 5.64\n"
        "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
        "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
        "_atom_site_fract_z\nNa1 Na 0 0 0\nCl1 Cl 0.5 0.5 0.5\n";
    const auto small = dispatch_read(buffer(crystal), std::nullopt, {});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->structure->atom_count(), 2u);
    // The second site has fractional z 0.5 in a cubic cell of 5.64, so its Cartesian z is 0.5 *
    // 5.64 = 2.82.
    EXPECT_NEAR(small->structure.positions()[1][2], 2.82f, 1e-5);

    // With a cell but no atom loop the decoder fails. Its detail must be present, though its
    // wording is left open.
    const auto no_sites = dispatch_read(buffer("data_x\n_cell_length_a 5.64\n"), std::nullopt,
                                        testing::with_format(core::Format::SmallMoleculeCif));
    ASSERT_FALSE(no_sites);
    EXPECT_EQ(no_sites.error().primary().code, core::Code::error(1102));
    EXPECT_EQ(no_sites.error().primary().message(), "small-molecule CIF could not be decoded");
    EXPECT_TRUE(no_sites.error().primary().context_value("decoder"));
}

}  // namespace
}  // namespace korvalin::engine::facade
