/*
 * Reads small PDB, PQR and PDBQT texts into structures, writes them out again and checks that
 * nothing the tests look at has changed. PDB results are mostly compared after a second read:
 * content() flattens a structure into text lines, so two structures are equal when their lines
 * are. Header records, residue name columns and the PQR and PDBQT texts are compared as written
 * characters instead. The tests share only the constant fixtures, and each reads its own structure
 * from them, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "core/annotation/atom_annotations.hpp"
#include "core/io/text_output.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "pdb/header/records.hpp"
#include "pdb/writer/pdb.hpp"
#include "pdb/writer/variants.hpp"
#include "pdb_fixture.hpp"
#include "writer_fixture.hpp"

namespace korvalin::pdb::writer {
namespace {

using Lines = std::vector<std::string>;

// The order of the lines matters: the header test takes the first seven, HEADER to CRYST1, by
// position and expects HELIX at index 3. The atoms cover one case each: alternate locations A and
// B with occupancies 0.60 and 0.40, an ANISOU record, charges 1- and 2+, a metal, a water and a
// ligand with CONECT bonds. TER records take serials of their own, 6 and 9.
const char* const kProtein =
    "HEADER    HYDROLASE                               01-JAN-00   1ABC              \n"
    "TITLE     A ROUND TRIP FIXTURE\n"
    "REMARK   2 RESOLUTION.    1.80 ANGSTROMS.\n"
    "HELIX    1   1 ALA A    1  GLY A    2  1                                   2\n"
    "SSBOND   1 CYS A    3    CYS B    1                          1555   1555  2.03\n"
    "LINK         OG  SER B   2                ZN    ZN B 101     1555   1555  2.10\n"
    "CRYST1   50.000   60.000   70.000  90.00  90.00  90.00 P 21 21 21    4          \n"
    "ATOM      1  N   ALA A   1      11.104   6.134  -6.504  1.00 12.00           N  \n"
    "ATOM      2  CA  ALA A   1      11.639   6.071  -5.147  1.00 13.50           C  \n"
    "ANISOU    2  CA  ALA A   1     1234   1500   1111     12    -34     56       C  \n"
    "ATOM      3  CA AGLY A   2      12.000   7.000  -4.000  0.60 14.00           C  \n"
    "ATOM      4  CA BGLY A   2      12.100   7.100  -4.100  0.40 14.00           C  \n"
    "ATOM      5  SG  CYS A   3      13.000   8.000  -3.000  1.00 15.00           S  \n"
    "TER       6      CYS A   3\n"
    "ATOM      7  SG  CYS B   1      14.000   9.000  -2.000  1.00 16.00           S  \n"
    "ATOM      8  OG  SER B   2      15.000  10.000  -1.000  1.00 17.00           O1-\n"
    "TER       9      SER B   2\n"
    "HETATM   10 ZN    ZN B 101      16.000  11.000   0.000  1.00 18.00          ZN2+\n"
    "HETATM   11  O   HOH B 201      17.000  12.000   1.000  1.00 30.00           O  \n"
    "HETATM   12  C1  LIG B 301      18.000  13.000   2.000  1.00 20.00           C  \n"
    "HETATM   13  C2  LIG B 301      19.000  14.000   3.000  1.00 20.00           C  \n"
    "HETATM   14  O1  LIG B 301      20.000  15.000   4.000  1.00 20.00           O  \n"
    "CONECT   12   13   14\n"
    "CONECT   13   12\n"
    "CONECT   14   12\n"
    "END\n";

// Two models of the same two atoms, the second moved by 0.5 along each axis. There are no header
// records, which lets a later test expect MODEL as the very first line of the output.
const char* const kModels =
    "MODEL        1\n"
    "ATOM      1  N   GLY A   1       1.000   2.000   3.000  1.00  0.00           N  \n"
    "ATOM      2  CA  GLY A   1       2.000   3.000   4.000  1.00  0.00           C  \n"
    "ENDMDL\n"
    "MODEL        2\n"
    "ATOM      1  N   GLY A   1       1.500   2.500   3.500  1.00  0.00           N  \n"
    "ATOM      2  CA  GLY A   1       2.500   3.500   4.500  1.00  0.00           C  \n"
    "ENDMDL\n"
    "END\n";

// A failed read is recorded with EXPECT and not ASSERT, since ASSERT needs a function returning
// void. The caller then goes on with an empty structure, and the test still counts as failed.
core::Structure read_pdb(const std::string& text, core::Format format = core::Format::Pdb) {
    auto outcome = testing::read(text, {}, format);
    EXPECT_TRUE(outcome.has_value());
    return outcome ? outcome->structure : core::Structure();
}

// Texts and numbers joined by "|".
template <typename... Parts>
std::string joined(const Parts&... parts) {
    std::string out;
    // The separator depends on the text so far and not on the position of the part: "CA", 1 gives
    // "CA|1", but an empty first part followed by 1 gives just "1". Empty parts further on do keep
    // their separator.
    const auto add = [&out](const auto& part) {
        if (!out.empty()) out += '|';
        // The branch is chosen at compile time, because std::to_string takes no text and
        // std::string_view takes no number.
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(part)>>) {
            out += std::to_string(part);
        } else {
            out += std::string_view(part);
        }
    };
    (add(parts), ...);
    return out;
}

// Everything a round trip keeps, as text per atom, residue, chain and bond.
Lines content(const core::Structure& s) {
    // Rows come in a fixed order, atoms, residues, chains, then bonds, so a change of order within
    // one kind shows up as a difference too. Serials, anisotropy and header records have no row,
    // so equal content says nothing about them.
    const core::StructureData& d = s.data();
    Lines out;
    for (const auto atom : core::atom_refs(d)) {
        const core::Vec3f p = atom.position().value_or(core::Vec3f{-1, -1, -1});
        out.push_back(joined(atom.auth_name().value_or("-"), atom.element()->symbol(), p[0], p[1], p[2],
                             atom.occupancy().value_or(-1), atom.b_factor().value_or(-1),
                             int{atom.formal_charge().value_or(0)}, atom.alt_label().value_or("-")));
    }
    const auto& residues = d.topology.residues;
    for (const auto residue : core::residue_refs(d)) {
        // The hetero flag is part of the row, so a residue that turns from HETATM into ATOM
        // records, or back, is noticed even when its name and number stay.
        out.push_back(joined(residue.auth_name().value_or("-"), residues.auth_number[residue.index().index()],
                             residue.ins_code().value_or(""), int{residues.is_hetero(residue.index())}));
    }
    for (const auto chain : core::chain_refs(d)) out.push_back(joined("chain", chain.auth_label().value_or("-")));
    for (const auto& bond : d.bonds.rows()) {
        const auto kind = bond.kind.get();
        // The bond kind is an id that is looked up in this structure's own symbols. Comparing the
        // resolved text keeps the result independent of how each structure numbers its symbols. No
        // kind gives an empty text, an id that can't be resolved gives "?".
        out.push_back(joined(bond.atom_a.value(), bond.atom_b.value(),
                             kind ? d.symbols.resolve(*kind).value_or("?") : std::string_view()));
    }
    return out;
}

TEST(WriterRoundTrip, ReadWriteReadKeepsTheContent) {
    for (const char* fixture : {kProtein, kModels}) {
        const core::Structure first = read_pdb(fixture);
        const auto text = write(first, {});
        // The message is evaluated only when the assertion fails, so error() is not touched on a
        // successful write.
        ASSERT_TRUE(text.has_value()) << text.error()[0].to_string();
        const core::Structure second = read_pdb(text->text);
        EXPECT_EQ(content(second), content(first)) << text->text;
        // content() has no row for the number of models, so it is compared separately; without
        // this a lost second model could go unnoticed.
        EXPECT_EQ(first->coordinates.model_count(), second->coordinates.model_count());
    }
}

TEST(WriterRoundTrip, FourCharacterResidueNamesFillColumn21) {
    // As CHARMM and GROMACS write them: the fourth character in column 21,
    // the chain right after it; a three-character name leaves column 21 blank.
    const std::string text =
        "ATOM      1  N   LYSHA   1      11.104   6.134  -6.504  1.00  0.00           N\n"
        "ATOM      2  CA  LYSHA   1      11.639   6.071  -5.147  1.00  0.00           C\n"
        "ATOM      3  N   ALA A   2      12.000   7.000  -4.000  1.00  0.00           N\n"
        "ATOM      4  N   POPCB   3      13.000   8.000  -3.000  1.00  0.00           N\n"
        "ATOM      5  OH2 TIP3W   4      14.000   9.000  -2.000  1.00  0.00           O\n"
        "END\n";
    const core::Structure first = read_pdb(text);
    std::vector<std::string> names;
    for (const auto residue : core::residue_refs(first.data())) names.emplace_back(residue.name().value_or("-"));
    // The chain letter must not end up in the name: "LYSHA" splits into residue LYSH and chain A,
    // while "ALA A" gives ALA and the same chain.
    EXPECT_EQ(names, (Lines{"LYSH", "ALA", "POPC", "TIP3"}));
    std::vector<std::string> chains;
    for (const auto chain : core::chain_refs(first.data())) chains.emplace_back(chain.auth_label().value_or("-"));
    EXPECT_EQ(chains, (Lines{"A", "B", "W"}));
    const auto written = write(first, {});
    ASSERT_TRUE(written.has_value());
    Lines atoms;
    for (const std::string& l : testing::lines_of(written->text)) {
        // The first 26 characters reach through the residue number, which covers the serial, the
        // names and the chain but leaves out the coordinates.
        if (l.starts_with("ATOM") || l.starts_with("TER")) atoms.push_back(l.substr(0, 26));
    }
    // The input has no TER records, yet the writer ends each of the three chains with one, and it
    // takes the next serial. Chain A has atoms 1 to 3 and TER 4, so the POPC atom moves from
    // serial 4 to 5 and the TIP3 atom from 5 to 7.
    EXPECT_EQ(atoms, (Lines{"ATOM      1  N   LYSHA   1", "ATOM      2  CA  LYSHA   1", "ATOM      3  N   ALA A   2",
                            "TER       4      ALA A   2", "ATOM      5  N   POPCB   3", "TER       6      POPCB   3",
                            "ATOM      7  OH2 TIP3W   4", "TER       8      TIP3W   4"}));
    EXPECT_EQ(content(read_pdb(written->text)), content(first));
}

TEST(WriterRoundTrip, KeptHeaderLinesAreWrittenVerbatimAndReplaceGeneratedOnes) {
    const core::Structure s = read_pdb(kProtein);
    // Without the kept records the comparison below would be about generated lines only, so the
    // test stops here if the reader did not attach them.
    ASSERT_NE(s.extension<header::PdbHeaders>(), nullptr);
    const auto text = write(s, {});
    ASSERT_TRUE(text.has_value());
    const Lines lines = testing::lines_of(text->text);
    const Lines input = testing::lines_of(kProtein);
    // HEADER through CRYST1 come back as they were, once each. The kept HELIX
    // line gives way to the record made from the residues' classes.
    Lines kept(input.begin(), input.begin() + 7);
    // Index 3 is the HELIX line. Taking it out and adding it at the end gives the expected order
    // HEADER, TITLE, REMARK, SSBOND, LINK, CRYST1, HELIX.
    kept.erase(kept.begin() + 3);
    kept.push_back(input[3]);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 7), kept);
    // These counts run over the whole output, since a second, generated SSBOND or LINK record
    // after the first seven lines would escape the comparison above. The input has no SCALE
    // records, and none may be added beside the kept CRYST1.
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("SSBOND"); }), 1);
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("LINK"); }), 1);
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("SCALE"); }), 0);
}

TEST(WriterRoundTrip, KeptHeaderLineWithALineBreakIsRefused) {
    // Written as it is, this text would become two lines, the second one starting like an atom
    // record.
    const core::Structure s = read_pdb(kModels).with_extension(
        header::PdbHeaders(std::vector<header::PdbHeaderRecord>{{"REMARK", "REMARK 999 FIRST\nATOM  99999"}}));
    std::string text;
    core::TextOutput out(text);
    const auto result = render_selected(out, s, {});
    ASSERT_FALSE(result.has_value());
    // The refusal has to come before any output: not even the MODEL line may have been written.
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(testing::context_of(result.error()[0]),
              (std::vector<std::pair<std::string, std::string>>{{"header record", "REMARK"},
                                                                {"reason", "the text holds a line break"}}));
    // An extension without records writes no header at all.
    const auto bare = write(read_pdb(kModels).with_extension(header::PdbHeaders()), {});
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->text.starts_with("MODEL        1\n"));
}

TEST(WriterRoundTrip, PqrAndPdbqtReadBackTheirValues) {
    const std::string pqr =
        "ATOM      1  N   ALA A   1      11.104   6.134  -6.504 -0.3000 1.8240\n"
        "ATOM      2  CA  ALA A   1      11.639   6.071  -5.147  0.2500 1.9080\n"
        "END\n";
    const std::string pdbqt =
        "ROOT\n"
        "ATOM      1  N   ALA A   1      11.104   6.134  -6.504  1.00 12.00    -0.300 N \n"
        "ATOM      2  CA  ALA A   1      11.639   6.071  -5.147  1.00 13.50    +0.250 C \n"
        "ENDROOT\n"
        "TORSDOF 0\n";
    // Both texts are already in the exact layout of the writer, down to the plus sign in "+0.250"
    // and the trailing blanks, so the output can be compared byte for byte. Both tuples have the
    // same type, which the braced list of the loop needs.
    for (const auto& [fixture, format, dialect] : {std::tuple{pqr, core::Format::Pqr, WriteDialect::Pqr},
                                                   std::tuple{pdbqt, core::Format::Pdbqt, WriteDialect::Pdbqt}}) {
        const core::Structure first = read_pdb(fixture, format);
        std::string text;
        core::TextOutput out(text);
        ASSERT_TRUE(write_variant_to(first, {}, dialect, out).has_value());
        EXPECT_EQ(text, fixture);
    }
}

}  // namespace
}  // namespace korvalin::pdb::writer
