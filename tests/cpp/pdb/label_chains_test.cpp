#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/structure/structure_data.hpp"
#include "pdb/reader/label_numbers.hpp"
#include "pdb_fixture.hpp"

namespace korvalin::pdb {
namespace {

using testing::Atom;
using testing::line;
using testing::lines;
using testing::read;

// One atom standing for a residue.
std::string residue(std::string record, std::string name, std::string chain, int number) {
    static int serial = 0;
    return line(Atom{.record = std::move(record),
                     .serial = std::to_string(++serial % 99999 + 1),
                     .residue = std::move(name),
                     .chain = std::move(chain),
                     .number = std::to_string(number)});
}

// One chain row as the reader left it.
struct Row {
    std::string label;
    std::string author;
    std::string entity;
    core::EntityKind kind;
    core::PolymerKind polymer;
    std::uint32_t residues;

    friend bool operator==(const Row&, const Row&) = default;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.label << "/" << r.author << " entity " << r.entity << " " << core::to_string(r.kind) << " "
        << core::to_string(r.polymer) << " x" << r.residues;
}

std::vector<Row> rows_of(const core::Structure& s) {
    const auto& chains = s->topology.chains;
    const auto& entities = s->topology.entities;
    std::vector<Row> out;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const std::uint32_t e = chains.entity[c];
        out.push_back(Row{std::string(s.resolve(chains.label[c]).value_or("?")),
                          std::string(s.resolve(chains.auth_label[c]).value_or("?")),
                          std::string(s.resolve(entities.id[e]).value_or("?")), entities.kind[e],
                          chains.polymer_kind[c], chains.residue_count[c]});
    }
    return out;
}

constexpr auto kPolymer = core::EntityKind::Polymer;
constexpr auto kLigand = core::EntityKind::NonPolymer;
constexpr auto kWater = core::EntityKind::Water;
constexpr auto kProtein = core::PolymerKind::Protein;
constexpr auto kNone = core::PolymerKind::None;

TEST(PdbLabelChains, DepositedEntryGetsTheLabelChainsAndEntitiesOfItsMmcif) {
    // Chain A: a cap, a modified residue inside and one at the end that SEQRES
    // names; chain B without SEQRES. Then the ligands (a free amino acid among
    // them) and the waters of both chains.
    const std::string text = lines({
        "SEQRES   1 A    5  ACE ALA SEP GLY CSO",
        residue("HETATM", "ACE", "A", 0),
        residue("ATOM", "ALA", "A", 1),
        residue("HETATM", "SEP", "A", 2),
        residue("ATOM", "GLY", "A", 3),
        residue("HETATM", "CSO", "A", 4),
        "TER",
        residue("ATOM", "GLY", "B", 1),
        residue("ATOM", "ALA", "B", 2),
        "TER",
        residue("HETATM", " ZN", "A", 101),
        residue("HETATM", "NAG", "A", 102),
        residue("HETATM", "NAG", "B", 101),
        residue("HETATM", "ARG", "B", 102),
        residue("HETATM", "HOH", "A", 201),
        residue("HETATM", "HOH", "A", 202),
        residue("HETATM", "HOH", "B", 201),
    });
    auto result = read(text);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    const core::Structure& s = result->structure;
    EXPECT_EQ(rows_of(s), (std::vector<Row>{
                              {"A", "A", "1", kPolymer, kProtein, 5},
                              {"B", "B", "2", kPolymer, kProtein, 2},
                              {"C", "A", "3", kLigand, kNone, 1},
                              {"D", "A", "4", kLigand, kNone, 1},
                              {"E", "B", "4", kLigand, kNone, 1},
                              {"F", "B", "5", kLigand, kNone, 1},
                              {"G", "A", "6", kWater, kNone, 2},
                              {"H", "B", "6", kWater, kNone, 1},
                          }));
    // Chain A's entity has the SEQRES sequence, chain B's the residues read.
    const auto names = [&](std::uint32_t entity) {
        std::vector<std::string> out;
        for (const core::SymbolId id : s->topology.entities.sequence_of(core::EntityIndex(entity))) {
            out.emplace_back(s.resolve(id).value_or("?"));
        }
        return out;
    };
    EXPECT_EQ(names(0), (std::vector<std::string>{"ACE", "ALA", "SEP", "GLY", "CSO"}));
    EXPECT_EQ(names(1), (std::vector<std::string>{"GLY", "ALA"}));
    EXPECT_TRUE(names(2).empty());
    EXPECT_EQ(s->topology.models.chain_count[0], 8u);
    // Label numbers as the mmCIF gives them: polymer residues by their place
    // in the entity's sequence, none for ligands and waters; the author
    // numbers as read.
    const auto& residues = s->topology.residues;
    std::vector<std::int32_t> labels(residues.number.begin(), residues.number.end());
    std::vector<std::int32_t> authors(residues.auth_number.begin(), residues.auth_number.end());
    constexpr std::int32_t none = core::NO_SEQUENCE_NUMBER;
    EXPECT_EQ(labels, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 1, 2, none, none, none, none, none, none, none}));
    EXPECT_EQ(authors, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 1, 2, 101, 102, 101, 102, 201, 202, 201}));
}

struct LabelCase {
    const char* what;
    std::vector<std::string> sequence;
    // Observed residues: name, author number, insertion code.
    std::vector<std::tuple<std::string, std::int32_t, bool>> observed;
    std::vector<std::int32_t> expected;
};

class LabelNumbers : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelNumbers, PlaceTheObservedResiduesInTheSequence) {
    const LabelCase& c = GetParam();
    core::Interner symbols;
    std::vector<core::SymbolId> sequence;
    for (const std::string& name : c.sequence) sequence.push_back(*symbols.intern(name));
    std::vector<reader::ObservedResidue> observed;
    for (const auto& [name, author, inserted] : c.observed)
        observed.push_back({*symbols.intern(name), author, inserted});
    EXPECT_EQ(reader::label_sequence_numbers(observed, sequence), c.expected);
}

const std::vector<std::string> kEight = {"MET", "GLY", "SER", "ALA", "LYS", "GLY", "ALA", "VAL"};

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelNumbers,
    ::testing::Values(
        // Author numbers that count the sequence from 1, with residue 4 unobserved.
        LabelCase{"numbered",
                  kEight,
                  {{"SER", 2, false}, {"ALA", 3, false}, {"GLY", 5, false}, {"ALA", 6, false}},
                  {3, 4, 6, 7}},
        // Numbered from 101: the names place the run.
        LabelCase{"offset", kEight, {{"GLY", 101, false}, {"SER", 102, false}, {"ALA", 103, false}}, {2, 3, 4}},
        // An insertion code takes the next place.
        LabelCase{"insertion", kEight, {{"SER", 52, false}, {"ALA", 52, true}, {"LYS", 53, false}}, {3, 4, 5}},
        // A jump in the numbering that leaves nothing out of the sequence.
        LabelCase{"jump",
                  kEight,
                  {{"MET", 1, false}, {"GLY", 2, false}, {"SER", 1001, false}, {"ALA", 1002, false}},
                  {1, 2, 3, 4}},
        // A residue of another name than the sequence's keeps its place.
        LabelCase{"mismatch", kEight, {{"MET", 1, false}, {"MSE", 2, false}, {"SER", 3, false}}, {1, 2, 3}},
        // More residues than the sequence holds: no numbers.
        LabelCase{"longer", {"GLY", "ALA"}, {{"GLY", 1, false}, {"ALA", 2, false}, {"SER", 3, false}}, {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PdbLabelChains, SequenceNamesOfOneToThreeBytesAreNeverConfused) {
    // Names that agree in their last bytes but differ in length each keep
    // their own text.
    const std::string text = lines({
        "SEQRES   1 A    5    A  BA  DA ADA BDA",
        residue("ATOM", "ALA", "A", 1),
        residue("ATOM", "GLY", "A", 2),
    });
    auto result = read(text);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    const core::Structure& s = result->structure;
    std::vector<std::string> names;
    for (const core::SymbolId id : s->topology.entities.sequence_of(core::EntityIndex(0))) {
        names.emplace_back(s.resolve(id).value_or("?"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "BA", "DA", "ADA", "BDA"}));
    // A damaged name holding NUL bytes is refused at its first, not read
    // as a name that a shorter one could be taken for.
    using namespace std::string_literals;
    auto damaged = read(lines({"SEQRES   1 A    2    A \0\0A"s, residue("ATOM", "ALA", "A", 1)}));
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().primary().code, core::Code::error(1201));
    ASSERT_TRUE(damaged.error().primary().span);
    EXPECT_EQ(damaged.error().primary().span->start.column, 24u);
}

TEST(PdbLabelChains, SimulationBoxWithoutChainIdentifiers) {
    // A protein, a ligand written as ATOM right after it, waters and ions, in
    // one blank chain: only standard residues make the polymer.
    const std::string text = lines({
        residue("ATOM", "ALA", " ", 1),
        residue("ATOM", "GLY", " ", 2),
        residue("ATOM", "LIG", " ", 3),
        residue("ATOM", "SOL", " ", 4),
        residue("ATOM", "SOL", " ", 5),
        residue("ATOM", "NA+", " ", 6),
        residue("ATOM", "NA+", " ", 7),
        residue("ATOM", "TIP", " ", 8),
    });
    auto result = read(text);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    EXPECT_EQ(rows_of(result->structure), (std::vector<Row>{
                                              {"A", "", "1", kPolymer, kProtein, 2},
                                              {"B", "", "2", kLigand, kNone, 1},
                                              {"E", "", "4", kWater, kNone, 2},
                                              {"C", "", "3", kLigand, kNone, 1},
                                              {"D", "", "3", kLigand, kNone, 1},
                                              {"F", "", "4", kWater, kNone, 1},
                                          }));
}

TEST(PdbLabelChains, LabelsPastZTakeTwoLettersTheFirstTurningFastest) {
    std::vector<std::string> list;
    for (int k = 1; k <= 28; ++k) list.push_back(residue("HETATM", "NAG", "A", k));
    auto result = read(lines(list));
    ASSERT_TRUE(result);
    const std::vector<Row> rows = rows_of(result->structure);
    ASSERT_EQ(rows.size(), 28u);
    EXPECT_EQ(rows[25].label, "Z");
    EXPECT_EQ(rows[26].label, "AA");
    EXPECT_EQ(rows[27].label, "BA");
    EXPECT_EQ(rows[27].entity, "1");
}

TEST(PdbLabelChains, ManyEntitiesNumberedByFirstAppearance) {
    // Twenty polymer sequences and twenty ligands, each met again later:
    // a repeat joins the entity of its first appearance however many came
    // between.
    const std::vector<std::string> amino = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "HIS", "ILE", "LEU",
                                            "LYS", "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL", "GLY"};
    const std::string chains = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> list;
    int number = 0;
    for (std::size_t k = 0; k < 23; ++k) {
        const std::string chain(1, chains[k]);
        list.push_back(residue("ATOM", amino[k % 20], chain, ++number));
        list.push_back(residue("ATOM", "GLY", chain, ++number));
    }
    for (int k = 0; k < 22; ++k) {
        const std::string name = "L" + std::to_string(k % 20 + 10);
        list.push_back(residue("HETATM", name, "Z", ++number));
    }
    auto result = read(lines(list));
    ASSERT_TRUE(result) << result.error().primary().to_string();
    const std::vector<Row> rows = rows_of(result->structure);
    ASSERT_EQ(rows.size(), 23u + 22u);
    for (std::size_t k = 0; k < 23; ++k) {
        EXPECT_EQ(rows[k].entity, std::to_string(k % 20 + 1)) << k;
        EXPECT_EQ(rows[k].kind, kPolymer) << k;
    }
    for (std::size_t k = 0; k < 22; ++k) {
        EXPECT_EQ(rows[23 + k].entity, std::to_string(k % 20 + 21)) << k;
        EXPECT_EQ(rows[23 + k].kind, kLigand) << k;
    }
    EXPECT_EQ(result->structure->topology.entities.size(), 40u);
}

TEST(PdbLabelChains, PolymerKindsAndLoneResidues) {
    struct Case {
        std::vector<std::string> residues;
        std::string record;
        core::EntityKind entity;
        core::PolymerKind polymer;
    };
    const std::vector<Case> cases = {
        {{"DA", "DC", "DG"}, "ATOM", kPolymer, core::PolymerKind::Dna},
        {{"A", "U"}, "ATOM", kPolymer, core::PolymerKind::Rna},
        {{"DA", "U"}, "ATOM", kPolymer, core::PolymerKind::NucleicHybrid},
        {{"ALA", "DA"}, "ATOM", kPolymer, core::PolymerKind::Other},
        {{"ALA", "GLY"}, "HETATM", kPolymer, kProtein},
        // One standard residue: a fragment of a polymer as ATOM, a free
        // amino acid as HETATM.
        {{"LYS"}, "ATOM", kPolymer, kProtein},
        {{"LYS"}, "HETATM", kLigand, kNone},
    };
    for (const Case& c : cases) {
        std::vector<std::string> list;
        for (std::size_t k = 0; k < c.residues.size(); ++k) {
            list.push_back(residue(c.record, c.residues[k], "A", static_cast<int>(k + 1)));
        }
        auto result = read(lines(list));
        ASSERT_TRUE(result);
        const std::vector<Row> rows = rows_of(result->structure);
        ASSERT_EQ(rows.size(), 1u) << c.residues[0];
        EXPECT_EQ(rows[0].kind, c.entity) << c.residues[0] << " " << c.record;
        EXPECT_EQ(rows[0].polymer, c.polymer) << c.residues[0] << " " << c.record;
    }
}

}  // namespace
}  // namespace korvalin::pdb
