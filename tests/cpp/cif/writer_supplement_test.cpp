/*
 * Checks the text that the supplement writer adds for space group, refinement, helices, turns and
 * strands, and the polymer types declared for entities. Most tests build glycine chains with
 * `with_states`, turn them into text with `supplement_of`, and compare either the whole text or
 * only the data rows that `rows_of` keeps. The expected rows fix the identifiers and their
 * numbering as well as the ranges, so a change in the order of writing shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "cif/write/polymer.hpp"
#include "cif/write/secondary.hpp"
#include "cif/write/supplement.hpp"
#include "writer_fixtures.hpp"

namespace korvalin::cif::write {
namespace {

using core::SecondarySource;
using core::SecondaryStructure;
using testing::StructureMaker;

constexpr auto H = SecondaryStructure::AlphaHelix;
constexpr auto G = SecondaryStructure::ThreeTenHelix;
constexpr auto E = SecondaryStructure::Strand;
constexpr auto T = SecondaryStructure::Turn;
constexpr auto C = SecondaryStructure::Coil;

// Chains of glycines numbered from 1, with the given states (all from the file
// unless `source` says otherwise).
core::Structure with_states(std::vector<std::vector<SecondaryStructure>> chains,
                            SecondarySource source = SecondarySource::File) {
    StructureMaker m;
    std::vector<SecondaryStructure> all;
    // There are three labels, so callers may pass at most three chains.
    const char* labels[] = {"A", "B", "C"};
    for (std::size_t c = 0; c < chains.size(); ++c) {
        // No author label is given; the expected rows therefore show the chain label in the author
        // columns too.
        m.chain(labels[c], std::nullopt);
        for (std::size_t r = 0; r < chains[c].size(); ++r) {
            m.residue("GLY", static_cast<std::int32_t>(r + 1), static_cast<std::int32_t>(r + 1))
                .atom({.name = "CA", .element = "C"});
            // States are collected in the order residues are added, across chains, so that
            // position i in the table belongs to residue i. With chains of 4, 2 and 1 residues,
            // the first state of the second chain is entry 4.
            all.push_back(chains[c][r]);
        }
    }
    core::StructureData d = m.finish_data();
    // The source list must be sized before `all` is moved into the table below.
    auto sources = core::SharedVec<SecondarySource>(std::vector(all.size(), source));
    d.secondary = core::SecondaryTable(core::SharedVec<SecondaryStructure>(std::move(all)), std::move(sources));
    return core::Structure(std::move(d));
}

std::string supplement_of(const core::Structure& s, std::optional<std::string_view> extra = std::nullopt) {
    // `extra` is passed on unchanged; with no value only the structure itself contributes text.
    std::string out;
    supplement::write(out, s, extra);
    return out;
}

// The rows of the text, without headers and "#" lines.
std::vector<std::string> rows_of(const std::string& text) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    // Expects each line, the last included, to end in a line feed, because the next start is taken
    // from the position of the one just found.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (!line.starts_with("_") && line != "loop_" && line != "#") rows.push_back(line);
        start = end + 1;
    }
    return rows;
}

TEST(WriterSupplement, NothingToWrite) {
    EXPECT_EQ(supplement_of(StructureMaker().finish()), "");
    // Coil residues make no range, so a chain of nothing else gives no header and no "#" line
    // either.
    EXPECT_EQ(supplement_of(with_states({{C, C}})), "");
}

TEST(WriterSupplement, SpaceGroupQuotedAndLeftOutWhenExtraHasOne) {
    core::StructureData d;
    d.metadata.space_group = "P 21 21 21";
    const core::Structure s(d);
    EXPECT_EQ(supplement_of(s), "_symmetry.space_group_name_H-M   'P 21 21 21'\n#\n");
    // Either of two item names in the extra text, this one or the `_symmetry` one below, keeps the
    // structure's own space group out, so the value is not given twice.
    EXPECT_EQ(supplement_of(s, "_space_group.name_H-M_alt 'P 1'\n"), "_space_group.name_H-M_alt 'P 1'\n");
    EXPECT_EQ(supplement_of(s, "_symmetry.space_group_name_H-M 'P 1'"), "_symmetry.space_group_name_H-M 'P 1'\n");
}

// `refine_line` is the value as it stands in the text, quotes included; `method` without a value
// stands for a structure that names no method.
struct MethodCase {
    std::optional<std::string> method;
    std::string_view refine_line;
};

class WriterRefinement : public ::testing::TestWithParam<MethodCase> {};

TEST_P(WriterRefinement, IdentifierFollowsTheMethod) {
    core::StructureData d;
    // A resolution is set in each case, and it comes out with four decimals: 2.0 becomes 2.0000.
    d.metadata.resolution = 2.0f;
    d.metadata.method = GetParam().method;
    EXPECT_EQ(supplement_of(core::Structure(d)), std::string("_refine.pdbx_refine_id   ") +
                                                     std::string(GetParam().refine_line) +
                                                     "\n_refine.ls_d_res_high   2.0000\n#\n");
}

// The cases show that a missing method becomes X-ray diffraction, that case does not matter, and
// that a list naming both X-ray and neutron diffraction gives the neutron one although it stands
// second. Other methods pass through by name.
INSTANTIATE_TEST_SUITE_P(Methods, WriterRefinement,
                         ::testing::Values(MethodCase{std::nullopt, "'X-RAY DIFFRACTION'"},
                                           MethodCase{"X-RAY DIFFRACTION", "'X-RAY DIFFRACTION'"},
                                           MethodCase{"x-ray diffraction", "'X-RAY DIFFRACTION'"},
                                           MethodCase{"neutron diffraction", "'NEUTRON DIFFRACTION'"},
                                           MethodCase{"X-RAY DIFFRACTION, Neutron Diffraction",
                                                      "'NEUTRON DIFFRACTION'"},
                                           MethodCase{"ELECTRON MICROSCOPY", "'ELECTRON MICROSCOPY'"},
                                           MethodCase{"SOLUTION NMR", "'SOLUTION NMR'"}));

TEST(WriterSupplement, HelixRunsGetTheirClasses) {
    // A change of helix class ends a run even without a gap: residues 1 to 3 form class 1 and
    // residues 4 to 5 class 5. Identifiers run on across the classes as C1 and C2.
    const auto rows = rows_of(supplement_of(with_states({{H, H, H, G, G}})));
    EXPECT_EQ(rows, (std::vector<std::string>{"HELX_P C1 1 GLY A 1 GLY A 3 GLY A 1 GLY A 3",
                                              "HELX_P C2 5 GLY A 4 GLY A 5 GLY A 4 GLY A 5"}));
}

TEST(WriterSupplement, RunsStopAtCoilAndAtChainEnds) {
    // Chain A ends in a turn and chain B begins with one, yet they give two rows, C3 and C4, since
    // a run does not cross a chain end. Helices and turns share one counter, and strands, written
    // after them, have their own. A run of one residue is still a range, with equal ends.
    const auto rows = rows_of(supplement_of(with_states({{H, C, H, T}, {T, E}, {E}})));
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "HELX_P C1 1 GLY A 1 GLY A 1 GLY A 1 GLY A 1", "HELX_P C2 1 GLY A 3 GLY A 3 GLY A 3 GLY A 3",
                        "TURN_P C3 . GLY A 4 GLY A 4 GLY A 4 GLY A 4", "TURN_P C4 . GLY B 1 GLY B 1 GLY B 1 GLY B 1",
                        "S1 1 GLY B 2 GLY B 2 GLY B 2 GLY B 2", "S2 1 GLY C 1 GLY C 1 GLY C 1 GLY C 1"}));
}

TEST(WriterSupplement, ComputedAssignmentsAreNotWritten) {
    // States marked Dssp or CaOnly are dropped, while Unassigned ones are written just like those
    // from the file.
    EXPECT_EQ(supplement_of(with_states({{H, H}}, SecondarySource::Dssp)), "");
    EXPECT_EQ(supplement_of(with_states({{E, E}}, SecondarySource::CaOnly)), "");
    EXPECT_NE(supplement_of(with_states({{H, H}}, SecondarySource::Unassigned)), "");
}

TEST(WriterSupplement, RangesNoReaderCouldPlaceAreLeftOutAndCounted) {
    // Chain A: residues numbered 1, 2, 3, 2, 5. The helix over 1-2 ends at a
    // number residue 4 shares; the helix 5-5 and the strand 3-3 can be found.
    core::StructureData d = with_states({{H, H, E, C, H}}).data();
    // Index 3 is the fourth residue, a coil. Its own state makes no row, but its number now makes
    // the end of the first helix ambiguous.
    d.topology.residues.number.mut()[3] = 2;
    const core::Structure shared(d);
    // The remaining helix is C1, not C2: a range that is left out uses up no identifier.
    EXPECT_EQ(rows_of(supplement_of(shared)), (std::vector<std::string>{"HELX_P C1 1 GLY A 5 GLY A 5 GLY A 5 GLY A 5",
                                                                        "S1 1 GLY A 3 GLY A 3 GLY A 3 GLY A 3"}));
    EXPECT_EQ(secondary::unwritten_ranges(shared), 1u);
    // A range may not end at a residue without a label number either; the
    // waters of another chain sharing numbers take nothing away.
    d = with_states({{H, H, H}, {C, C}}).data();
    // Index 2 is the last residue of the helix, so the range loses its end. Index 4 is the second
    // residue of chain B, which now repeats number 1, but both residues there are coil and add
    // nothing to the count.
    d.topology.residues.number.mut()[2] = core::NO_SEQUENCE_NUMBER;
    d.topology.residues.number.mut()[4] = 1;
    EXPECT_EQ(secondary::unwritten_ranges(core::Structure(d)), 1u);
    // Both chains number their residues 1 and 2; the same number in different chains is no
    // conflict.
    EXPECT_EQ(secondary::unwritten_ranges(with_states({{H, H}, {C, C}})), 0u);
}

TEST(WriterSupplement, RaggedEnsembleWritesItsFirstModelsRanges) {
    core::StructureData d;
    (void)d.topology.models.push(1, 0, 0);
    (void)d.topology.models.push(2, 0, 0);
    // The outer structure has two models without chains of its own, and the residues live in the
    // two member structures. Only the helix of the first member is expected; the strand of the
    // second must not appear.
    d.coordinates = core::CoordinateStore::ragged({with_states({{H, H, C}}), with_states({{C, E, E}})});
    EXPECT_EQ(rows_of(supplement_of(core::Structure(d))),
              (std::vector<std::string>{"HELX_P C1 1 GLY A 1 GLY A 2 GLY A 1 GLY A 2"}));
}

TEST(WriterSupplement, AuthorColumnsFallBackToLabels) {
    StructureMaker m;
    m.chain("A", std::nullopt);
    m.residue("GLY", 1, core::NO_SEQUENCE_NUMBER).atom({.name = "CA", .element = "C"});
    core::StructureData d = m.finish_data();
    // Together with the absent chain label and author number, this leaves all author values empty,
    // so the last columns must repeat GLY A 1.
    d.topology.residues.auth_name.mut()[0] = core::NO_SYMBOL;
    // The source table is empty here, and the turn is written all the same.
    d.secondary = core::SecondaryTable(core::SharedVec<SecondaryStructure>(std::vector{T}), {});
    const auto rows = rows_of(supplement_of(core::Structure(d)));
    EXPECT_EQ(rows, std::vector<std::string>{"TURN_P C1 . GLY A 1 GLY A 1 GLY A 1 GLY A 1"});
}

TEST(WriterSupplement, StrandLoopHeaderAndSheetIds) {
    // One strand in each of two chains gives sheets S1 and S2, each with range 1. With no helix or
    // turn present, the `_struct_conf` loop must be missing entirely rather than written empty.
    const std::string text = supplement_of(with_states({{E}, {E}}));
    EXPECT_EQ(text.find("_struct_conf"), std::string::npos);
    EXPECT_TRUE(
        text.starts_with("loop_\n_struct_sheet_range.sheet_id\n_struct_sheet_range.id\n"
                         "_struct_sheet_range.beg_label_comp_id\n"));
    EXPECT_TRUE(text.ends_with("S1 1 GLY A 1 GLY A 1 GLY A 1 GLY A 1\nS2 1 GLY B 1 GLY B 1 GLY B 1 GLY B 1\n#\n"));
}

TEST(WriterSupplement, ExtraTextGetsOneFinalLineFeed) {
    // The structure is empty, so the output is the extra text alone; a line feed is added only
    // where it is missing, and empty text stays empty.
    const core::Structure s;
    EXPECT_EQ(supplement_of(s, "_a.b c"), "_a.b c\n");
    EXPECT_EQ(supplement_of(s, "_a.b c\n"), "_a.b c\n");
    EXPECT_EQ(supplement_of(s, ""), "");
}

TEST(WriterSupplement, DeclaredPolymerTypes) {
    StructureMaker m;
    m.entity("1", core::EntityKind::Polymer)
        .entity("2", core::EntityKind::Water)
        .entity("3", core::EntityKind::Polymer);
    // The third argument is the index of the entity. Entity 0 is used by A, C and E: the None of A
    // is passed over, the Rna of C decides, and the Protein of E comes too late to change it.
    // Entity 1 is water and entity 2 has kind Other, so neither gets an entry.
    m.chain("A", std::nullopt, 0, core::PolymerKind::None);
    m.chain("B", std::nullopt, 1, core::PolymerKind::None);
    m.chain("C", std::nullopt, 0, core::PolymerKind::Rna);
    m.chain("D", std::nullopt, 2, core::PolymerKind::Other);
    m.chain("E", std::nullopt, 0, core::PolymerKind::Protein);
    const auto declared = polymer::declared_polymer_types(m.finish());
    ASSERT_EQ(declared.size(), 1u);
    EXPECT_EQ(declared[0].first, 0u);
    EXPECT_EQ(declared[0].second, "polyribonucleotide");
}

}  // namespace
}  // namespace korvalin::cif::write
