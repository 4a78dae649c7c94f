/*
 * Checks how the format of a molecular structure input is settled, and how the words that name
 * formats and read options are parsed. Detection takes an explicit request as it stands; with
 * `Format::Auto` it looks at the content first and falls back on the file name, which can also
 * refine a content match. If neither decides, the result is an error whose context says what was
 * tried. The signature tests call the recognisers directly, so the limits on lines and columns are
 * checked apart from that order. The word tests at the end cover both directions, from word to
 * value and back, and the errors for refused words.
 */
#include "core/io/format.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/io/format_words.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/io_test_support.hpp"

namespace korvalin::core {
namespace {

using testing::bytes_of;

InputBuffer buffer_of(std::string_view text) { return InputBuffer::from_vector(bytes_of(text)); }

std::string lines(int blank_lines_before, std::string_view line) {
    std::string text;
    for (int i = 0; i < blank_lines_before; ++i) text += "REMARK\n";
    text += line;
    text += '\n';
    return text;
}

TEST(Format, ParseWords) {
    EXPECT_EQ(parse_format("MMCIF"), Format::Mmcif);
    EXPECT_EQ(parse_format("cif"), Format::Mmcif);
    EXPECT_EQ(parse_format("ent"), Format::Pdb);
    EXPECT_EQ(parse_format("mol"), Format::Sdf);
    EXPECT_EQ(parse_format("binarycif"), Format::BinaryCif);
    EXPECT_EQ(parse_format("SmallCIF"), Format::SmallMoleculeCif);
    // The whole word has to match: surrounding spaces are not trimmed, and the underscore in
    // "binary_cif" is not dropped to give "binarycif".
    for (std::string_view bad : {"binary_cif", "ciff", "", " pdb", "pdb "}) EXPECT_EQ(parse_format(bad), std::nullopt);
    // The word written for a format must parse back to the same format. The cast relies on the
    // enumerators running from 0 to `kFormatCount - 1` without a gap.
    for (std::size_t i = 0; i < kFormatCount; ++i) {
        const auto format = static_cast<Format>(i);
        EXPECT_EQ(parse_format(format_word(format)), format);
    }
}

// One compression suffix is taken off, then the extension is compared without regard to case:
// "/data/x.BCIF.XZ" loses ".XZ" and leaves BCIF. A name without a dot may itself be the format
// word, as "pdb" is, but a lone "gz" names nothing. A dot in a directory does not count, so
// "run.cif/README" has no format. "smallcif" is a word to request a format with, not a file
// extension.
TEST(Format, FromName) {
    EXPECT_EQ(format_from_name("1abc.cif.gz"), Format::Mmcif);
    EXPECT_EQ(format_from_name("1ABC.PDB"), Format::Pdb);
    EXPECT_EQ(format_from_name("model.pdbqt.zst"), Format::Pdbqt);
    EXPECT_EQ(format_from_name("/data/x.BCIF.XZ"), Format::BinaryCif);
    EXPECT_EQ(format_from_name("pdb"), Format::Pdb);
    EXPECT_EQ(format_from_name("x.gz"), std::nullopt);
    EXPECT_EQ(format_from_name("gz"), std::nullopt);
    EXPECT_EQ(format_from_name("README"), std::nullopt);
    EXPECT_EQ(format_from_name("x.tar.bz2"), std::nullopt);
    EXPECT_EQ(format_from_name("run.cif/README"), std::nullopt);
    EXPECT_EQ(format_from_name("x.smallcif"), std::nullopt);
}

struct DetectCase {
    // Becomes part of the generated test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    const char* name;
    // A string built from a literal ends at its first zero byte, so a binary case that contains
    // one needs an explicit length. A hex escape also takes in every hex digit after it, which is
    // why "\xa7" and "encoder" are separate literals: joined, the "e" would become part of the
    // escape.
    std::string content;
    // `std::nullopt` stands for input without a name, so such a case must be settled by content
    // alone.
    std::optional<std::string_view> file_name;
    Format expected;
};

class Detect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detect, ContentFirstThenName) {
    auto detected = detect_format(Format::Auto, buffer_of(GetParam().content), GetParam().file_name);
    ASSERT_TRUE(detected.has_value()) << detected.error().to_string();
    EXPECT_EQ(*detected, GetParam().expected);
}

const std::string kPdbqtAtom = "ATOM      1  C   LIG A   1      11.000  12.000  13.000  1.00  0.00    +0.123 C \n";

INSTANTIATE_TEST_SUITE_P(
    Signatures, Detect,
    ::testing::Values(
        DetectCase{"mmcif_any_name", "data_1abc\n_entry.id 1abc\n", "x.pdb", Format::Mmcif},
        DetectCase{"mmcif_line_8", lines(7, "data_x"), std::nullopt, Format::Mmcif},
        DetectCase{"mmcif_line_9_falls_back", lines(8, "data_x"), "entry.cif", Format::Mmcif},
        DetectCase{"mmcif_line_9_pdb_name", lines(8, "data_x"), "entry.pdb", Format::Pdb},
        DetectCase{"small_molecule", "data_x\n_atom_site_fract_x\n", std::nullopt, Format::SmallMoleculeCif},
        DetectCase{"small_molecule_dotted", "data_x\nloop_\n_atom_site.fract_x\n", std::nullopt,
                   Format::SmallMoleculeCif},
        // The content tests share the first 256 lines of the text; past them
        // the first atom-site position item tells the two CIF kinds apart.
        DetectCase{"small_molecule_line_256", "data_x\n" + lines(254, "_atom_site_fract_x"), std::nullopt,
                   Format::SmallMoleculeCif},
        DetectCase{"small_molecule_line_257", "data_x\n" + lines(255, "_atom_site_fract_x"), std::nullopt,
                   Format::SmallMoleculeCif},
        DetectCase{"small_molecule_dotted_line_400",
                   "data_x\n" + lines(399, "loop_\n_atom_site.label\n_atom_site.fract_x"), std::nullopt,
                   Format::SmallMoleculeCif},
        DetectCase{"mmcif_sites_past_the_head",
                   "data_x\n" + lines(300,
                                      "_atom_sites.fract_transf_matrix[1][1] 1\nloop_\n_atom_site.id\n"
                                      "_atom_site.Cartn_x\n_atom_site.fract_x"),
                   std::nullopt, Format::Mmcif},
        DetectCase{"sdf_counts_need_four_lines", "x\n\n  1  0  0  0  0  0  0  0  0  0999 V2000", "x.pdb", Format::Pdb},
        DetectCase{"fract_and_cartn", "data_x\n_atom_site_fract_x\n_atom_site.Cartn_x\n", std::nullopt, Format::Mmcif},
        DetectCase{"pdbml", "<?xml version=\"1.0\"?>\n<PDBx:datablock datablockName=\"1ABC\">", std::nullopt,
                   Format::Pdbml},
        DetectCase{"bcif",
                   "\x83\xa7"
                   "encoder\xaa"
                   "dataBlocks",
                   std::nullopt, Format::BinaryCif},
        DetectCase{"mmtf",
                   "\xde\x01\x20\xab"
                   "mmtfVersion",
                   std::nullopt, Format::Mmtf},
        DetectCase{"pdb_unnamed", "HEADER    PROTEIN\n", std::nullopt, Format::Pdb},
        DetectCase{"pdb_txt", "ATOM      1  N   MET A   1\n", "ligand.txt", Format::Pdb},
        DetectCase{"pqr_by_name", "ATOM      1  N   MET A   1\n", "ligand.pqr", Format::Pqr},
        DetectCase{"pdbqt_by_name", "ATOM      1  N   MET A   1\n", "ligand.pdbqt", Format::Pdbqt},
        DetectCase{"pdbqt_root", "REMARK\nROOT\nENDROOT\n", std::nullopt, Format::Pdbqt},
        DetectCase{"pdbqt_atom", kPdbqtAtom, std::nullopt, Format::Pdbqt},
        DetectCase{"sdf_terminator", "ethanol\n\n\n  3  2  0\nM  END\n$$$$\n", std::nullopt, Format::Sdf},
        DetectCase{"mol_counts", "water\n  prog\n\r\n  3  2  0  0  0  0  0  0  0  0999 V2000\r\n", std::nullopt,
                   Format::Sdf},
        DetectCase{"mol2", "# comment\n@<TRIPOS>MOLECULE\n", std::nullopt, Format::Mol2},
        // Records of PDB's shape do not end the look at the head.
        DetectCase{"mol2_after_atom_lines",
                   "ATOM      1  N   MET A   1\nHETATM    2  C   LIG A   2\n@<TRIPOS>MOLECULE\n", std::nullopt,
                   Format::Mol2},
        DetectCase{"sdf_after_atom_lines", "HETATM    1  C   LIG A   1\n" + lines(40, "$$$$"), "x.pdb", Format::Sdf},
        DetectCase{"small_molecule_indented", "  data_x\n\t_atom_site_fract_x\n", std::nullopt,
                   Format::SmallMoleculeCif},
        // Past the first 64 lines only the small-molecule test looks, at
        // whole lines: an item inside a line is none.
        DetectCase{"small_molecule_past_line_64_crlf", lines(100, "  data_x\r\n\t_atom_site.fract_x\r"), std::nullopt,
                   Format::SmallMoleculeCif},
        DetectCase{"small_molecule_item_inside_a_line", lines(100, "REMARK data_x\nREMARK _atom_site_fract_x"), "x.pdb",
                   Format::Pdb},
        DetectCase{"cartn_past_line_64", "data_x\n" + lines(100, "_atom_site_fract_x\n_atom_site.Cartn_x"),
                   std::nullopt, Format::Mmcif},
        DetectCase{"empty_named_cif", "", "x.cif", Format::Mmcif},
        DetectCase{"unknown_content_by_name", "hello\n", "x.mol2.gz", Format::Mol2}),
    [](const auto& info) { return std::string(info.param.name); });

// The content here would be detected as mmCIF, yet the requested PDB comes back: detection does
// not overrule an explicit choice.
TEST(Format, RequestedFormatIsNotChecked) {
    EXPECT_EQ(detect_format(Format::Pdb, buffer_of("data_1abc\n"), std::nullopt).value(), Format::Pdb);
}

TEST(Format, UndeterminedIsE1001) {
    auto unnamed = detect_format(Format::Auto, buffer_of(""), std::nullopt);
    ASSERT_FALSE(unnamed.has_value());
    EXPECT_EQ(unnamed.error().code, Code::error(1001));
    EXPECT_EQ(unnamed.error().message(), "format could not be determined");
    // The whole vector is compared, so the order of the items matters as well as their text. An
    // absent name is reported as "(none)" rather than left out.
    EXPECT_EQ(unnamed.error().context,
              (std::vector<ContextItem>{{"tried", "content, then file name"}, {"name", "(none)"}}));
    auto named = detect_format(Format::Auto, buffer_of("hello"), "notes.txt");
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error().context_value("name"), "notes.txt");
    // A GRO file is a trajectory frame: the message says where it is read.
    for (const char* name : {"box.gro", "BOX.GRO", "box.gro.gz"}) {
        // The code stays 1001 and only the message differs. The suffix is matched in either case
        // and also beneath a compression suffix.
        auto gro = detect_format(Format::Auto, buffer_of("water\n    1\n"), name);
        ASSERT_FALSE(gro.has_value());
        EXPECT_EQ(gro.error().code, Code::error(1001));
        EXPECT_EQ(gro.error().message(), "GRO files are read by korvalin.trajectory.read") << name;
    }
}

TEST(Format, PdbSignatureLooksAtSixtyFourLines) {
    auto recognised = [](const std::string& text) { return recognises_pdb(bytes_of(text)); };
    EXPECT_TRUE(recognised(lines(63, "ATOM      1")));
    EXPECT_FALSE(recognised(lines(64, "ATOM      1")));
    EXPECT_FALSE(recognised("ATOM 1\n"));
    EXPECT_FALSE(recognised("MODEL\r\n"));
    EXPECT_TRUE(recognised("MODEL        1\r\n"));
    EXPECT_TRUE(recognised("\n\nCRYST1"));
    EXPECT_FALSE(recognised("atom      1\n"));
}

// Lines of every length around the sixteen bytes the split looks at
// together, ended by LF or CRLF: the 64th line is still looked at, the 65th
// is not, and a line is its bytes less one final carriage return.
TEST(Format, HeadLinesAtEveryLengthAndEnding) {
    auto sdf = [](const std::string& text) { return format_recognises(Format::Sdf, bytes_of(text)); };
    // With CRLF, length 15 puts the carriage return in the sixteenth byte of the line and the line
    // feed in the next, so the ending straddles a block counted from the line's start.
    for (const std::size_t length : {0, 1, 14, 15, 16, 17, 31, 32, 33, 100}) {
        for (const std::string_view end : {"\n", "\r\n"}) {
            std::string filler;
            for (int i = 0; i < 63; ++i) filler += std::string(length, 'x') + std::string(end);
            SCOPED_TRACE(std::to_string(length) + (end.size() == 2 ? " CRLF" : " LF"));
            EXPECT_TRUE(sdf(filler + "$$$$" + std::string(end)));
            EXPECT_TRUE(sdf(filler + "$$$$"));  // the final piece, no line feed
            EXPECT_TRUE(sdf(filler + "$$$$\r"));
            // Only one carriage return is taken off, which leaves "$$$$\r", and that is not the
            // terminator.
            EXPECT_FALSE(sdf(filler + "$$$$\r\r\n"));
            EXPECT_FALSE(sdf(filler + "$$$$ " + std::string(end)));
            EXPECT_FALSE(sdf(filler + std::string(length, 'x') + std::string(end) + "$$$$" + std::string(end)));
        }
    }
    EXPECT_FALSE(sdf(""));
    EXPECT_FALSE(sdf("\n\n"));
}

TEST(Format, PdbqtAtomLineNeedsChargeAndType) {
    auto pdbqt = [](const std::string& text) { return format_recognises(Format::Pdbqt, bytes_of(text)); };
    EXPECT_TRUE(pdbqt(kPdbqtAtom));
    // The atom type is at offset 77, so keeping 77 bytes cuts the line just before it while the
    // charge at offsets 70 to 75 stays.
    std::string no_type = kPdbqtAtom.substr(0, 77);
    EXPECT_FALSE(pdbqt(no_type));
    std::string bad_charge = kPdbqtAtom;
    // Six characters replace six, so the type keeps its column and only the unreadable charge can
    // cause the refusal.
    bad_charge.replace(70, 6, "  x.12");
    EXPECT_FALSE(pdbqt(bad_charge));
    EXPECT_TRUE(pdbqt("TORSDOF 3\n"));
    // The keyword has to be the entire line; one trailing space is enough to refuse it.
    EXPECT_FALSE(pdbqt("ROOT \n"));
}

TEST(FormatWords, FormatWordIsCaseInsensitiveAndWhole) {
    EXPECT_EQ(format_from_word("PDB").value(), Format::Pdb);
    EXPECT_EQ(format_from_word("Mol").value(), Format::Sdf);
    EXPECT_EQ(format_from_word("BinaryCIF").value(), Format::BinaryCif);
    for (std::string_view bad : {"mm-cif", " pdb", "pdb "}) {
        auto refused = format_from_word(bad);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().value, bad);
        EXPECT_EQ(refused.error().field, "format");
        // The list gives one word for each format. Accepted aliases such as "mol" and "binarycif"
        // are not in it.
        EXPECT_EQ(refused.error().expected, "auto, mmcif, pdbml, bcif, mmtf, pdb, pqr, pdbqt, sdf, mol2, smallcif");
    }
    // The refused value is quoted unchanged, so its leading space shows as a second space after
    // the colon.
    EXPECT_EQ(format_from_word(" pdb").error().message(),
              "invalid policy value for format:  pdb (expected auto, mmcif, pdbml, bcif, mmtf, pdb, pqr, pdbqt, sdf, "
              "mol2, smallcif)");
    EXPECT_EQ(format_from_word(" pdb").error().to_diagnostic().code, Code::error(6104));
}

// Unlike format words, option words are case-sensitive: "Permissive" is refused. Underscores are
// accepted in place of hyphens, so "infer_from_atom_name" is read as "infer-from-atom-name". The
// error keeps the caller's spelling and lists the choices with hyphens.
TEST(FormatWords, ReadOptionWordsAreExactAfterUnderscores) {
    EXPECT_EQ(parse_mode_from_word("permissive").value(), ParseMode::Permissive);
    EXPECT_EQ(parse_mode_from_word("strict").value(), ParseMode::Strict);
    auto capital = parse_mode_from_word("Permissive");
    ASSERT_FALSE(capital.has_value());
    EXPECT_EQ(capital.error(), contract::PolicyParseError("mode", "Permissive", "strict, permissive, recover"));

    EXPECT_EQ(missing_element_policy_from_word("infer_from_atom_name").value(),
              MissingElementPolicy::InferFromAtomName);
    EXPECT_EQ(missing_element_policy_from_word("preserve_unknown").value(), MissingElementPolicy::PreserveUnknown);
    EXPECT_EQ(missing_element_policy_from_word("unknown").error(),
              contract::PolicyParseError("missing_element", "unknown", "preserve-unknown, infer-from-atom-name"));
    EXPECT_EQ(ambiguous_residue_boundary_policy_from_word("infer_from_file_order").value(),
              AmbiguousResidueBoundaryPolicy::InferFromFileOrder);
    EXPECT_EQ(ambiguous_residue_boundary_policy_from_word("REJECT").error(),
              contract::PolicyParseError("ambiguous_residue_boundary", "REJECT", "reject, infer-from-file-order"));
    EXPECT_EQ(occupancy_policy_from_word("clamp").value(), OccupancyPolicy::Clamp);
    EXPECT_EQ(occupancy_policy_from_word("Clamp").error().expected, "keep, clamp, reject");

    // Writing a value gives the hyphenated spelling that the errors list, even for a value that
    // can be read with underscores.
    EXPECT_EQ(parse_mode_word(ParseMode::Recover), "recover");
    EXPECT_EQ(missing_element_policy_word(MissingElementPolicy::InferFromAtomName), "infer-from-atom-name");
    EXPECT_EQ(ambiguous_residue_boundary_policy_word(AmbiguousResidueBoundaryPolicy::Reject), "reject");
    EXPECT_EQ(occupancy_policy_word(OccupancyPolicy::Reject), "reject");
}

}  // namespace
}  // namespace korvalin::core
