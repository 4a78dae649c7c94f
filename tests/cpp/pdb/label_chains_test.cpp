#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/structure/structure_data.hpp"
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
}

TEST(PdbLabelChains, SequenceNamesOfOneToThreeBytesAreNeverConfused) {
    // Names that agree in their last bytes but differ in length (NUL bytes
    // included, as a damaged file may have them) each keep their own text.
    using namespace std::string_literals;
    const std::string text = lines({
        "SEQRES   1 A    5    A \0\0A  DA \0DA   \0"s,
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
    EXPECT_EQ(names, (std::vector<std::string>{"A", "\0\0A"s, "DA", "\0DA"s, "\0"s}));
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
