// Anisotropy, secondary structure and sequence-reference steps of the
// metadata lowering.

#include <gtest/gtest.h>

#include <sstream>

#include "cif/lower/anisotropy.hpp"
#include "cif/lower/entry.hpp"
#include "cif/lower/references.hpp"
#include "cif/lower/secondary.hpp"
#include "fixtures.hpp"

namespace korvalin::cif::lower {
namespace {

using core::Code;
using core::SecondaryStructure;
using testing::atom_site;
using testing::with_code;

// Atoms 0 and 1 share serial 10 and atom 2 has serial 20, so a test can tell whether a row keyed
// by serial reaches the first atom of that serial or a later one.
const std::string kTwoAtoms =
    atom_site({"ATOM 10 C CA . GLY A 1 1 1 0 0 0 1 10 ? 1", "ATOM 10 C CB . GLY A 1 1 1 0 0 0 1 10 ? 1",
               "ATOM 20 C CA . GLY A 1 2 2 0 0 0 1 10 ? 1"});

// Hands back the structure alone: findings are dropped, so a test that checks them has to call the
// step itself. A failed lowering is recorded and gives a default structure.
core::Structure lowered(const std::string& text) {
    auto out = lower(testing::parse_text(text), {});
    EXPECT_TRUE(out.has_value());
    return out ? out->structure : core::Structure();
}

// Opens the loop with the id item only. Each test appends its component items and then its rows,
// whose values must follow the order of those items.
const std::string kAnisoHeader = "loop_\n_atom_site_anisotrop.id\n";

TEST(Anisotropy, BValuesConvertToU) {
    // After the id, each row gives B11, B22, B33, B12, B13, B23 and U11. The first row has a full
    // set of B values and an unknown U11, so it is converted. The second lacks B11 but has U11 =
    // 0.05, and the two kinds are not combined into one tensor.
    core::Structure s = lowered("data_x\n" + kTwoAtoms + kAnisoHeader +
                                "_atom_site_anisotrop.B[1][1]\n_atom_site_anisotrop.B[2][2]\n"
                                "_atom_site_anisotrop.B[3][3]\n_atom_site_anisotrop.B[1][2]\n"
                                "_atom_site_anisotrop.B[1][3]\n_atom_site_anisotrop.B[2][3]\n"
                                "_atom_site_anisotrop.U[1][1]\n"
                                "10 10 20 30 1 2 3 ?\n20 ? 20 30 1 2 3 0.05\n-1 1 1 1 1 1 1 ?\n99 1 1 1 1 1 1 ?\n");
    const auto& table = s->anisotropy;
    ASSERT_EQ(table.size(), 1u);  // row 2 mixes U and B; -1 and 99 name no atom
    EXPECT_TRUE(table.available());
    auto u = table.for_atom(0);  // serial 10 attaches to its first atom
    ASSERT_TRUE(u.has_value());
    // The comparison is exact, so the expected value is computed in the same precision: the B
    // value as a float, widened to double for the product, then narrowed once. B11 = 10 gives
    // about 0.12665. Index 5 below is the 23 component, from B23 = 3.
    EXPECT_EQ((*u)[0], static_cast<float>(static_cast<double>(10.0f) * 0.012665147955292222));
    EXPECT_EQ((*u)[5], static_cast<float>(static_cast<double>(3.0f) * kBToU));
}

TEST(Anisotropy, ComponentCandidatesAndFallbacks) {
    // Each component may come under several item names, and an unknown value passes on to the next
    // one: U[1][1] is `?`, so 0.02 is taken from u[1][1]. For the 23 component the 0.5 under U_23
    // is used and the 9 under U23 is not. Serial 20 puts the tensor on atom 2.
    core::Structure s = lowered("data_x\n" + kTwoAtoms + kAnisoHeader +
                                "_atom_site_anisotrop.U[1][1]\n_atom_site_anisotrop.u[1][1]\n"
                                "_atom_site_anisotrop.U_22\n_atom_site_anisotrop.u[3][3]\n"
                                "_atom_site_anisotrop.U_12\n_atom_site_anisotrop.U_13\n_atom_site_anisotrop.U23\n"
                                "_atom_site_anisotrop.U_23\n"
                                "20 ? 0.02 0.1 0.2 0.3 0.4 9 0.5\n");
    auto u = s->anisotropy.for_atom(2);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(*u, (core::AnisotropicTensor{0.02f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));

    // The category exists but its one row has no id, so the table has no entries and yet counts as
    // available. Empty and unavailable are separate states.
    core::Structure empty = lowered("data_x\n" + kTwoAtoms + "_atom_site_anisotrop.id ?\n");
    EXPECT_TRUE(empty->anisotropy.empty());
    EXPECT_TRUE(empty->anisotropy.available());
    // atom_site without aniso_ items: the table becomes empty and available.
    EXPECT_TRUE(lowered("data_x\n" + kTwoAtoms)->anisotropy.available());
}

// Rows find the first atom of their serial whether the serials are about as
// many as the atoms or far apart; rows out of atom order come out in atom
// order, the first row naming an atom wins, and a number written as a text
// or as an integer reads as a number.
class AnisotropySerials : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(AnisotropySerials, RowsFindTheFirstAtomOfTheirSerial) {
    const std::int64_t scale = GetParam();
    // Serials are 10, 20 and 30 times the scale. The third belongs to no atom, so its row must be
    // dropped at each spacing.
    const auto serial = [&](int k) { return std::to_string(10 * k * scale); };
    const std::string atoms = atom_site({"ATOM " + serial(1) + " C CA . GLY A 1 1 1 0 0 0 1 10 ? 1",
                                         "ATOM " + serial(1) + " C CB . GLY A 1 1 1 0 0 0 1 10 ? 1",
                                         "ATOM " + serial(2) + " C CA . GLY A 1 2 2 0 0 0 1 10 ? 1"});
    // The row for atom 2 comes before those for atom 0, which checks that input order does not
    // matter. Serial 1 has two rows: the first, with a quoted 0.25 and an integer 1, is kept, and
    // the one with 0.9 is ignored.
    core::Structure s = lowered("data_x\n" + atoms + kAnisoHeader +
                                "_atom_site_anisotrop.U[1][1]\n_atom_site_anisotrop.U[2][2]\n"
                                "_atom_site_anisotrop.U[3][3]\n_atom_site_anisotrop.U[1][2]\n"
                                "_atom_site_anisotrop.U[1][3]\n_atom_site_anisotrop.U[2][3]\n" +
                                serial(2) + " 0.2 0.2 0.2 0 0 0\n" + serial(1) + " '0.25' 1 0.1 0 0 0\n" + serial(1) +
                                " 0.9 0.9 0.9 0 0 0\n" + serial(3) + " 0.5 0.5 0.5 0 0 0\n");
    const auto& table = s->anisotropy;
    ASSERT_EQ(table.size(), 2u) << scale;
    EXPECT_EQ(table.for_atom(0), (core::AnisotropicTensor{0.25f, 1.0f, 0.1f, 0, 0, 0})) << scale;
    // Atom 1 has the same serial as atom 0 but gets no tensor; the second row for that serial does
    // not fall through to it.
    EXPECT_FALSE(table.for_atom(1).has_value()) << scale;
    EXPECT_EQ(table.for_atom(2), (core::AnisotropicTensor{0.2f, 0.2f, 0.2f, 0, 0, 0})) << scale;
}

// Scale 1 keeps the serials at 10 to 30 for three atoms. The largest scale spreads them from
// 100,000,000 to 300,000,000, which still fits a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(Spacing, AnisotropySerials, ::testing::Values(1, 1000, 10'000'000));

TEST(Anisotropy, WithoutEitherCategoryTheTableStays) {
    core::StructureData data = core::StructureData::empty();
    DataBlock block("x");
    // With neither atom_site nor atom_site_anisotrop in the block the step leaves the table as it
    // was, so it stays unavailable. An atom_site category alone would have made it available, as
    // the test above shows.
    lower_anisotropy(block, data);
    EXPECT_FALSE(data.anisotropy.available());
}

// An empty `helix_class` means the row gives no class; an empty `code` means the type assigns no
// secondary structure.
struct ConfCase {
    std::string_view type;
    std::optional<std::int64_t> helix_class;
    std::optional<SecondaryStructure> code;
};

class ConfCode : public ::testing::TestWithParam<ConfCase> {};

TEST_P(ConfCode, ClassesMapToCodes) {
    EXPECT_EQ(conf_code(GetParam().type, GetParam().helix_class), GetParam().code) << GetParam().type;
}

// The class number refines only the general HELX_P type: 5 gives a 3-10 helix, 0 and 11 fall to
// OtherHelix, and a missing class means an alpha helix. More specific types such as HELX_RH_3T_P
// decide by themselves. Matching ignores case, and STRN, BEND and the cut-off HEL give no code.
INSTANTIATE_TEST_SUITE_P(Types, ConfCode,
                         ::testing::Values(ConfCase{"HELX_P", 1, SecondaryStructure::AlphaHelix},
                                           ConfCase{"helx_p", 5, SecondaryStructure::ThreeTenHelix},
                                           ConfCase{"HELX_P", 3, SecondaryStructure::PiHelix},
                                           ConfCase{"HELX_P", 10, SecondaryStructure::PolyProline},
                                           ConfCase{"HELX_P", 0, SecondaryStructure::OtherHelix},
                                           ConfCase{"HELX_P", 11, SecondaryStructure::OtherHelix},
                                           ConfCase{"HELX_P", std::nullopt, SecondaryStructure::AlphaHelix},
                                           ConfCase{"HELX_RH_3T_P", std::nullopt, SecondaryStructure::ThreeTenHelix},
                                           ConfCase{"HELX_LH_PP_P", std::nullopt, SecondaryStructure::PolyProline},
                                           ConfCase{"HELX_LH_P", std::nullopt, SecondaryStructure::OtherHelix},
                                           ConfCase{"TURN_TY1_P", std::nullopt, SecondaryStructure::Turn},
                                           ConfCase{"STRN", std::nullopt, std::nullopt},
                                           ConfCase{"BEND", std::nullopt, std::nullopt},
                                           ConfCase{"HEL", std::nullopt, std::nullopt}));

// Gives ten residues, indices 0 to 6 in chain A and 7 to 9 in chain B. The two rows numbered 4
// become two residues, at indices 3 and 4, so number 5 sits at index 5 and number 6 at index 6.
std::string chain_residues() {
    std::vector<std::string> rows;
    int id = 1;
    // Chain A: label_seq 1..6 with 4 repeated (microheterogeneity), then a
    // ligand without label_seq; chain B: 1..3.
    for (int seq : {1, 2, 3, 4, 4, 5, 6}) {
        rows.push_back("ATOM " + std::to_string(id) + " C CA . GLY A 1 " + std::to_string(seq) + " " +
                       std::to_string(seq) + " 0 0 0 1 10 ? 1");
        ++id;
    }
    for (int seq : {1, 2, 3}) {
        rows.push_back("ATOM " + std::to_string(id) + " C CA . GLY B 1 " + std::to_string(seq) + " " +
                       std::to_string(seq) + " 0 0 0 1 10 ? 1");
        ++id;
    }
    return atom_site(rows);
}

TEST(SecondaryStructureLowering, RangesHelicesAndStrands) {
    // The first row marks A 1 to A 3 as a 3-10 helix by its class 5. The second ends at number 4,
    // which two residues share, so it writes nothing: index 2 keeps its code and indices 3 and 4
    // stay Unknown. The last row makes the whole of chain B an alpha helix.
    const std::string conf =
        "loop_\n_struct_conf.conf_type_id\n_struct_conf.pdbx_PDB_helix_class\n_struct_conf.beg_label_asym_id\n"
        "_struct_conf.beg_label_seq_id\n_struct_conf.end_label_asym_id\n_struct_conf.end_label_seq_id\n"
        "HELX_P 5 A 1 A 3\nHELX_P ? A 3 A 4\nHELX_P 1 B 3 B 1\nHELX_P 1 A 5 B 6\nHELX_P 1 B 1 B 3\n";
    // Strands are laid over the helices: B 2 lies inside the helix B 1 to B 3 and index 8 becomes
    // Strand, while its neighbours 7 and 9 stay AlphaHelix.
    const std::string sheet =
        "loop_\n_struct_sheet_range.beg_label_asym_id\n_struct_sheet_range.beg_label_seq_id\n"
        "_struct_sheet_range.end_label_asym_id\n_struct_sheet_range.end_label_seq_id\nA 5 A 6\nB 2 B 2\n";
    core::Structure s = lowered("data_x\n" + chain_residues() + conf + sheet);
    const auto& codes = s->secondary.structure();
    const auto& sources = s->secondary.source();
    ASSERT_EQ(codes.size(), 10u);
    using enum SecondaryStructure;
    const std::vector<SecondaryStructure> expected = {ThreeTenHelix, ThreeTenHelix, ThreeTenHelix, Unknown, Unknown,
                                                      Strand,        Strand,        AlphaHelix,    Strand,  AlphaHelix};
    EXPECT_EQ(std::vector<SecondaryStructure>(codes.begin(), codes.end()), expected);
    // The source is tracked per residue, next to the code: File where a range wrote it, Unassigned
    // where none did.
    EXPECT_EQ(sources[0], core::SecondarySource::File);
    EXPECT_EQ(sources[3], core::SecondarySource::Unassigned);
}

// Ranges apply in row order, a later one over an earlier; of ranges with the
// same ends the last decides. `residues` residues of chain A, numbered from 1.
struct RangeOrderCase {
    std::string name;
    int residues = 3;
    std::vector<std::string> ranges;  // conf_type_id begin end
    // Holds one code per residue, so its length has to equal `residues`.
    std::vector<SecondaryStructure> expected;
};

class RangeOrder : public ::testing::TestWithParam<RangeOrderCase> {};

TEST_P(RangeOrder, LaterRangesWin) {
    const RangeOrderCase& c = GetParam();
    std::vector<std::string> rows;
    for (int seq = 1; seq <= c.residues; ++seq)
        rows.push_back("ATOM " + std::to_string(seq) + " C CA . GLY A 1 " + std::to_string(seq) + " " +
                       std::to_string(seq) + " 0 0 0 1 10 ? 1");
    std::string conf =
        "loop_\n_struct_conf.conf_type_id\n_struct_conf.beg_label_asym_id\n_struct_conf.beg_label_seq_id\n"
        "_struct_conf.end_label_asym_id\n_struct_conf.end_label_seq_id\n";
    // Chain A is put in for both ends, so a case lists just the type and two residue numbers:
    // "TURN_P 2 2" becomes the row "TURN_P A 2 A 2".
    for (const std::string& range : c.ranges) {
        std::istringstream words(range);
        std::string type, begin, end;
        words >> type >> begin >> end;
        conf += type + " A " + begin + " A " + end + "\n";
    }
    core::Structure s = lowered("data_x\n" + atom_site(rows) + conf);
    const auto& codes = s->secondary.structure();
    EXPECT_EQ(std::vector<SecondaryStructure>(codes.begin(), codes.end()), c.expected);
}

using enum SecondaryStructure;
// In the two last cases the helix over 1-2 is overwritten by a turn at 2 and a 3-10 helix at 1.
// Then "HELX_P 2 1" runs backwards and "TURN_P 1 9" ends at a number no residue has, so neither
// changes anything. That leaves ThreeTenHelix, Turn, and Unknown for a third residue.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeOrder,
    ::testing::Values(RangeOrderCase{"SameEndsLastDecides",
                                     3,
                                     {"HELX_P 1 3", "TURN_P 2 2", "HELX_RH_3T_P 1 3"},
                                     {ThreeTenHelix, ThreeTenHelix, ThreeTenHelix}},
                      RangeOrderCase{
                          "InnerRangeAfterOuter", 3, {"HELX_P 1 3", "TURN_P 2 2"}, {AlphaHelix, Turn, AlphaHelix}},
                      RangeOrderCase{"RepeatedInnerRangeCountsAtItsLastRow",
                                     3,
                                     {"TURN_P 2 2", "HELX_P 1 3", "TURN_P 2 2"},
                                     {AlphaHelix, Turn, AlphaHelix}},
                      // More ranges than pairs of residue numbers, and as many: the same result.
                      RangeOrderCase{"ManyRangesOnFewResidues",
                                     2,
                                     {"HELX_P 1 2", "TURN_P 2 2", "HELX_RH_3T_P 1 1", "HELX_P 2 1", "TURN_P 1 9"},
                                     {ThreeTenHelix, Turn}},
                      RangeOrderCase{"ManyRangesOnMoreResidues",
                                     3,
                                     {"HELX_P 1 2", "TURN_P 2 2", "HELX_RH_3T_P 1 1", "HELX_P 2 1", "TURN_P 1 9"},
                                     {ThreeTenHelix, Turn, Unknown}}),
    [](const auto& info) { return info.param.name; });

// A chain whose residues are not numbered in order finds each range's ends
// by number all the same; a number two residues share is no end.
TEST(SecondaryStructureLowering, ChainsNumberedOutOfOrderFindTheirEnds) {
    std::vector<std::string> rows;
    int id = 1;
    // The numbers 3, 1, 2, 4, 2 sit at indices 0 to 4, and number 2 occurs twice, so it cannot
    // serve as an end.
    for (int seq : {3, 1, 2, 4, 2}) {
        rows.push_back("ATOM " + std::to_string(id) + " C CA . GLY A 1 " + std::to_string(seq) + " " +
                       std::to_string(seq) + " 0 0 0 1 10 ? 1");
        ++id;
    }
    // Ranges run by position, not by number. A 1 to A 4 covers indices 1 to 3, and A 3 to A 1 is a
    // forward range over indices 0 and 1, so it overwrites index 1 with Turn. The third row starts
    // at the shared number 2, and A 4 to A 3 runs backwards from index 3 to 0; both write nothing.
    const std::string conf =
        "loop_\n_struct_conf.conf_type_id\n_struct_conf.beg_label_asym_id\n_struct_conf.beg_label_seq_id\n"
        "_struct_conf.end_label_asym_id\n_struct_conf.end_label_seq_id\n"
        "HELX_P A 1 A 4\nTURN_P A 3 A 1\nHELX_RH_3T_P A 2 A 4\nHELX_P A 4 A 3\n";
    core::Structure s = lowered("data_x\n" + atom_site(rows) + conf);
    const auto& codes = s->secondary.structure();
    EXPECT_EQ(std::vector<SecondaryStructure>(codes.begin(), codes.end()),
              (std::vector<SecondaryStructure>{Turn, Turn, AlphaHelix, AlphaHelix, Unknown}));
}

TEST(SecondaryStructureLowering, UnnumberedResiduesBetweenTheEndsAreWritten) {
    core::StructureData data = core::StructureData::empty();
    const core::SymbolId a = *data.symbols.intern("A");
    // The chain record pushed below stores an entity index, so an entity is created first, without
    // id or description.
    auto entity =
        data.topology.entities.push_with_optional_id(core::NO_SYMBOL, core::EntityKind::Unknown, core::NO_SYMBOL, {});
    // The middle residue has no sequence number, so no range can name it as an end; it can only be
    // covered by lying between two ends.
    for (std::int32_t seq : {1, core::NO_SEQUENCE_NUMBER, 3}) {
        core::ResidueRecord r;
        r.number = seq;
        ASSERT_TRUE(data.topology.residues.push(r, 0, 0));
    }
    // The chain covers residues 0 up to but not including 3, which are the three just pushed.
    ASSERT_TRUE(data.topology.chains.push(core::ChainRecord{a, core::NO_SYMBOL, entity->value()}, 0, 3));
    std::vector<SecondaryStructure> codes(3, SecondaryStructure::Unknown);
    // The ends 1 and 3 are found by number, then each position between them is written, including
    // the unnumbered one.
    assign_range(data, codes, SecondaryStructure::Turn, "A", 1, "A", 3);
    EXPECT_EQ(codes, std::vector<SecondaryStructure>(3, SecondaryStructure::Turn));
    std::vector<SecondaryStructure> none(3, SecondaryStructure::Unknown);
    // Without an end chain the range is dropped as a whole; the start is not marked on its own.
    assign_range(data, none, SecondaryStructure::Turn, "A", 1, std::nullopt, 3);
    EXPECT_EQ(none, std::vector<SecondaryStructure>(3, SecondaryStructure::Unknown));
}

TEST(SequenceReferences, RowsBecomeReferencesAndAlignments) {
    // The first reference has a multi-line sequence, whose line break is removed. The second has
    // no id and is dropped, so id 2 lands at index 1. Of the alignments, row 2 has the fractional
    // start 1.5 and row 3 a start of 3,000,000,000, beyond a signed 32-bit integer; both are
    // dropped, leaving rows 1 and 4.
    core::Structure s =
        lowered("data_x\n" + kTwoAtoms +
                "loop_\n_struct_ref.id\n_struct_ref.entity_id\n_struct_ref.db_name\n_struct_ref.db_code\n"
                "_struct_ref.pdbx_db_accession\n_struct_ref.pdbx_seq_one_letter_code\n"
                "1 1 UNP LYS_CHICK P00698\n;MKTAY\nIAKQR\n;\n? 1 UNP ? ? ?\n2 1 . . . 12345\n"
                "loop_\n_struct_ref_seq.align_id\n_struct_ref_seq.ref_id\n_struct_ref_seq.pdbx_strand_id\n"
                "_struct_ref_seq.seq_align_beg\n_struct_ref_seq.seq_align_end\n_struct_ref_seq.db_align_beg\n"
                "_struct_ref_seq.db_align_end\n1 1 'A, B,,C' 1 129 19 147\n2 1 ? 1.5 2 3 4\n3 1 A 3000000000 2 3 4\n"
                "4 9 ? 1 2 3 4\n");
    auto refs = s.extension<core::SequenceReferences>();
    ASSERT_TRUE(refs);
    ASSERT_EQ(refs->references.size(), 2u);
    EXPECT_EQ(refs->references[0].pdbx_seq_one_letter_code, "MKTAYIAKQR");
    EXPECT_EQ(refs->references[0].db_code, "LYS_CHICK");
    EXPECT_EQ(refs->references[1].id, "2");
    EXPECT_EQ(refs->references[1].db_name, std::nullopt);
    EXPECT_EQ(refs->references[1].pdbx_seq_one_letter_code, std::nullopt);  // a number is not text
    ASSERT_EQ(refs->alignments.size(), 2u);
    // The strand list is split at commas, blanks are trimmed and the empty piece between the two
    // commas is left out. An unknown list gives no strands rather than one named `?`.
    EXPECT_EQ(refs->alignments[0].strand_ids, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(refs->alignments[0].db_align_end, 147);
    EXPECT_TRUE(refs->alignments[1].strand_ids.empty());
    // No reference has id 9, yet the alignment is kept: a reader of the extension cannot assume
    // that `ref_id` leads to an entry in `references`.
    EXPECT_EQ(refs->alignments[1].ref_id, "9");
}

TEST(SequenceReferences, RejectedRowsRaiseE2001) {
    // The first reference row has no id, and the single alignment row starts at 1.5, so each
    // category rejects its row 0. The valid reference in row 1 is still read.
    Document doc = testing::parse_text(
        "data_x\nloop_\n_struct_ref.id\n_struct_ref.entity_id\n? 1\n1 1\n"
        "loop_\n_struct_ref_seq.align_id\n_struct_ref_seq.ref_id\n_struct_ref_seq.seq_align_beg\n"
        "_struct_ref_seq.seq_align_end\n_struct_ref_seq.db_align_beg\n_struct_ref_seq.db_align_end\n"
        "1 1 1.5 2 3 4\n");
    // A capacity of 0 does not limit the collection; two findings are held below.
    core::Diagnostics findings = core::Diagnostics::with_capacity(0);
    core::SequenceReferences refs = read_sequence_references(doc.blocks[0], findings);
    EXPECT_EQ(refs.references.size(), 1u);
    EXPECT_TRUE(refs.alignments.empty());
    const auto& items = findings.items();
    // Must stop the test on a mismatch, since both items are indexed below. The struct_ref finding
    // comes first, followed by the one for struct_ref_seq.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].code, Code::error(2001));
    EXPECT_EQ(items[0].message(), "required category absent");
    EXPECT_EQ(items[0].category, "struct_ref");
    EXPECT_EQ(items[0].row, 0u);
    EXPECT_EQ(items[1].category, "struct_ref_seq");
    EXPECT_EQ(items[1].row, 0u);
    // The row is left out and the entry stands: only a strict read refuses.
    for (const auto& item : items) EXPECT_EQ(item.severity, core::Severity::Strict);
}

TEST(SequenceReferences, AlignmentsAloneAttachTheExtension) {
    // One category is enough for the extension to be attached, so code that finds it must be ready
    // for an empty `references` list. The alignment is kept although its ref_id 1 has no reference
    // row.
    core::Structure s = lowered("data_x\n" + kTwoAtoms +
                                "loop_\n_struct_ref_seq.align_id\n_struct_ref_seq.ref_id\n"
                                "_struct_ref_seq.seq_align_beg\n_struct_ref_seq.seq_align_end\n"
                                "_struct_ref_seq.db_align_beg\n_struct_ref_seq.db_align_end\n1 1 1 2 3 4\n");
    auto refs = s.extension<core::SequenceReferences>();
    ASSERT_TRUE(refs);
    EXPECT_TRUE(refs->references.empty());
    EXPECT_EQ(refs->alignments.size(), 1u);
}

}  // namespace
}  // namespace korvalin::cif::lower
