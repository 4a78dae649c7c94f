/*
 * Checks the assignment of secondary structure to residues and its merge with the records a file
 * already holds. Coordinates come from ideal backbones or computed CA traces; assign() runs the
 * assignment with a chosen number of workers, and the results are compared as one letter per
 * residue for the structure and one for its source. Residues with a full backbone get DSSP codes,
 * chains made of CA atoms alone get a coarse assignment from windows of four, and the rest stay
 * unassigned. Separate tests cover the gathering of backbone atoms, the ranking of sources in a
 * merge and equal results for different worker counts.
 */
#include "chem/secondary/assign.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "backbone_fixture.hpp"
#include "chem/bonds/atom_facts.hpp"
#include "core/execution/context.hpp"
#include "core/io/format.hpp"
#include "core/io/read_options.hpp"
#include "pdb/reader/entry.hpp"
#include "structure_fixture.hpp"

namespace korvalin::chem::secondary {
namespace {

using testing::Backbones;
using testing::Molecule;
using Code = core::SecondaryStructure;
using Source = core::SecondarySource;

core::ExecutionContext context(std::size_t workers) {
    return core::ExecutionContext::builder().workers(workers).finish();
}

std::vector<ResidueSecondary> assign(const core::Structure& s, std::size_t workers = 1) {
    return assign_secondary_structure_in(s, context(workers));
}

// One chain of residues named `name`, atoms N, CA, C, O where the record
// has them.
void add_chain(Molecule& m, const Backbones& backbones, std::string_view name = "ALA") {
    m.chain();
    for (const DsspBackbone& b : backbones) {
        m.residue(name);
        // An atom the record lacks is left out entirely, not added without a position, so
        // resetting one field of a backbone removes that atom from the residue.
        if (b.n) m.atom("N", "N", *b.n);
        if (b.ca) m.atom("CA", "C", *b.ca);
        if (b.c) m.atom("C", "C", *b.c);
        if (b.o) m.atom("O", "O", *b.o);
    }
}

// One chain of residues holding a single atom named "CA" each.
void add_ca_chain(Molecule& m, const std::vector<core::Vec3f>& cas, std::string_view residue = "ALA",
                  std::string_view element = "C") {
    m.chain();
    for (const core::Vec3f& p : cas) m.residue(residue).atom("CA", element, p);
}

// Four CA atoms with consecutive distances `step` (the middle one `middle`)
// in a plane, bent so that CA(0)-CA(3) is `span` when the middle step equals
// `step`.
std::vector<core::Vec3f> ca_window(double span, double step = 3.8, std::optional<double> middle = std::nullopt) {
    // Each outer step adds step * c along the axis of the middle step, so the ends are step + 2 *
    // step * c = span apart. For a span of 5.5 and a step of 3.8, c is about 0.224. The span must
    // not exceed three steps, here 11.4, or the square root gets a negative argument.
    const double c = (span / step - 1.0) / 2.0, s = std::sqrt(1.0 - c * c);
    const double m = middle.value_or(step);
    const auto v = [](double x, double y) { return core::Vec3f{static_cast<float>(x), static_cast<float>(y), 0.0f}; };
    // The first and last atoms have the same y, so their distance is the difference in x, m + 2 *
    // step * c. A middle step of 4.6 thus stretches a span of 5.5 to 6.3.
    return {v(-step * c, step * s), v(0, 0), v(m, 0), v(m + step * c, step * s)};
}

std::string assigned_letters(const std::vector<ResidueSecondary>& assigned) {
    std::vector<Code> codes;
    for (const ResidueSecondary& a : assigned) codes.push_back(a.structure);
    return testing::letters(codes);
}

// One letter per residue: D for DSSP, C for the CA-only method, F for the file and u for anything
// else, which includes a source value outside the enumeration.
std::string sources(const std::vector<ResidueSecondary>& assigned) {
    std::string out;
    for (const ResidueSecondary& a : assigned) {
        out += a.source == Source::Dssp ? 'D' : a.source == Source::CaOnly ? 'C' : a.source == Source::File ? 'F' : 'u';
    }
    return out;
}

// Without O(6) the turns that start at 0 to 5 and at 7 remain. Consecutive turns 0 to 5 make
// residues 1 to 8 helical, and the single turn at 7 gives T for 9 and 10. Residue 6 lies inside
// the helix but lacks an atom, so it is left unassigned, and its neighbours keep their H.
TEST(SecondaryAssignment, FullBackbonesGetDsspAndTheOthersStayUnassigned) {
    Backbones helix = testing::uniform_peptide(12, -57.0, -47.0);
    helix[6].o.reset();
    Molecule m;
    add_chain(m, helix);
    // Two waters in a chain of their own have no backbone and give the last two question marks.
    m.chain().residue("HOH").atom("O", "O", core::Vec3f{30, 30, 30});
    m.residue("HOH").atom("O", "O", core::Vec3f{33, 30, 30});
    const std::vector<ResidueSecondary> out = assign(m.finish());
    EXPECT_EQ(assigned_letters(out), "-HHHHH?HHTT-??");  // O(6) accepts nothing: one α turn less
    EXPECT_EQ(sources(out), "DDDDDDuDDDDDuu");
    EXPECT_TRUE(assign(Molecule().finish()).empty());
}

// Each atom has its own x, so the coordinate in a field tells which atom was taken. The first N
// and the first CA of PRX have no position and are passed over, the B location of CA comes too
// late, and OXT and O1 are not accepted in place of O.
TEST(SecondaryAssignment, GatheringTakesTheFirstAtomOfEachNameThatHasAPosition) {
    Molecule m;
    m.chain().residue("PRO");
    m.atom("N", "N", std::nullopt).atom("N", "N", core::Vec3f{1, 0, 0});
    m.atom("CA", "C", core::Vec3f{2, 0, 0}, "A").atom("CA", "C", core::Vec3f{9, 9, 9}, "B");
    m.atom("C", "C", core::Vec3f{3, 0, 0}).atom("OXT", "O", core::Vec3f{4, 0, 0}).atom("O1", "O", core::Vec3f{5, 0, 0});
    m.residue("PRX")
        .atom("CA", "C", std::nullopt)
        .atom("CA", "C", core::Vec3f{6, 0, 0})
        .atom("O", "O", core::Vec3f{7, 0, 0});
    m.atom("O", "O", core::Vec3f{8, 0, 0});
    // All four filled by the first atoms; the later ones of those names change nothing.
    m.residue("ALA").atom("N", "N", core::Vec3f{10, 0, 0}).atom("CA", "C", core::Vec3f{11, 0, 0});
    m.atom("C", "C", core::Vec3f{12, 0, 0}).atom("O", "O", core::Vec3f{13, 0, 0});
    m.atom("CA", "C", core::Vec3f{14, 0, 0}).atom("N", "N", core::Vec3f{15, 0, 0});
    const core::Structure s = m.finish();
    // These facts feed the second pass of the loop below. They have to outlive it, because the
    // span handed to gather_backbones only refers to them.
    const auto facts = bonds::gather_atom_facts(s.data(), nullptr, context(1));
    ASSERT_TRUE(facts.has_value());
    // Names decoded here, or taken from the atom facts the bond step gathered.
    for (const std::span<const bonds::AtomFacts> given : {std::span<const bonds::AtomFacts>{}, facts->facts}) {
        const auto backbones = gather_backbones(s.data(), work_items(s.data()), *context(1).pool(), 1, given);
        // One entry per residue, in residue order.
        ASSERT_EQ(backbones.size(), 3u);
        EXPECT_EQ(backbones[0].n, (core::Vec3f{1, 0, 0}));
        EXPECT_EQ(backbones[0].ca, (core::Vec3f{2, 0, 0}));
        EXPECT_EQ(backbones[0].c, (core::Vec3f{3, 0, 0}));
        EXPECT_FALSE(backbones[0].o.has_value());
        EXPECT_TRUE(backbones[0].proline);
        EXPECT_EQ(backbones[1].ca, (core::Vec3f{6, 0, 0}));
        EXPECT_EQ(backbones[1].o, (core::Vec3f{7, 0, 0}));
        // The name PRX differs from PRO in its last letter only, so the whole name has to be
        // compared.
        EXPECT_FALSE(backbones[1].proline);
        EXPECT_EQ(backbones[2].n, (core::Vec3f{10, 0, 0}));
        EXPECT_EQ(backbones[2].ca, (core::Vec3f{11, 0, 0}));
        EXPECT_EQ(backbones[2].c, (core::Vec3f{12, 0, 0}));
        EXPECT_EQ(backbones[2].o, (core::Vec3f{13, 0, 0}));
    }
}

// Residues whose opening atoms are the four backbone names in any order, or
// break that pattern by a repeated name, an atom without a position, another
// atom among them or too few atoms: each field still holds the first atom of
// its name that has a position, and no atom of the next residue.
TEST(SecondaryAssignment, GatheringTheOpeningAtomsKeepsTheFirstOfEachName) {
    struct Atom {
        const char* name;
        // Serves as the atom's x coordinate and so as its label within the residue; empty means
        // that the atom has no position.
        std::optional<float> x;
    };
    struct Case {
        std::vector<Atom> atoms;
        std::array<std::optional<float>, 4> expected;  // x of N, CA, C and O
    };
    // The fifth residue has no O, and the one after it opens with an O at x = 1. If gathering ran
    // past the end of a residue, that O would turn up where nothing is expected.
    const std::vector<Case> cases{
        {{{"O", 1}, {"C", 2}, {"CA", 3}, {"N", 4}}, {4, 3, 2, 1}},
        {{{"N", 1}, {"CA", 2}, {"N", 3}, {"C", 4}, {"O", 5}}, {1, 2, 4, 5}},
        {{{"N", 1}, {"CA", 2}, {"C", std::nullopt}, {"O", 4}, {"C", 5}}, {1, 2, 5, 4}},
        {{{"N", 1}, {"CA", 2}, {"CB", 3}, {"C", 4}, {"O", 5}}, {1, 2, 4, 5}},
        {{{"N", 1}, {"CA", 2}, {"C", 3}}, {1, 2, 3, std::nullopt}},
        {{{"O", 1}, {"CA", 2}, {"C", 3}, {"N", 4}, {"O", 5}}, {4, 2, 3, 1}},
    };
    Molecule m;
    m.chain();
    for (const Case& c : cases) {
        m.residue("ALA");
        for (const Atom& a : c.atoms) {
            const std::optional<core::Vec3f> at =
                a.x ? std::optional<core::Vec3f>(core::Vec3f{*a.x, 0, 0}) : std::nullopt;
            // The element is the first letter of the name, which gives C for CA and CB.
            m.atom(a.name, std::string_view(a.name).substr(0, 1), at);
        }
    }
    const core::Structure s = m.finish();
    const auto facts = bonds::gather_atom_facts(s.data(), nullptr, context(1));
    ASSERT_TRUE(facts.has_value());
    for (const std::span<const bonds::AtomFacts> given : {std::span<const bonds::AtomFacts>{}, facts->facts}) {
        const auto backbones = gather_backbones(s.data(), work_items(s.data()), *context(1).pool(), 1, given);
        ASSERT_EQ(backbones.size(), cases.size());
        for (std::size_t r = 0; r < cases.size(); ++r) {
            const DsspBackbone& b = backbones[r];
            // Pointers to the four fields in the order of Case::expected, so one index serves both
            // arrays.
            const std::array<const std::optional<core::Vec3f>*, 4> got{&b.n, &b.ca, &b.c, &b.o};
            for (std::size_t f = 0; f < 4; ++f) {
                const std::optional<float> expected = cases[r].expected[f];
                // This has to stop the test on a mismatch, because the comparison below
                // dereferences the field.
                ASSERT_EQ(got[f]->has_value(), expected.has_value()) << "residue " << r << " field " << f;
                if (expected) {
                    EXPECT_EQ(**got[f], (core::Vec3f{*expected, 0, 0})) << "residue " << r << " field " << f;
                }
            }
        }
    }
}

struct CaOnlyCase {
    // Becomes part of the generated test name, so each case needs its own, made of letters, digits
    // and underscores.
    std::string name;
    std::vector<core::Vec3f> trace;
    std::string expected;
};

class CaOnly : public ::testing::TestWithParam<CaOnlyCase> {};

TEST_P(CaOnly, ChainsOfCaAtomsGetTheCoarseAssignment) {
    Molecule m;
    add_ca_chain(m, GetParam().trace);
    const std::vector<ResidueSecondary> out = assign(m.finish());
    EXPECT_EQ(assigned_letters(out), GetParam().expected);
    // Each residue carries the CA-only source even where the letter is a dash: finding no helix or
    // strand is a result and differs from being unassigned.
    EXPECT_EQ(sources(out), std::string(GetParam().trace.size(), 'C'));
}

// Takes the trace by value and drops the last atom, which leaves too few for a window of four.
std::vector<core::Vec3f> first_three(std::vector<core::Vec3f> trace) {
    trace.pop_back();
    return trace;
}

INSTANTIATE_TEST_SUITE_P(SecondaryAssignment, CaOnly,
                         ::testing::Values(CaOnlyCase{"three_residues", first_three(ca_window(5.5)), "---"},
                                           CaOnlyCase{"helical_span", ca_window(5.5), "HHHH"},
                                           CaOnlyCase{"extended_span", ca_window(10.0), "EEEE"},
                                           CaOnlyCase{"span_between", ca_window(8.0), "----"},
                                           CaOnlyCase{"long_step_voids_the_window", ca_window(5.5, 3.8, 4.6), "----"}),
                         [](const auto& info) { return info.param.name; });

// Whether the coarse method applies is decided for a whole chain and by atom names, not by element
// or residue name.
TEST(SecondaryAssignment, CaOnlyWindowsNeedAChainOfCaAtomsOnly) {
    // One O in the chain: its residues are left to the classification.
    Molecule with_o;
    add_ca_chain(with_o, ca_window(5.5));
    // The first four residues alone would read HHHH. This single O takes the coarse assignment
    // away from the entire chain, and no residue has the four atoms that DSSP needs.
    with_o.residue("ALA").atom("CA", "C", core::Vec3f{0, 20, 0}).atom("O", "O", core::Vec3f{0, 21, 0});
    const auto incomplete = assign(with_o.finish());
    EXPECT_EQ(assigned_letters(incomplete), "?????");
    EXPECT_EQ(sources(incomplete), "uuuuu");

    // Calcium ions named "CA" form a window like any CA trace; a residue
    // without CA stays unassigned but still belongs to the chain.
    Molecule ions;
    add_ca_chain(ions, ca_window(5.5), "CA", "Ca");
    // The atom is neither CA nor another backbone atom, so the chain still counts as a CA trace;
    // the residue itself has nothing to assign.
    ions.residue("UNK").atom("X", "C", core::Vec3f{0, 20, 0});
    const auto calcium = assign(ions.finish());
    EXPECT_EQ(assigned_letters(calcium), "HHHH?");
    EXPECT_EQ(sources(calcium), "CCCCu");

    // A later helical window turns an earlier strand residue into a helix:
    // CA(0)-CA(3) 10 Å, then CA(4) 3.8 Å from CA(3) and 5.5 Å from CA(1).
    std::vector<core::Vec3f> trace = ca_window(10.0);
    // Both references point into trace and may dangle once push_back grows it, so they are not
    // used after that call.
    const core::Vec3f& ca1 = trace[1];
    const core::Vec3f& ca3 = trace[3];
    const double dx = ca3[0] - ca1[0], dy = ca3[1] - ca1[1], d = std::hypot(dx, dy);
    // Places CA(4) by its distances to CA(1) and CA(3), which are d = 7.24 apart: along = (30.25 -
    // 14.44 + 52.44) / 14.48 = 4.71 on the line between them, and up = 2.84 at right angles to it.
    // Since the trace lies in the plane z = 0, up can be used as z.
    const double along = (5.5 * 5.5 - 3.8 * 3.8 + d * d) / (2.0 * d), up = std::sqrt(5.5 * 5.5 - along * along);
    trace.push_back({static_cast<float>(ca1[0] + along * dx / d), static_cast<float>(ca1[1] + along * dy / d),
                     static_cast<float>(up)});
    Molecule later;
    add_ca_chain(later, trace);
    // The first window marks residues 0 to 3 as strand. The second, from 1 to 4, overwrites three
    // of them with helix, so only residue 0 keeps its E.
    EXPECT_EQ(assigned_letters(assign(later.finish())), "EHHHH");
}

// An extended chain written as PDB text, residues numbered from 1.
std::string pdb_text(const Backbones& chain, const std::string& head) {
    std::string out = head;
    char line[128];
    int serial = 0;
    for (std::size_t k = 0; k < chain.size(); ++k) {
        const std::array<std::pair<const char*, const std::optional<core::Vec3f>*>, 4> atoms{
            {{"N", &chain[k].n}, {"CA", &chain[k].ca}, {"C", &chain[k].c}, {"O", &chain[k].o}}};
        for (const auto& [name, p] : atoms) {
            // PDB is a format of fixed columns, so the widths and blanks must stay as they are for
            // the reader to find the fields. All four atoms of each residue must be set, since the
            // positions are dereferenced unchecked. The first letter of the name also serves as
            // the element.
            std::snprintf(line, sizeof line, "ATOM  %5d  %-3s ALA A%4zu    %8.3f%8.3f%8.3f  1.00  0.00          %2c\n",
                          ++serial, name, k + 1, (**p)[0], (**p)[1], (**p)[2], name[0]);
            out += line;
        }
    }
    return out + "END\n";
}

// The backbone is extended while the header declares a helix for residues 4 to 7, so a helix code
// in the merged result can only have come from the file.
TEST(SecondaryMerge, FileRecordsOutrankTheAssignment) {
    const std::string helix_record = "HELIX    1   1 ALA A    4  ALA A    7  1                                   4\n";
    const std::string text = pdb_text(testing::uniform_peptide(12, -120.0, 130.0), helix_record);
    const core::ExecutionContext ctx = context(1);
    auto read = pdb::reader::read_text(text, core::ReadOptions{}, core::Format::Pdb, ctx);
    ASSERT_TRUE(read.has_value());
    const core::Structure& structure = read->structure;
    const std::vector<ResidueSecondary> assigned = assign_secondary_structure_in(structure, ctx);
    ASSERT_EQ(assigned.size(), 12u);
    // The assignment covers all residues, including those the file describes; giving way to the
    // file is left to the merge.
    EXPECT_EQ(sources(assigned), std::string(12, 'D'));

    const core::Structure merged = merge_secondary_structure(structure, assigned);
    // The spans refer to lists held by merged, which has to stay alive for the comparisons with
    // the second merge.
    const auto codes = merged.data().secondary.structure().span();
    const auto from = merged.data().secondary.source().span();
    ASSERT_EQ(codes.size(), 12u);
    ASSERT_EQ(from.size(), 12u);
    for (std::size_t r = 0; r < 12; ++r) {
        // Residue numbers in the file start at 1 and rows at 0, so residues 4 to 7 are rows 3 to
        // 6.
        const bool in_helix = r >= 3 && r <= 6;
        const ResidueSecondary expected = in_helix ? ResidueSecondary{Source::File, Code::AlphaHelix} : assigned[r];
        EXPECT_EQ((ResidueSecondary{from[r], codes[r]}), expected) << r;
    }
    // The input keeps its own lists; merging again changes nothing, and the
    // lists that hold the merge already are kept, not rebuilt.
    EXPECT_EQ(structure.data().secondary.source().span()[0], Source::Unassigned);
    const core::Structure again = merge_secondary_structure(merged, assigned);
    EXPECT_TRUE(std::ranges::equal(again.data().secondary.structure().span(), codes));
    EXPECT_TRUE(std::ranges::equal(again.data().secondary.source().span(), from));
    // Equal addresses, not just equal contents, show that the lists were reused.
    EXPECT_EQ(again.data().secondary.structure().span().data(), codes.data());
    EXPECT_EQ(again.data().secondary.source().span().data(), from.data());
}

struct MergeCase {
    std::string name;
    std::optional<ResidueSecondary> current;  // none: past the end of the structure's lists
    ResidueSecondary assigned;
    ResidueSecondary expected;
};

class Merge : public ::testing::TestWithParam<MergeCase> {};

// Residue 0 is the same in every case: a strand from the file meets a DSSP coil and must survive.
// It shows that deciding residue 1 does not disturb its neighbour.
TEST_P(Merge, TheHigherSourceRankWins) {
    const MergeCase& c = GetParam();
    Molecule m;
    add_ca_chain(m, {{0, 0, 0}, {3.8f, 0, 0}});
    core::StructureData data = m.finish_data();
    // Residue 0 carries a fixed pair; residue 1 the case's pair, or nothing.
    std::vector<Code> codes{Code::Strand};
    std::vector<Source> sources{Source::File};
    if (c.current) {
        codes.push_back(c.current->structure);
        sources.push_back(c.current->source);
    }
    // Without a current pair the lists hold one entry for two residues, which is how the case of
    // lists that are too short is set up.
    data.secondary =
        core::SecondaryTable(core::SharedVec<Code>(std::move(codes)), core::SharedVec<Source>(std::move(sources)));
    const core::Structure input(std::move(data));
    const std::vector<ResidueSecondary> assigned{{Source::Dssp, Code::Coil}, c.assigned};

    const core::Structure merged = merge_secondary_structure(input, assigned);
    // The merged lists cover both residues even if the input's lists were shorter.
    ASSERT_EQ(merged.data().secondary.structure().size(), 2u);
    ASSERT_EQ(merged.data().secondary.source().size(), 2u);
    EXPECT_EQ((ResidueSecondary{merged.data().secondary.source()[0], merged.data().secondary.structure()[0]}),
              (ResidueSecondary{Source::File, Code::Strand}));
    EXPECT_EQ((ResidueSecondary{merged.data().secondary.source()[1], merged.data().secondary.structure()[1]}),
              c.expected);
    // Only the two lists differ from the input, which is unchanged.
    EXPECT_EQ(merged.data().chunks.span().data(), input.data().chunks.span().data());
    EXPECT_EQ(merged.data().topology.residues.size(), input.data().topology.residues.size());
    // The input keeps its short lists, so the extension took place in the result alone.
    EXPECT_EQ(input.data().secondary.structure().size(), c.current ? 2u : 1u);
    // A second merge with the same assignment must not change the outcome: the pair now held has
    // at least the rank of the one offered.
    const core::Structure again = merge_secondary_structure(merged, assigned);
    EXPECT_EQ((ResidueSecondary{again.data().secondary.source()[1], again.data().secondary.structure()[1]}),
              c.expected);
}

constexpr ResidueSecondary kDssp{Source::Dssp, Code::AlphaHelix};
constexpr ResidueSecondary kCaOnly{Source::CaOnly, Code::Strand};
// Also the value that a residue beyond the end of the lists is treated as having.
constexpr ResidueSecondary kUnassigned{Source::Unassigned, Code::Unknown};

// The ranking is File, then DSSP, then CA-only, then everything else at the lowest rank. Only a
// strictly higher rank replaces the current pair, so a DSSP bend stays when a DSSP helix is
// offered, and a source value of 7 gives way to DSSP but not to an unassigned pair, which ranks no
// higher.
INSTANTIATE_TEST_SUITE_P(
    SecondaryMerge, Merge,
    ::testing::Values(
        MergeCase{"dssp_replaces_ca_only", kCaOnly, kDssp, kDssp},
        MergeCase{"ca_only_fills_unassigned", kUnassigned, kCaOnly, kCaOnly},
        MergeCase{"ca_only_keeps_dssp", kDssp, kCaOnly, kDssp},
        MergeCase{"file_is_kept", ResidueSecondary{Source::File, Code::Turn}, kDssp,
                  ResidueSecondary{Source::File, Code::Turn}},
        MergeCase{"equal_rank_keeps_current", ResidueSecondary{Source::Dssp, Code::Bend}, kDssp,
                  ResidueSecondary{Source::Dssp, Code::Bend}},
        MergeCase{"unknown_source_ranks_zero", ResidueSecondary{static_cast<Source>(7), Code::Turn}, kDssp, kDssp},
        MergeCase{"unassigned_leaves_unknown_source", ResidueSecondary{static_cast<Source>(7), Code::Turn}, kUnassigned,
                  (ResidueSecondary{static_cast<Source>(7), Code::Turn})},
        MergeCase{"short_lists_read_as_unassigned", std::nullopt, kCaOnly, kCaOnly},
        MergeCase{"short_lists_filled_by_unassigned", std::nullopt, kUnassigned, kUnassigned}),
    [](const auto& info) { return info.param.name; });

// Helices, sheets of stacked extended chains and CA-only chains: enough
// residues and pairs for every stage to run in parallel blocks.
TEST(SecondaryAssignment, TheResultIsTheSameForEveryWorkerCount) {
    Molecule m;
    for (int copy = 0; copy < 40; ++copy) {
        const double x = 60.0 * copy;
        add_chain(m, testing::uniform_peptide(100, -57.0, -47.0, 0, {x, 0, 0}));
        for (int layer = 0; layer < 4; ++layer) {
            // The four extended chains of a copy are shifted by 4.8 in y, so they lie side by side
            // and can pair into a sheet.
            add_chain(m, testing::uniform_peptide(50, -120.0, 130.0, 0, {x, 40.0 + 4.8 * layer, 0}));
        }
        std::vector<core::Vec3f> trace;
        // A straight trace with steps of 3.8, which gives the CA-only method 25 residues in each
        // copy.
        for (int k = 0; k < 25; ++k) trace.push_back({static_cast<float>(x), -40.0f, 3.8f * static_cast<float>(k)});
        add_ca_chain(m, trace);
    }
    const core::Structure s = m.finish();
    const std::vector<ResidueSecondary> one = assign(s, 1);
    // Each copy adds 100 helical residues, 4 * 50 extended ones and 25 with CA only, 325 in all,
    // so 40 copies make 13000.
    ASSERT_EQ(one.size(), 40u * 325u);
    EXPECT_EQ(assign(s, 8), one);
    const std::string codes = assigned_letters(one);
    // Equal results would prove little if nothing had been assigned, so helix, strand and the
    // CA-only source each have to occur.
    EXPECT_NE(codes.find('H'), std::string::npos);
    EXPECT_NE(codes.find('E'), std::string::npos);
    EXPECT_NE(sources(one).find('C'), std::string::npos);
}

}  // namespace
}  // namespace korvalin::chem::secondary
