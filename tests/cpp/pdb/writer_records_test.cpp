/*
 * Tests the records that describe relations between residues or atoms: HELIX and SHEET from
 * secondary structure classes, and LINK, SSBOND and CONECT from bonds. Lower-level functions such
 * as secondary_segments, classify and endpoint are called directly where a rule is easier to see
 * alone, and whole writes confirm the resulting columns. The helpers filter written text by record
 * name and reduce precheck findings to their field. Some input that PDB cannot express is refused,
 * other input is left out, with or without a warning, and the tests keep these outcomes apart.
 */
#include <gtest/gtest.h>

#include "core/io/text_output.hpp"
#include "pdb/writer/connections.hpp"
#include "pdb/writer/pdb.hpp"
#include "pdb/writer/secondary.hpp"
#include "writer_fixture.hpp"

namespace korvalin::pdb::writer {
namespace {

using core::SecondarySource;
using core::SecondaryStructure;
using testing::ChainSpec;
using testing::context_of;
using testing::lines_of;
using testing::ResidueSpec;
using Lines = std::vector<std::string>;

// The records of the written text that begin with `name`.
Lines records(const std::string& text, std::string_view name) {
    Lines out;
    for (auto& line : lines_of(text))
        if (line.starts_with(name)) out.push_back(line);
    return out;
}

std::string records_written(const core::Structure& s, const PdbOptions& options = {}) {
    auto text = write(s, options);
    EXPECT_TRUE(text.has_value());
    return text ? text->text : std::string();
}

// Runs the secondary structure check alone, without writing, and returns the field of each
// finding. An empty list means that the check has no objection.
std::vector<std::string> precheck_fields(const core::Structure& s, const PdbOptions& options = {}) {
    std::vector<std::string> fields;
    for (const auto& f : secondary_precheck(s, options)) {
        // A writer's own code, and a message that says what PDB cannot hold.
        EXPECT_EQ(f.code, core::Code::error(4105));
        EXPECT_TRUE(
            f.message().ends_with("; write mmCIF or BinaryCIF to keep the secondary structure, or clear it "
                                  "before writing PDB"))
            << f.message();
        // Dereferenced unchecked: a finding of this check must carry a "field" item.
        fields.emplace_back(*f.context_value("field"));
    }
    return fields;
}

// Marks the half-open range from first to end, so assign(a, 0, 10, ...) covers residues 0 to 9.
// The end must not exceed the number of residues.
void assign(ChainSpec& chain, std::size_t first, std::size_t end, SecondaryStructure kind,
            SecondarySource source = SecondarySource::File) {
    for (std::size_t r = first; r < end; ++r) {
        chain.residues[r].secondary = kind;
        chain.residues[r].source = source;
    }
}

// Helices and strands share one counter that also runs on across chains, giving 1, 2 and 3. A
// strand is written as a sheet of its own with one strand and sense 0. The helix class is 1 for
// alpha and 5 for 3-10, and the length in residues closes the line.
TEST(SecondaryRecords, HelixThenSheetNumberedInOneSequence) {
    ChainSpec a = testing::chain_of(15);
    assign(a, 0, 10, SecondaryStructure::AlphaHelix);
    assign(a, 10, 15, SecondaryStructure::Strand);
    ChainSpec b = testing::chain_of(2, 1, "B");
    assign(b, 0, 2, SecondaryStructure::ThreeTenHelix);
    const std::string text = records_written(testing::structure({a, b}));
    EXPECT_EQ(lines_of(text)[0], "HELIX    1   1 ALA A    1  ALA A   10  1                                  10");
    EXPECT_EQ(lines_of(text)[1], "SHEET    2   2 1 ALA A  11  ALA A  15  0");
    EXPECT_EQ(lines_of(text)[2], "HELIX    3   3 ALA B    1  ALA B    2  5                                   2");
}

TEST(SecondaryRecords, SegmentsSplitAtClassChangesEmptyResiduesAndComputedClasses) {
    ChainSpec a = testing::chain_of(9);
    assign(a, 0, 2, SecondaryStructure::AlphaHelix);
    assign(a, 2, 4, SecondaryStructure::ThreeTenHelix);
    assign(a, 4, 7, SecondaryStructure::AlphaHelix);
    // Residue 5 has the same class as its neighbours, but without atoms it ends the run, so
    // residues 4 and 6 become two segments of one residue each.
    a.residues[5].atoms.clear();
    assign(a, 7, 8, SecondaryStructure::Turn);
    // The same class as earlier segments, but computed by DSSP instead of read from the file,
    // which keeps it out of the result. The turn before it gives no segment either.
    assign(a, 8, 9, SecondaryStructure::AlphaHelix, SecondarySource::Dssp);
    const core::Structure s = testing::structure({a});
    std::vector<std::tuple<std::uint32_t, std::uint32_t, SecondaryStructure>> segments;
    for (const auto& seg : secondary_segments(s.data()))
        segments.emplace_back(seg.first.value(), seg.last.value(), seg.kind);
    EXPECT_EQ(segments, (std::vector<std::tuple<std::uint32_t, std::uint32_t, SecondaryStructure>>{
                            {0, 1, SecondaryStructure::AlphaHelix},
                            {2, 3, SecondaryStructure::ThreeTenHelix},
                            {4, 4, SecondaryStructure::AlphaHelix},
                            {6, 6, SecondaryStructure::AlphaHelix}}));
}

TEST(SecondaryRecords, PrecheckLimits) {
    // 1,000 one-residue helices separated by coils.
    ChainSpec many = testing::chain_of(1999);
    // Marks the residues 0, 2, ... 1998, which makes 1000 separate helices, one more than the
    // three-digit serial can number. Dropping the last residue below leaves exactly 999.
    for (std::size_t r = 0; r < many.residues.size(); r += 2) assign(many, r, r + 1, SecondaryStructure::AlphaHelix);
    EXPECT_EQ(precheck_fields(testing::structure({many})),
              (std::vector<std::string>{"secondary record serial exceeds 999"}));
    many.residues.pop_back();
    EXPECT_TRUE(precheck_fields(testing::structure({many})).empty());

    // The helix ends at residue 10000, too wide for four decimal columns; with hybrid-36 the same
    // end is written A000.
    ChainSpec wide = testing::chain_of(2, 9999);
    assign(wide, 0, 2, SecondaryStructure::AlphaHelix);
    EXPECT_EQ(precheck_fields(testing::structure({wide})),
              (std::vector<std::string>{"secondary endpoint identity does not fit PDB"}));
    PdbOptions hybrid;
    hybrid.hybrid36 = true;
    EXPECT_TRUE(precheck_fields(testing::structure({wide}), hybrid).empty());
}

TEST(SecondaryRecords, SegmentsNoReaderCouldPlaceAreLeftOutWithAWarning) {
    // Residues 1 and 3 of chain A both numbered 1: a strand ending at either
    // cannot be found again; one between them can.
    ChainSpec a = testing::chain_of(5);
    // Indices 0 and 2 now share number 1. The strand at index 0 begins and ends on the ambiguous
    // number, while the helix at indices 3 and 4 has unique ends.
    a.residues[2].number = 1;
    assign(a, 0, 1, SecondaryStructure::Strand);
    assign(a, 3, 5, SecondaryStructure::AlphaHelix);
    const core::Structure s = testing::structure({a});
    // An ambiguous end is no ground for refusal, so the precheck stays silent and the loss appears
    // as a warning of the write.
    EXPECT_TRUE(precheck_fields(s).empty());
    auto text = write(s, {});
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(records(text->text, "SHEET").empty());
    // The helix has serial 1: the omitted strand used up no number.
    EXPECT_EQ(records(text->text, "HELIX"),
              (Lines{"HELIX    1   1 ALA A    4  ALA A    5  1                                   2"}));
    ASSERT_EQ(text->warnings.size(), 1u);
    EXPECT_EQ(text->warnings[0].code, core::Code::warning(4101));
    EXPECT_TRUE(text->warnings[0].message().starts_with("1 HELIX or SHEET record(s) begin or end at a residue"));
}

TEST(SecondaryRecords, ComputedClassesSuppressKeptHelixLinesWithoutWritingRecords) {
    ChainSpec a = testing::chain_of(3);
    // The class comes from DSSP and not from the file, so no segment arises and no HELIX line is
    // written.
    assign(a, 0, 3, SecondaryStructure::AlphaHelix, SecondarySource::Dssp);
    const std::string text = records_written(testing::structure({a}));
    EXPECT_TRUE(records(text, "HELIX").empty());
}

// Three single-atom residues with easy distances: atom 1 lies at (3, 4, 0), 5 from atom 0 at the
// origin, and atom 2 lies 2 away from atom 0.
core::StructureData linked() {
    ChainSpec a;
    ResidueSpec cys;
    cys.name = "CYS";
    cys.atoms = {testing::atom("SG", "S")};
    cys.atoms[0].position = core::Vec3f{0.0f, 0.0f, 0.0f};
    ResidueSpec zn;
    zn.name = "ZN";
    zn.number = 2;
    zn.hetero = true;
    zn.atoms = {testing::atom("ZN", "Zn")};
    zn.atoms[0].position = core::Vec3f{3.0f, 4.0f, 0.0f};
    ResidueSpec cys3 = cys;
    cys3.number = 3;
    cys3.atoms[0].position = core::Vec3f{0.0f, 2.0f, 0.0f};
    a.residues = {cys, zn, cys3};
    return testing::payload({a});
}

TEST(ConnectionRecords, LinkAndSsbondByConnectionType) {
    core::StructureData data = linked();
    // One bond for each outcome: a LINK of length 5.00, an SSBOND of length 2.00, and a hydrogen
    // bond that yields no record. None of the three falls back to CONECT.
    data.bonds = testing::bonds(data, {{0, 1, "metalc"}, {0, 2, "disulf"}, {1, 2, "hydrog"}});
    const std::string text = records_written(core::Structure(std::move(data)));
    EXPECT_EQ(records(text, "LINK"),
              (Lines{"LINK         SG  CYS A   1                ZN    ZN A   2     1555   1555  5.00"}));
    EXPECT_EQ(records(text, "SSBOND"),
              (Lines{"SSBOND   1 CYS A    1    CYS A    3                          1555   1555  2.00"}));
    EXPECT_TRUE(records(text, "CONECT").empty());
}

TEST(ConnectionRecords, Classification) {
    core::StructureData data = linked();
    // Interns the kind into the same data that classify receives, since the record holds a symbol
    // and not the text.
    const auto bond = [&](std::string kind, core::BondProvenance provenance = core::BondProvenance::File) {
        core::BondRecord record;
        if (!kind.empty()) record.kind = core::OptionalSymbol(testing::intern(data, kind));
        record.provenance = provenance;
        return classify(data, record);
    };
    EXPECT_EQ(bond("disulf"), ConnectionRecord::Ssbond);
    EXPECT_EQ(bond("covale"), ConnectionRecord::Link);
    EXPECT_EQ(bond("covale_base"), ConnectionRecord::Link);
    EXPECT_EQ(bond("metalc"), ConnectionRecord::Link);
    EXPECT_EQ(bond("modres"), ConnectionRecord::Link);
    EXPECT_EQ(bond("hydrog"), ConnectionRecord::None);
    // Kinds are compared with their case, so a capital letter makes the kind unknown.
    EXPECT_EQ(bond("Disulf"), ConnectionRecord::None);
    EXPECT_EQ(bond(""), ConnectionRecord::None);
    // Provenance outranks the kind: a bond guessed from distance gets no record even with a kind
    // that would otherwise mean LINK.
    EXPECT_EQ(bond("covale", core::BondProvenance::InferredDistance), ConnectionRecord::None);
}

TEST(ConnectionRecords, LinkWithoutPositionsShowsZeroAndTooLongADistanceIsRefused) {
    core::StructureData data = linked();
    data.bonds = testing::bonds(data, {{0, 1, "covale"}});
    // Copied after the bonds are set and before data is moved away, so the second half of the test
    // has the same bond with other coordinates.
    core::StructureData far = data;
    const core::Structure s(std::move(data));
    const auto a = endpoint(s.data(), core::AtomIndex(0), {});
    auto b = endpoint(s.data(), core::AtomIndex(1), {});
    ASSERT_TRUE(a && b);
    // With a position missing at one end the distance is 0.0, not an error.
    b->position.reset();
    EXPECT_EQ(endpoint_distance(*a, *b), 0.0);

    auto block = core::CoordinateBlock::with_capacity(3);
    block.push({0.0f, 0.0f, 0.0f});
    // 150 is written as 150.00, six characters for the five columns of the LINK distance, so the
    // whole write is refused.
    block.push({150.0f, 0.0f, 0.0f});
    block.push({0.0f, 2.0f, 0.0f});
    far.coordinates = core::CoordinateStore::shared(std::move(block));
    const auto refused = write(core::Structure(std::move(far)), {});
    ASSERT_FALSE(refused.has_value());
    ASSERT_EQ(refused.error().size(), 1u);
    EXPECT_EQ(context_of(refused.error()[0]), (std::vector<std::pair<std::string, std::string>>{
                                                  {"bond", "0"}, {"field", "LINK distance"}, {"value", "150"}}));
}

TEST(ConnectionRecords, ConectListsFourPartnersToALineOnce) {
    ChainSpec a;
    ResidueSpec het;
    het.name = "LIG";
    het.hetero = true;
    het.atoms.assign(7, testing::atom("C", "C"));
    a.residues = {het};
    core::StructureData data = testing::payload({a});
    // Atom 0 has six partners, and a line holds four, so serial 1 needs two lines. The bond {1, 0}
    // repeats {0, 1} in reverse and adds nothing. The covale bond belongs to LINK, and the
    // inferred one is not written at all, so serials 3 to 6 list serial 1 alone.
    data.bonds = testing::bonds(data, {{0, 1, ""},
                                       {0, 2, ""},
                                       {0, 3, ""},
                                       {0, 4, ""},
                                       {0, 5, ""},
                                       {0, 6, ""},
                                       {1, 0, ""},
                                       {2, 3, "covale"},
                                       {4, 5, "", core::BondProvenance::InferredDistance}});
    const Lines conect = records(records_written(core::Structure(std::move(data))), "CONECT");
    EXPECT_EQ(conect,
              (Lines{"CONECT    1    2    3    4    5", "CONECT    1    6    7", "CONECT    2    1", "CONECT    3    1",
                     "CONECT    4    1", "CONECT    5    1", "CONECT    6    1", "CONECT    7    1"}));
}

TEST(ConnectionRecords, ConectSerialsAreHybridWhenAsked) {
    PdbOptions hybrid;
    hybrid.hybrid36 = true;
    // Setting the serials by hand avoids a structure of 100000 atoms. The data holds no atoms at
    // all; the bond and this map are enough for the function.
    SerialMap serials;
    serials.set(core::AtomIndex(0), 100000);
    serials.set(core::AtomIndex(1), 2);
    core::StructureData data = testing::payload({});
    data.bonds = testing::bonds(data, {{0, 1, ""}});
    std::string text;
    core::TextOutput out(text);
    write_conect_records(out, data, serials, hybrid);
    // Lines follow the serial and not the atom index: atom 1 with serial 2 comes before atom 0
    // with serial 100000. The five-column fields touch, so A0000 stands directly behind its
    // neighbour.
    EXPECT_EQ(text, "CONECT    2A0000\nCONECTA0000    2\n");
}

}  // namespace
}  // namespace korvalin::pdb::writer
