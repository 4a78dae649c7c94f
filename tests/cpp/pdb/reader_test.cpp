/*
 * Checks the PDB, PQR and PDBQT readers from text to structure, and on their own the line splitter
 * and the reader of PQR words. Most tests build records with the fixture, wrap them in MODEL
 * blocks, read the joined text and then compare both the structure and the findings, so an
 * unexpected warning fails them too. Models with the same atoms become frames of one structure;
 * models that differ become a ragged ensemble with a structure for each, and several tests run
 * both ways because the two results keep their data differently.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/structure/handles.hpp"
#include "core/structure/model_values.hpp"
#include "core/structure/record_hetero.hpp"
#include "core/structure/structure_data.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/header/records.hpp"
#include "pdb/reader/lines.hpp"
#include "pdb/reader/numbers.hpp"
#include "pdb/reader/state.hpp"
#include "pdb_fixture.hpp"

namespace korvalin::pdb {
namespace {

using testing::Atom;
using testing::line;
using testing::lines;
using testing::read;

// An identifier that does not resolve gives "?", which then shows up in the failed comparison.
std::string text_of(const core::Structure& s, core::SymbolId id) { return std::string(s.resolve(id).value_or("?")); }

// Three atoms of two residues in chain A.
std::vector<std::string> small_model(double shift = 0.0) {
    // The shift moves x alone, so two calls give the same atoms at other positions: x is 1, 2 and
    // 3, or 11, 12 and 13 with a shift of 10.
    Atom n{.serial = "1", .name = " N  ", .number = "1", .x = 1.0 + shift, .element = " N"};
    Atom ca{.serial = "2", .name = " CA ", .number = "1", .x = 2.0 + shift};
    Atom o{.serial = "3", .name = " O  ", .residue = "GLY", .number = "2", .x = 3.0 + shift, .element = " O"};
    return {line(n), line(ca), line(o)};
}

// The serial is right-aligned in columns 11-14, the place the format gives it. ENDMDL is the last
// element, which callers that insert an atom at the end of a model rely on.
std::vector<std::string> in_model(int serial, std::vector<std::string> atoms) {
    char model[32];
    std::snprintf(model, sizeof model, "MODEL     %4d", serial);
    atoms.insert(atoms.begin(), model);
    atoms.push_back("ENDMDL");
    return atoms;
}

// Takes the first list by value and appends to that copy, so the model blocks passed in can be
// reused.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PdbReader, SingleModelWithoutModelRecords) {
    auto result = read(lines(small_model()));
    ASSERT_TRUE(result) << result.error().primary().to_string();
    const core::Structure& s = result->structure;
    EXPECT_TRUE(result->findings.empty());
    EXPECT_EQ(s->atom_count(), 3u);
    ASSERT_EQ(s->topology.models.size(), 1u);
    EXPECT_EQ(s->topology.models.number[0], 1);
    EXPECT_EQ(s->topology.models.chain_count[0], 1u);
    // A single model uses the one shared coordinate set; the per-model form belongs to files with
    // several models.
    EXPECT_TRUE(s->coordinates.is_shared());
    ASSERT_EQ(s->topology.residues.size(), 2u);
    EXPECT_EQ(text_of(s, s->topology.residues.name[1]), "GLY");
    EXPECT_EQ(s->topology.residues.atom_count[0], 2u);
    EXPECT_EQ(s->topology.residues.atom_count[1], 1u);
    ASSERT_EQ(s->topology.chains.size(), 1u);
    EXPECT_EQ(text_of(s, s->topology.chains.label[0]), "A");
    ASSERT_EQ(s->topology.entities.size(), 1u);
    EXPECT_EQ(s->topology.entities.kind[0], core::EntityKind::Polymer);
    EXPECT_EQ(text_of(s, s->topology.entities.id[0]), "1");
    EXPECT_EQ(s.positions()[2], (core::Vec3f{3.0f, 2.0f, 3.0f}));
    // No CONECT record leaves the bond table unavailable, which is not the same as present and
    // empty. Likewise no header record means no header extension.
    EXPECT_FALSE(s->bonds.available());
    EXPECT_FALSE(s->extensions.contains("korvalin.pdb.headers.v1"));
}

TEST(PdbReader, IdenticalModelsBecomeFrames) {
    auto result = read(lines(concat(in_model(1, small_model()), in_model(2, small_model(10.0)))));
    ASSERT_TRUE(result);
    const core::Structure& s = result->structure;
    EXPECT_TRUE(result->findings.empty());
    EXPECT_TRUE(s->coordinates.is_per_model());
    EXPECT_EQ(s->coordinates.model_count(), 2u);
    ASSERT_EQ(s->topology.models.size(), 2u);
    EXPECT_EQ(s->topology.models.number[1], 2);
    EXPECT_EQ(s->topology.models.chain_count[1], 1u);
    // The first atom of the second frame: 1.0 plus the shift of 10.0. The atom count stays that of
    // one frame, 3 and not 6.
    EXPECT_EQ((*s.model_positions(1))[0][0], 11.0f);
    EXPECT_EQ(s->atom_count(), 3u);
}

// Simulation tools write one CRYST1 per frame, before each MODEL (GROMACS,
// VMD), after each ENDMDL, or before each block of atoms closed by END; each
// model keeps its own, in a dense ensemble as in a ragged one. One CRYST1 at
// the top serves every model, and then no model keeps a cell of its own.
TEST(PdbReader, EachModelKeepsTheCellWrittenForIt) {
    // Only the edge a varies, so a cell can be recognised by that one number.
    const auto cryst = [](double a) {
        char record[81];
        std::snprintf(record, sizeof record, "CRYST1%9.3f%9.3f%9.3f%7.2f%7.2f%7.2f P 1           1", a, 20.0, 30.0,
                      90.0, 90.0, 90.0);
        return std::vector<std::string>{record};
    };
    // Adds a fourth atom just before ENDMDL, which makes the model differ from the first and the
    // ensemble ragged.
    const auto ragged = [](std::vector<std::string> model) {
        model.insert(model.end() - 1,
                     line(Atom{.serial = "4", .name = " OXT", .residue = "GLY", .number = "2", .element = " O"}));
        return model;
    };
    // A frame without MODEL and ENDMDL: the END record alone closes its atoms.
    const auto frame = [](double shift) { return concat(small_model(shift), {"END"}); };
    const auto m1 = in_model(1, small_model());
    const auto m2 = in_model(2, small_model(1.0));
    const auto m3 = in_model(3, small_model(2.0));
    struct Case {
        const char* name;
        std::vector<std::string> text;
        std::vector<double> lengths;  // model k's cell edge a, 0 for none
        bool own_cells;
    };
    // The last member tells whether the coordinate store itself keeps a cell for each model. It is
    // true for frames with cells of their own; the ragged cases expect the same edges through
    // model_cell but an empty list in the store, and so do the cases with one cell or none.
    const std::vector<Case> cases = {
        {"before each MODEL",
         concat(concat(concat(cryst(10), m1), concat(cryst(11), m2)), concat(cryst(12), m3)),
         {10, 11, 12},
         true},
        {"after each ENDMDL",
         concat(concat(concat(m1, cryst(10)), concat(m2, cryst(11))), concat(m3, cryst(12))),
         {10, 11, 12},
         true},
        {"before each END frame", concat(concat(cryst(10), frame(0)), concat(cryst(11), frame(1))), {10, 11}, true},
        {"ragged, before each MODEL", concat(concat(cryst(10), m1), concat(cryst(11), ragged(m2))), {10, 11}, false},
        {"ragged, after each ENDMDL", concat(concat(m1, cryst(10)), concat(ragged(m2), cryst(11))), {10, 11}, false},
        {"one at the top", concat(cryst(10), concat(m1, m2)), {10, 10}, false},
        {"none", concat(m1, m2), {0, 0}, false},
    };
    for (const Case& c : cases) {
        auto result = read(lines(c.text));
        ASSERT_TRUE(result) << c.name << ": " << result.error().primary().to_string();
        const core::StructureData& data = result->structure.data();
        ASSERT_EQ(data.coordinates.model_count(), c.lengths.size()) << c.name;
        for (std::uint32_t m = 0; m < c.lengths.size(); ++m) {
            const auto cell = core::model_cell(data, m);
            // No cell counts as an edge of 0, so the case without CRYST1 goes through the same
            // comparison.
            EXPECT_EQ(cell ? cell->a : 0.0, c.lengths[m]) << c.name << ", model " << m;
        }
        // The structure's cell is the first model's.
        EXPECT_EQ(data.cell ? data.cell->a : 0.0, c.lengths[0]) << c.name;
        EXPECT_EQ(!data.coordinates.model_cells().empty(), c.own_cells) << c.name;
        // Comparing the first edge with the last is enough, since in these cases the edges are
        // either the same throughout or different throughout.
        EXPECT_EQ(core::models_differ_in_cell(data), c.lengths.front() != c.lengths.back()) << c.name;
    }
}

// Models of the same atoms stay frames of one structure when their texts
// differ in length: trailing blanks on the later model's lines, or a model
// whose last atom stands after its ENDMDL.
TEST(PdbReader, SameAtomsInModelsOfOtherLengthsAreFrames) {
    std::vector<std::string> padded = small_model(10.0);
    // Four blanks after column 80 change the length of the lines but none of their fields.
    for (auto& l : padded) l += "    ";
    auto first = small_model();
    const std::string after_end = first.back();
    // Takes the last atom out of the first model, to be put back after its ENDMDL. It must still
    // count as part of model 1, or the two models would have two and three atoms and be ragged.
    first.pop_back();
    const std::vector<std::vector<std::string>> texts = {
        concat(in_model(1, small_model()), in_model(2, padded)),
        concat(concat(in_model(1, first), {after_end}), in_model(2, small_model(10.0))),
    };
    for (const auto& text : texts) {
        auto result = read(lines(text));
        ASSERT_TRUE(result) << result.error().primary().to_string();
        const core::Structure& s = result->structure;
        EXPECT_TRUE(s->coordinates.is_per_model()) << text[1];
        EXPECT_EQ(s->coordinates.model_count(), 2u);
        EXPECT_EQ(s->atom_count(), 3u);
        // The third atom of the second frame: x = 3 + 10.
        EXPECT_EQ((*s.model_positions(1))[2][0], 13.0f);
    }
}

struct LaterModelCase {
    const char* what;
    std::vector<std::string> second;
};

class DifferingModels : public ::testing::TestWithParam<LaterModelCase> {};

// The second model is numbered 7 to show that the number comes from its MODEL line and not from
// its place in the file.
TEST_P(DifferingModels, GiveARaggedEnsemble) {
    auto result = read(lines(concat(in_model(1, small_model()), in_model(7, GetParam().second))));
    ASSERT_TRUE(result) << result.error().primary().to_string();
    const core::Structure& s = result->structure;
    ASSERT_TRUE(s->coordinates.is_ragged()) << GetParam().what;
    ASSERT_EQ(s.ragged_models().size(), 2u);
    EXPECT_EQ(s->topology.models.number[0], 1);
    EXPECT_EQ(s->topology.models.number[1], 7);
    EXPECT_EQ(s.ragged_models()[0]->atom_count(), 3u);
}

// A pointer to member picks the one text field to replace, in row 0, 1 or 2. Names, residues and
// serials are those of small_model, but every atom keeps the default x of 1.0, so the positions
// are not.
std::vector<std::string> modified(int row, std::string Atom::* field, std::string value) {
    std::vector<Atom> atoms = {Atom{.serial = "1", .name = " N  ", .element = " N"}, Atom{.serial = "2"},
                               Atom{.serial = "3", .name = " O  ", .residue = "GLY", .number = "2", .element = " O"}};
    atoms[row].*field = std::move(value);
    std::vector<std::string> out;
    for (const auto& a : atoms) out.push_back(line(a));
    return out;
}

// Three ways for models to differ: in the number of atoms, in an atom name and in a chain. Each is
// enough on its own to make the ensemble ragged.
INSTANTIATE_TEST_SUITE_P(Changes, DifferingModels,
                         ::testing::Values(LaterModelCase{"shorter",
                                                          {line(Atom{.serial = "1", .name = " N  ", .element = " N"})}},
                                           LaterModelCase{"renamed", modified(1, &Atom::name, " CB ")},
                                           LaterModelCase{"other chain", modified(2, &Atom::chain, "B")}));

TEST(PdbReader, ModelsThatDifferOnlyInSerialsAreFrames) {
    // The third atom has serial 3 in the first model and 9 in the second. Serials take no part in
    // deciding whether models hold the same atoms, so these stay frames and a single finding tells
    // which serials were kept.
    auto result = read(lines(concat(in_model(1, small_model()), in_model(2, modified(2, &Atom::serial, "9")))));
    ASSERT_TRUE(result);
    const core::Structure& s = result->structure;
    EXPECT_TRUE(s->coordinates.is_per_model());
    EXPECT_EQ(s->coordinates.model_count(), 2u);
    ASSERT_EQ(result->findings.size(), 1u);
    EXPECT_EQ(result->findings[0].message(),
              "atom serials differ between models of the same atoms; model 1's serials are kept");
}

TEST(PdbReader, EnsembleModelsShareHeadersAndConnections) {
    // The occupancy of 1.50 stands in the first model alone and is the cause of the one finding
    // expected at the end.
    auto first = modified(0, &Atom::occupancy, "1.50");
    auto text = lines(concat(
        concat({"TITLE     TWO SHAPES"},
               concat(in_model(1, first), in_model(2, {line(Atom{.serial = "1", .name = " N  ", .element = " N"}),
                                                       line(Atom{.serial = "2"})}))),
        {"CONECT    1    2"}));
    auto result = read(text);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    const core::Structure& s = result->structure;
    ASSERT_EQ(s.ragged_models().size(), 2u);
    EXPECT_EQ(s->metadata.title, "TWO SHAPES");
    EXPECT_TRUE(s.extension<header::PdbHeaders>());
    for (const auto& model : s.ragged_models()) {
        // The CONECT record follows both models and names serials 1 and 2, which both have, so
        // each model gets the bond.
        EXPECT_EQ(model->bonds.size(), 1u);
        EXPECT_EQ(model->metadata.title, "TWO SHAPES");
    }
    EXPECT_EQ(s.ragged_models()[1]->atom_count(), 2u);
    // The occupancy policy judges the ensemble once.
    ASSERT_EQ(result->findings.size(), 1u);
    EXPECT_EQ(result->findings[0].code, core::Code::error(3009));
}

// A structure without header records gives an empty list, just as an empty header value would.
std::vector<std::string> header_lines(const core::Structure& s) {
    std::vector<std::string> out;
    if (const auto headers = s.extension<header::PdbHeaders>()) {
        for (const auto& record : headers->records()) out.push_back(record.line);
    }
    return out;
}

using Bonds = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>;

// Each bond as (atom, atom, kind).
Bonds bonds_of(const core::Structure& s) {
    Bonds out;
    for (std::size_t i = 0; i < s->bonds.size(); ++i) {
        const auto bond = s->bonds.row(i);
        const auto kind = bond.kind.get();
        out.emplace_back(bond.atom_a.value(), bond.atom_b.value(),
                         kind ? std::string(s.resolve(*kind).value_or("?")) : "none");
    }
    return out;
}

TEST(PdbReader, EnsembleModelsReadTheSharedRecordsBeforeTheirOwn) {
    // Header, CONECT and LINK records before, between and after three models
    // that differ; the first model has a HELIX record of its own.
    const std::string header = "HEADER    TEST ENTRY                              01-JAN-00   1ABC";
    const std::string title = "TITLE     FIRST PART";
    const std::string link = "LINK         N   ALA A   1                 CA  ALA A   1     1555   1555  1.47";
    const std::string sheet = "SHEET    1   A 1 ALA A   1  ALA A   1  0";
    const std::string helix = "HELIX    1   1 ALA A    1  ALA A    1  1";
    const std::string remark = "REMARK   2 RESOLUTION.    2.50 ANGSTROMS.";
    const std::string title_2 = "TITLE    2 SECOND PART";
    const Atom n{.serial = "1", .name = " N  ", .element = " N"};
    const Atom ca{.serial = "2", .name = " CA "};
    const Atom c{.serial = "3", .name = " C  "};
    const Atom o{.serial = "3", .name = " O  ", .element = " O"};
    core::ReadOptions options;
    // In this mode a CONECT partner that a model lacks gives a warning and the read goes on, which
    // the findings at the end of the test depend on.
    options.mode = core::ParseMode::Recover;
    auto result = read(lines({header,
                              title,
                              link,
                              sheet,
                              "CONECT    1    2",  //
                              "MODEL        1",
                              line(n),
                              line(ca),
                              helix,
                              "ENDMDL",  //
                              "CONECT    2    3",
                              remark,  //
                              "MODEL        2",
                              line(n),
                              line(ca),
                              line(c),
                              "ENDMDL",  //
                              "MODEL        3",
                              line(n),
                              line(ca),
                              line(o),
                              "ENDMDL",  //
                              title_2,
                              "CONECT    3    1",
                              "END"}),
                       options);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    const core::Structure& s = result->structure;
    const auto models = s.ragged_models();
    ASSERT_EQ(models.size(), 3u);

    // Every model holds the shared records, in file order, then its own.
    const std::vector<std::string> shared = {header, title, link, sheet, remark, title_2};
    // HELIX stands before REMARK and the second TITLE in the file, yet it comes last here, because
    // records inside a model are placed after all the shared ones.
    std::vector<std::string> first = shared;
    first.push_back(helix);
    EXPECT_EQ(header_lines(models[0]), first);
    EXPECT_EQ(header_lines(models[1]), shared);
    EXPECT_EQ(header_lines(models[2]), shared);
    // Models without records of their own share one header value.
    EXPECT_EQ(models[1].extension<header::PdbHeaders>(), models[2].extension<header::PdbHeaders>());
    EXPECT_NE(models[0].extension<header::PdbHeaders>(), models[1].extension<header::PdbHeaders>());
    for (const auto& model : models) {
        // The two TITLE lines are far apart in the file, on either side of the models, and are
        // still joined as one title with a blank between them.
        EXPECT_EQ(model->metadata.title, "FIRST PART SECOND PART");
        EXPECT_EQ(model->metadata.id, "1ABC");
        EXPECT_EQ(model->metadata.resolution, 2.5f);
    }
    EXPECT_EQ(s->metadata.title, "FIRST PART SECOND PART");

    // The LINK names the pair of the first CONECT; serial 3 is in the later models only.
    EXPECT_EQ(bonds_of(models[0]), (Bonds{{0, 1, "covale"}}));
    // CONECT 2-3 and 3-1 become rows 1-2 and 0-2. The bonds come out in ascending order, so 0-2 is
    // listed before 1-2 although its record is later in the file.
    EXPECT_EQ(bonds_of(models[1]), (Bonds{{0, 1, "covale"}, {0, 2, "none"}, {1, 2, "none"}}));
    EXPECT_EQ(bonds_of(models[2]), (Bonds{{0, 1, "covale"}, {0, 2, "none"}, {1, 2, "none"}}));

    // The shared SHEET is applied after the first model's own HELIX.
    for (const auto& model : models) {
        ASSERT_EQ(model->secondary.structure().size(), 1u);
        // HELIX and SHEET both cover residue 1. The record applied last decides, so even the first
        // model ends up as a strand.
        EXPECT_EQ(model->secondary.structure()[0], core::SecondaryStructure::Strand);
    }

    // The two CONECT partners the first model lacks, each found once.
    ASSERT_EQ(result->findings.size(), 2u);
    for (const auto& finding : result->findings) EXPECT_EQ(finding.code, core::Code::warning(3016));
    EXPECT_EQ(result->findings[0].span->start.line, 11u);
    EXPECT_EQ(result->findings[1].span->start.line, 24u);
}

TEST(PdbReader, EnsembleFindingsPastTheCeilingAreCountedExactly) {
    // 40 models of one or two atoms without an element (a W3203 for each
    // atom) and 100 CONECT records, some repeated, whose four partners no
    // model holds (an E3006 for each): every model gives its W3203 findings,
    // then 400 E3006.
    std::vector<std::string> before, between, after;
    for (int i = 0; i < 100; ++i) {
        char conect[64];
        // Ten different records, each written ten times: i = 0 gives the partners 901 to 904 and i
        // = 9 gives 937 to 940. The atoms have serials 1 and 2, so no partner is ever found.
        const int p = 901 + (i % 10) * 4;
        std::snprintf(conect, sizeof conect, "CONECT    1%5d%5d%5d%5d", p, p + 1, p + 2, p + 3);
        (i < 60 ? before : i < 80 ? between : after).push_back(conect);
    }
    std::vector<std::string> text = before;
    // Even models have two atoms and odd ones a single atom, so neighbours differ and the file is
    // a ragged ensemble. The missing elements add up to 20 * 1 + 20 * 2 = 60 findings.
    for (int m = 1; m <= 40; ++m) {
        text.push_back("MODEL     " + std::to_string(m));
        text.push_back(line(Atom{.serial = "1", .element = "  "}));
        if (m % 2 == 0) text.push_back(line(Atom{.serial = "2", .name = " CB ", .element = "  "}));
        text.push_back("ENDMDL");
        // Puts twenty CONECT lines between models 20 and 21, so that shared records stand before,
        // between and after the models. The position sum at the end has to count them.
        if (m == 20) text.insert(text.end(), between.begin(), between.end());
    }
    text.insert(text.end(), after.begin(), after.end());
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;
    auto result = read(lines(text), options);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    ASSERT_EQ(result->structure.ragged_models().size(), 40u);

    // 60 W3203 and 40 x 400 E3006: 16,060 findings, of which the first 10,000
    // are kept. The first 24 models give 9,636 of them, the 25th its one W3203
    // and 363 of its E3006.
    ASSERT_EQ(result->findings.size(), 10'001u);
    const core::Diagnostic& summary = result->findings.back();
    EXPECT_EQ(summary.code, core::Code::warning(1901));
    EXPECT_EQ(summary.context_value("suppressed"), "6060");
    EXPECT_EQ(summary.context_value("retained"), "10000");
    std::size_t kept_w3203 = 0;
    std::uint64_t last_line = 0;
    for (const auto& finding : result->findings) {
        if (finding.code != core::Code::warning(3203)) continue;
        ++kept_w3203;
        last_line = std::max(last_line, finding.span->start.line);
    }
    // The first 24 models give 12 * 1 + 12 * 2 = 36 of these, and the 25th gives its single one
    // before the ceiling is met.
    EXPECT_EQ(kept_w3203, 37u);
    // The 25th model's atom: 60 CONECT lines, 24 models of 3 or 4 lines and 20
    // CONECT lines after the 20th, then its MODEL line.
    EXPECT_EQ(last_line, 60u + 12 * 3 + 12 * 4 + 20 + 2);
}

TEST(PdbReader, SummaryCountsEveryFindingPastTheCeiling) {
    std::vector<std::string> atoms;
    // Each atom lacks an element and gives exactly one finding, so 10,005 atoms go five past the
    // ceiling of 10,000 in a file with a single model.
    for (int i = 1; i <= 10'005; ++i) atoms.push_back(line(Atom{.serial = std::to_string(i), .element = "  "}));
    auto result = read(lines(atoms));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->findings.size(), 10'001u);
    const core::Diagnostic& summary = result->findings.back();
    EXPECT_EQ(summary.code, core::Code::warning(1901));
    EXPECT_EQ(summary.context_value("suppressed"), "5");
    EXPECT_EQ(summary.context_value("retained"), "10000");
}

TEST(PdbReader, ShortAtomLines) {
    core::ReadOptions recover;
    recover.mode = core::ParseMode::Recover;
    auto result =
        read(lines({"ATOM      1  N   ALA A   1       1.000   2.000   3.000", "ATOM      2  C   ALA A"}), recover);
    ASSERT_TRUE(result);
    const core::Structure& s = result->structure;
    EXPECT_EQ(s->atom_count(), 1u);
    // The value 1.0 is a default to compute with; the Absent mark beside it records that the file
    // gave none.
    EXPECT_EQ(s->chunks[0].occupancy(0)->second, core::Presence::Absent);
    EXPECT_EQ(s->chunks[0].occupancy(0)->first, 1.0f);
    EXPECT_EQ(s->chunks[0].element(0), core::Element(7));
    std::vector<std::string> messages;
    for (const auto& f : result->findings) messages.emplace_back(f.message());
    // Both atoms have their element inferred, even the one that is left out, and the
    // residue-number error comes first in the list.
    EXPECT_EQ(messages,
              (std::vector<std::string>{"residue number could not be read", "element inferred from the atom name",
                                        "element inferred from the atom name"}));
}

TEST(PdbReader, ModelsDifferingInValuesKeepTheirOwn) {
    // Model 2 has another B-factor, model 3 repeats model 1.
    auto first = modified(0, &Atom::b_factor, "10.00");
    auto result = read(lines(
        concat(concat(in_model(1, first), in_model(2, modified(0, &Atom::b_factor, "55.00"))), in_model(3, first))));
    ASSERT_TRUE(result);
    const core::CoordinateStore& store = result->structure->coordinates;
    EXPECT_TRUE(store.is_per_model());
    EXPECT_TRUE(result->findings.empty());
    // The shared column holds the values of the first model. Model index 1 has its own 55, while
    // index 2 has nothing of its own and falls back to the shared 10.
    EXPECT_EQ(result->structure->chunks[0].b_factor(0)->first, 10.0f);
    ASSERT_NE(store.model_values(1), nullptr);
    // Only the column that differs is kept; models that agree keep nothing.
    EXPECT_TRUE(store.model_values(1)->occupancy.empty());
    EXPECT_EQ(store.model_values(1)->b_factor[0], 55.0f);
    EXPECT_EQ(store.model_values(0), nullptr);
    EXPECT_EQ(store.model_values(2), nullptr);
    EXPECT_EQ(core::model_value(result->structure.data(), 1, core::AtomIndex(0), core::ModelValue::BFactor), 55.0f);
    EXPECT_EQ(core::model_value(result->structure.data(), 2, core::AtomIndex(0), core::ModelValue::BFactor), 10.0f);
}

TEST(PdbReader, AgreeingModelsHoldNoValuesOfTheirOwn) {
    // The two models agree in positions as well. They still count as two frames, but no separate
    // value columns are stored for either.
    auto result = read(lines(concat(in_model(1, small_model()), in_model(2, small_model()))));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->structure->coordinates.is_per_model());
    EXPECT_FALSE(result->structure->coordinates.has_model_values());
}

TEST(PdbReader, FirstModelOnlyIgnoresLaterModels) {
    core::ReadOptions options;
    options.first_model_only = true;
    // The second model has one atom and would make the ensemble ragged if it were read. The CONECT
    // record behind it must still be found, so the reader cannot simply stop at the first ENDMDL.
    auto text = lines(concat(concat(in_model(1, small_model()), in_model(2, {line(Atom{})})), {"CONECT    1    2"}));
    auto result = read(text, options);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->structure->coordinates.is_shared());
    EXPECT_EQ(result->structure->atom_count(), 3u);
    EXPECT_EQ(result->structure->bonds.size(), 1u);
}

TEST(PdbReader, SameResidueKeyWithAnotherNameStaysOneResidue) {
    // Alternate locations A and B give the same residue two identities. The row takes the name of
    // its first atom, and the other name stays with the atom itself, where component_id returns
    // it.
    auto result = read(lines({line(Atom{.serial = "1", .alt = "A", .residue = "SER"}),
                              line(Atom{.serial = "2", .alt = "B", .residue = "THR"})}));
    ASSERT_TRUE(result);
    const core::Structure& s = result->structure;
    ASSERT_EQ(s->topology.residues.size(), 1u);
    EXPECT_EQ(text_of(s, s->topology.residues.name[0]), "SER");
    ASSERT_EQ(result->findings.size(), 1u);
    const auto& w = result->findings[0];
    EXPECT_EQ(w.code, core::Code::warning(3012));
    EXPECT_EQ(w.context_value("component"), "SER");
    EXPECT_EQ(w.context_value("alternate component"), "THR");
    EXPECT_EQ(text_of(s, s->chunks[0].component_id(1)), "THR");
    EXPECT_EQ(text_of(s, *s->chunks[0].alt_id(1)->label()), "B");
}

TEST(PdbReader, AnotherNameUnderTheSameNumberWithoutAlternateLocationsIsAnotherResidue) {
    // (alternate location, residue name) of consecutive atoms of chain A,
    // residue 9, and the residues they form.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> atoms;
        std::vector<std::string> residues;
        std::size_t w3012;
    };
    // Without alternate locations a change of name starts a new residue, even when it returns to
    // an earlier name, so GLN, POP, GLN gives three rows. With alternates the row stays SER, and
    // each atom named THR adds a warning: two in the last case, the B atom and the blank one after
    // it.
    const std::vector<Case> cases = {
        {"two names, no alternate location", {{" ", "GLN"}, {" ", "POP"}, {" ", "POP"}}, {"GLN", "POP"}, 0},
        {"back to the first name", {{" ", "GLN"}, {" ", "POP"}, {" ", "GLN"}}, {"GLN", "POP", "GLN"}, 0},
        {"alternate identities", {{"A", "SER"}, {"B", "THR"}}, {"SER"}, 1},
        {"shared atoms around alternate identities",
         {{" ", "SER"}, {"A", "SER"}, {"B", "THR"}, {" ", "THR"}},
         {"SER"},
         2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> text;
        for (std::size_t i = 0; i < c.atoms.size(); ++i) {
            text.push_back(line(Atom{.serial = std::to_string(i + 1),
                                     .alt = c.atoms[i].first,
                                     .residue = c.atoms[i].second,
                                     .number = "9",
                                     .x = 35.0 * static_cast<double>(i)}));
        }
        auto result = read(lines(text));
        ASSERT_TRUE(result) << c.what;
        const core::Structure& s = result->structure;
        std::vector<std::string> names;
        // The residue rows are compared in file order, and all of them must keep the author number
        // 9 whatever their name.
        for (std::size_t r = 0; r < s->topology.residues.size(); ++r) {
            names.push_back(text_of(s, s->topology.residues.name[r]));
            EXPECT_EQ(s->topology.residues.auth_number[r], 9) << c.what;
        }
        EXPECT_EQ(names, c.residues) << c.what;
        EXPECT_EQ(std::count_if(result->findings.begin(), result->findings.end(),
                                [](const auto& f) { return f.code == core::Code::warning(3012); }),
                  static_cast<std::ptrdiff_t>(c.w3012))
            << c.what;
        // One author chain; a residue that is not a standard component is a
        // label chain of its own.
        for (std::size_t ch = 0; ch < s->topology.chains.size(); ++ch) {
            EXPECT_EQ(text_of(s, s->topology.chains.auth_label[ch]), "A") << c.what;
        }
    }
}

TEST(PdbReader, TerBeforeTheSameChainOpensANewChainRow) {
    // The TER before any atom and the second of two in a row open nothing; just the one between
    // the atoms separates them. That makes two chain rows with the same author label A, given
    // different labels A and B.
    auto result = read(lines({"TER", line(Atom{.serial = "1"}), "TER", "TER", line(Atom{.serial = "2"})}));
    ASSERT_TRUE(result);
    const core::Structure& s = result->structure;
    ASSERT_EQ(s->topology.chains.size(), 2u);
    EXPECT_EQ(text_of(s, s->topology.chains.auth_label[1]), "A");
    EXPECT_EQ(text_of(s, s->topology.chains.label[1]), "B");
    EXPECT_EQ(s->topology.residues.size(), 2u);
    EXPECT_EQ(s->topology.entities.size(), 1u);
    // Both chain rows hold the same sequence, so they point at one entity.
    EXPECT_EQ(s->topology.chains.entity[1], 0u);
}

TEST(PdbReader, HybridResidueNumbersAfter9999) {
    // The number field has four columns, so after 9999 the numbering goes on with a letter: A000
    // stands for 10000. The third atom shows that a smaller number may follow and that its
    // insertion code is read from the next column.
    auto result = read(lines({line(Atom{.serial = "1", .number = "9999"}), line(Atom{.serial = "2", .number = "A000"}),
                              line(Atom{.serial = "3", .number = "10", .insertion = "A"})}));
    ASSERT_TRUE(result);
    const auto& residues = result->structure->topology.residues;
    ASSERT_EQ(residues.size(), 3u);
    EXPECT_EQ(residues.auth_number[0], 9999);
    EXPECT_EQ(residues.auth_number[1], 10000);
    EXPECT_EQ(residues.auth_number[1], 10000);
    EXPECT_EQ(text_of(result->structure, residues.insertion_code[2]), "A");
    // A blank insertion code is stored as the missing symbol and not as a one-blank text.
    EXPECT_EQ(residues.insertion_code[0], core::NO_SYMBOL);
}

TEST(PdbReader, AnisouPairsWithTheAtomBeforeIt) {
    // Only the first record counts. The second repeats serial 5 but follows atom 6, and the third
    // follows its own atom but leaves the last component blank.
    const std::string text = lines({line(Atom{.record = "HETATM", .serial = "5"}),
                                    "ANISOU    5  CA  ALA A   1     2406   1892  -1234    621   -180    -48",
                                    line(Atom{.serial = "6", .name = " CB "}),
                                    "ANISOU    5  CA  ALA A   1     2406   1892  -1234    621   -180    -48",
                                    "ANISOU    6  CB  ALA A   1     2406   1892  -1234    621   -180       "});
    core::ReadOptions skipping;
    // Category names are matched without regard to case: "anisou" drops the ANISOU records.
    skipping.categories = core::CategoryFilter::skip({"anisou"});
    auto skipped = read(text, skipping);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->structure->anisotropy.size(), 0u);

    auto result = read(text);
    ASSERT_TRUE(result);
    const auto& table = result->structure->anisotropy;
    EXPECT_TRUE(table.available());
    ASSERT_EQ(table.size(), 1u);
    const auto u = table.for_atom(0);
    ASSERT_TRUE(u);
    // The file holds integers in units of 0.0001, so 2406 becomes 0.2406 and -48 becomes -0.0048.
    // The components keep the order of the columns.
    EXPECT_EQ((*u)[0], 0.2406f);
    EXPECT_EQ((*u)[2], static_cast<float>(-0.1234));
    EXPECT_EQ((*u)[5], static_cast<float>(-0.0048));
}

// An ANISOU line belongs to the atom line just before it when it names the
// same serial, however written, and then to the first atom of that serial.
TEST(PdbReader, AnisouFindsTheFirstAtomOfTheSerialBeforeIt) {
    // The serial must be passed as exactly five characters and the first component as seven, or
    // the fields after them move out of their columns.
    auto anisou = [](std::string serial, std::string u11) {
        return "ANISOU" + serial + "  CA  ALA A   1  " + u11 + "   1892  -1234    621   -180    -48";
    };
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::pair<std::uint32_t, double>> tensors;  // atom, U11
    };
    // Trace of the repeated serials: the rows hold 7, 5, 7, 5. The record after row 1 gives that
    // row 0.05. The one after row 2 names serial 7, whose first atom is row 0, and gives it 0.07.
    // The last names serial 5 again, whose first atom already has a tensor, so 501 is dropped.
    const std::vector<Case> cases{
        // The serial written as the atom's, or otherwise with the same value.
        {{line(Atom{.serial = "5"}), anisou("    5", "   2406")}, {{0, 0.2406}}},
        {{line(Atom{.serial = "5"}), anisou("00005", "   2406")}, {{0, 0.2406}}},
        // Another serial, or an atom without one, has no tensor.
        {{line(Atom{.serial = "5"}), anisou("    6", "   2406")}, {}},
        {{line(Atom{.serial = "    "}), anisou("     ", "   2406")}, {}},
        // A repeated serial names its first atom, which keeps the first tensor;
        // atoms named out of order are sorted.
        {{line(Atom{.serial = "7"}), line(Atom{.serial = "5", .name = " CB "}), anisou("    5", "    500"),
          line(Atom{.serial = "7", .name = " CG "}), anisou("    7", "    700"),
          line(Atom{.serial = "5", .name = " CD "}), anisou("    5", "    501")},
         {{0, 0.07}, {1, 0.05}}},
        // Fields read one by one when not in the usual form.
        {{line(Atom{.serial = "5"}), anisou("    5", "+2406  ")}, {{0, 0.2406}}},
        {{line(Atom{.serial = "5"}), anisou("    5", "  24x6 ")}, {}},
    };
    for (const auto& c : cases) {
        auto result = read(lines(c.lines));
        ASSERT_TRUE(result) << c.lines.back();
        const auto& table = result->structure->anisotropy;
        ASSERT_EQ(table.size(), c.tensors.size()) << c.lines.back();
        for (std::size_t i = 0; i < c.tensors.size(); ++i) {
            EXPECT_EQ(table.atoms()[i].value(), c.tensors[i].first) << c.lines.back();
            EXPECT_EQ(table.tensors()[i][0], static_cast<float>(c.tensors[i].second)) << c.lines.back();
            // The other five components are the same in every record, so the last one shows that
            // an odd first field does not shift the rest.
            EXPECT_EQ(table.tensors()[i][5], static_cast<float>(-0.0048)) << c.lines.back();
        }
    }
}

TEST(PdbReader, RaggedModelsKeepTheirOwnAnisotropyAndBranches) {
    const std::string anisou = "ANISOU    1  CA  ALA A   1     2406   1892  -1234    621   -180    -48";
    // The second model has one atom more, which makes the ensemble ragged. The same ANISOU record
    // follows serial 1 in both, and each model must attach it to its own row 0.
    auto pdb = read(lines(concat(in_model(1, {line(Atom{}), anisou}),
                                 in_model(2, {line(Atom{}), anisou, line(Atom{.serial = "2", .name = " CB "})}))));
    ASSERT_TRUE(pdb);
    const auto models = pdb->structure.ragged_models();
    ASSERT_EQ(models.size(), 2u);
    for (const auto& model : models) {
        ASSERT_EQ(model->anisotropy.size(), 1u);
        EXPECT_EQ((*model->anisotropy.for_atom(0))[0], 0.2406f);
    }

    const std::string ligand = "ATOM      1  O   LIG d   1       1.000   2.000   3.000  0.00  0.00    +0.246 OA";
    auto pdbqt = read(lines({"MODEL        1", "ROOT", ligand, "ENDROOT", "BRANCH   1   2", "ENDBRANCH   1   2",
                             "ENDMDL", "MODEL        2", ligand,
                             "ATOM      2  C   LIG d   1       2.000   2.000   3.000  0.00  0.00    +0.100 C",
                             "BRANCH   1   2", "BRANCH   1   3", "ENDMDL"}),
                      {}, core::Format::Pdbqt);
    ASSERT_TRUE(pdbqt);
    ASSERT_EQ(pdbqt->structure.ragged_models().size(), 2u);
    std::vector<std::string> branches;
    for (const auto& d : pdbqt->findings)
        if (d.code == core::Code::warning(4101)) branches.emplace_back(d.message());
    // Counted model by model: one BRANCH in the first and two in the second. ENDBRANCH, ROOT and
    // ENDROOT are not counted.
    EXPECT_EQ(branches,
              (std::vector<std::string>{
                  "1 PDBQT BRANCH record(s) define a torsion tree that is not kept; a PDBQT write is rigid",
                  "2 PDBQT BRANCH record(s) define a torsion tree that is not kept; a PDBQT write is rigid"}));
}

// The atom pairs of a structure's bonds, in ascending order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> bond_pairs(const core::Structure& s) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::size_t i = 0; i < s->bonds.size(); ++i) {
        const auto bond = s->bonds.row(i);
        // Puts the smaller row first, and the sort below then makes the result independent of the
        // order in which bonds are stored.
        out.emplace_back(std::min(bond.atom_a.index(), bond.atom_b.index()),
                         std::max(bond.atom_a.index(), bond.atom_b.index()));
    }
    std::ranges::sort(out);
    return out;
}

TEST(PdbReader, SerialsFarFromZeroNameTheirAtoms) {
    // Serials that start far past the atom count (a window cut from a large
    // entry), one below the first and one repeated: CONECT finds each atom,
    // the first atom of a repeated serial keeping it; in a ragged ensemble
    // each model finds its own.
    const auto atom = [](int serial, const char* name) {
        return line(Atom{.serial = std::to_string(serial), .name = name});
    };
    core::ReadOptions recover;
    recover.mode = core::ParseMode::Recover;
    // The rows are 50000, 50001, 7, 50001 and 50005. Serial fields are five columns wide and may
    // touch: "750005" after the blanks is 7 and 50005, rows 2 and 4. Serial 50001 means row 1 and
    // not the repeat in row 3. The lone 0 that ends the first CONECT gives no bond.
    auto one = read(lines({atom(50000, " N  "), atom(50001, " CA "), atom(7, " C  "), atom(50001, " O  "),
                           atom(50005, " CB "), "CONECT50000500010", "CONECT    750005", "CONECT50001    7"}),
                    recover);
    ASSERT_TRUE(one) << one.error().primary().to_string();
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(bond_pairs(one->structure), (Pairs{{0, 1}, {1, 2}, {2, 4}}));

    auto ragged =
        read(lines(concat(concat(in_model(1, {atom(50000, " N  "), atom(50001, " CA ")}),
                                 in_model(2, {atom(60000, " N  "), atom(60001, " CA "), atom(60002, " C  ")})),
                          {"CONECT5000050001", "CONECT6000160002"})),
             recover);
    ASSERT_TRUE(ragged) << ragged.error().primary().to_string();
    const auto models = ragged->structure.ragged_models();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(bond_pairs(models[0]), (Pairs{{0, 1}}));
    EXPECT_EQ(bond_pairs(models[1]), (Pairs{{1, 2}}));
}

TEST(PdbReader, RaggedModelsTakeNothingFromTheModelBefore) {
    // The first model has segments, a residue of a modified and a standard
    // record and more atoms; the second has none of these: it gives no
    // segment or record column and only its own atoms, residues and chains.
    auto segment = [](std::string text) { return text.replace(72, 4, "SEGA"); };
    const std::vector<std::string> first = {
        segment(line(Atom{.serial = "1", .name = " N  ", .chain = "A"})),
        segment(line(Atom{.record = "HETATM", .serial = "2", .name = " CA ", .chain = "A"})),
        segment(line(Atom{.serial = "3", .name = " N  ", .residue = "GLY", .chain = "B", .number = "2"})),
        segment(line(Atom{.serial = "4", .name = " CA ", .residue = "GLY", .chain = "B", .number = "2"}))};
    const std::vector<std::string> second = {line(Atom{.serial = "1", .name = " N  ", .chain = "C"})};
    auto result = read(lines(concat(in_model(1, first), in_model(2, second))));
    ASSERT_TRUE(result) << result.error().primary().to_string();
    const auto models = result->structure.ragged_models();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_TRUE(models[0]->annotations.contains("segid"));
    EXPECT_TRUE(models[0]->annotations.contains(core::kHeteroAnnotation));
    EXPECT_EQ(models[0]->atom_count(), 4u);
    // A column left over from the first model would have four rows against this model's single
    // atom.
    EXPECT_FALSE(models[1]->annotations.contains("segid"));
    EXPECT_FALSE(models[1]->annotations.contains(core::kHeteroAnnotation));
    EXPECT_EQ(models[1]->atom_count(), 1u);
    EXPECT_EQ(models[1]->topology.residues.size(), 1u);
    ASSERT_EQ(models[1]->topology.chains.size(), 1u);
    EXPECT_EQ(models[1].resolve(models[1]->topology.chains.auth_label_or_label(0)), "C");
    ASSERT_EQ(models[1]->topology.models.size(), 1u);
    // The model keeps the serial of its MODEL line; it is not renumbered to 1 for being a
    // structure of its own.
    EXPECT_EQ(models[1]->topology.models.number[0], 2);
}

TEST(PdbReader, RaggedModelsNameTheirOwnAtomsAndResidues) {
    // Texts no table knows beforehand, new in each model and some met
    // again: every model reads back its own, whatever the models after it add.
    const auto atom = [](const char* serial, const char* name, const char* residue) {
        return line(Atom{.serial = serial, .name = name, .residue = residue});
    };
    auto result = read(
        lines(concat(concat(in_model(1, {atom("1", " QA1", "XQA"), atom("2", " QA2", "XQA")}),
                            in_model(2, {atom("1", " QB1", "XQB")})),
                     in_model(3, {atom("1", " QA2", "XQA"), atom("2", " QC1", "XQC"), atom("3", " QB1", "XQB")}))));
    ASSERT_TRUE(result) << result.error().primary().to_string();
    const auto models = result->structure.ragged_models();
    ASSERT_EQ(models.size(), 3u);
    // Names come back without their padding. The third model uses a name from the first and one
    // from the second besides a new one, so it fails if a model sees a table that was reset or
    // overwritten in between.
    const std::vector<std::vector<std::pair<std::string, std::string>>> expected = {
        {{"QA1", "XQA"}, {"QA2", "XQA"}}, {{"QB1", "XQB"}}, {{"QA2", "XQA"}, {"QC1", "XQC"}, {"QB1", "XQB"}}};
    for (std::size_t m = 0; m < models.size(); ++m) {
        const core::Structure& s = models[m];
        ASSERT_EQ(s->atom_count(), expected[m].size());
        for (std::uint32_t a = 0; a < s->atom_count(); ++a) {
            // Resolves the names through the model's own data, the same way as a user of the
            // structure would.
            const core::AtomRef ref(s.data(), core::AtomIndex(a));
            EXPECT_EQ(ref.name(), expected[m][a].first) << "model " << m << " atom " << a;
            EXPECT_EQ(ref.component_name(), expected[m][a].second) << "model " << m << " atom " << a;
        }
    }
}

TEST(PdbReader, RaggedModelsShareTheTablesTheyHoldAlike) {
    // The second model adds an atom to the first's residue: its chain and
    // entity tables and residue names are the first's, its atom counts its
    // own. The third, another residue in another chain, shares neither.
    const auto atom = [](const char* serial, const char* name, const char* residue, const char* chain) {
        return line(Atom{.serial = serial, .name = name, .residue = residue, .chain = chain});
    };
    auto result = read(lines(concat(concat(in_model(1, {atom("1", " N  ", "GLY", "A"), atom("2", " CA ", "GLY", "A")}),
                                           in_model(2, {atom("1", " N  ", "GLY", "A"), atom("2", " CA ", "GLY", "A"),
                                                        atom("3", " C  ", "GLY", "A")})),
                                    in_model(3, {atom("1", " N  ", "ALA", "B")}))));
    ASSERT_TRUE(result) << result.error().primary().to_string();
    const auto models = result->structure.ragged_models();
    ASSERT_EQ(models.size(), 3u);
    const core::Topology& first = models[0]->topology;
    const core::Topology& second = models[1]->topology;
    const core::Topology& third = models[2]->topology;
    // Tests for one common buffer, which equal values alone would not prove. A change that copies
    // the tables for each model fails here even though everything still reads the same.
    EXPECT_TRUE(second.chains.auth_label.shares_storage_with(first.chains.auth_label));
    EXPECT_TRUE(second.entities.kind.shares_storage_with(first.entities.kind));
    EXPECT_TRUE(second.residues.name.shares_storage_with(first.residues.name));
    EXPECT_FALSE(second.residues.atom_count.shares_storage_with(first.residues.atom_count));
    // The model numbers are 1 and 2, so this column cannot be common although the chain tables
    // are.
    EXPECT_FALSE(second.models.number.shares_storage_with(first.models.number));
    EXPECT_FALSE(third.chains.auth_label.shares_storage_with(second.chains.auth_label));
    EXPECT_FALSE(third.residues.name.shares_storage_with(second.residues.name));
    EXPECT_EQ(first.residues.atom_count[0], 2u);
    EXPECT_EQ(second.residues.atom_count[0], 3u);
    EXPECT_EQ(models[2].resolve(third.chains.auth_label_or_label(0)), "B");
    EXPECT_EQ(models[2].resolve(third.residues.name[0]), "ALA");
    EXPECT_EQ(second.models.number[0], 2);
}

struct FailureCase {
    const char* name;
    std::string text;
    core::Code code;
    std::string message;
};

class FailedRead : public ::testing::TestWithParam<FailureCase> {};

// Reads with the default options and looks at the primary diagnostic, the one a user is shown
// first.
TEST_P(FailedRead, ReportsWhy) {
    auto result = read(GetParam().text);
    ASSERT_FALSE(result);
    const auto& primary = result.error().primary();
    EXPECT_EQ(primary.code, GetParam().code);
    EXPECT_EQ(primary.message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FailedRead,
    ::testing::Values(
        FailureCase{"headers only", "HEADER    PROTEIN\nREMARK   1 NOTHING\nEND\n", core::Code::error(1001),
                    "the file contains no coordinate records"},
        FailureCase{"empty", "", core::Code::error(1001), "the file contains no coordinate records"},
        FailureCase{"blank lines", "\n\n  \n", core::Code::error(1001), "the file contains no coordinate records"},
        FailureCase{"serials in the record name", "ATOM12345  CA  ALA A   1\nATOM12346  CB  ALA A   1\n",
                    core::Code::error(1201), "coordinate records are present but their fields do not parse"},
        FailureCase{"not UTF-8", "ATOM      1  CA \xFF\n", core::Code::error(1201), "input is not valid text"},
        FailureCase{"bad coordinate",
                    "ATOM      1  CA  ALA A   1       1.000   2.0x0   3.000  1.00 10.00           C\n",
                    core::Code::error(1202), "a coordinate could not be read"},
        FailureCase{"bad residue number", lines({line(Atom{}), line(Atom{.serial = "2", .number = "1x"})}),
                    core::Code::error(1202), "residue number could not be read"}),
    [](const auto& info) {
        // GoogleTest allows letters, digits and underscores in a test name, so every other
        // character is replaced. Two case names must not become equal that way.
        std::string n = info.param.name;
        // The cast is needed because isalnum is undefined for negative values other than EOF,
        // which a plain char can hold.
        for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

TEST(PdbReader, CoordinateLikeRecordsAreCounted) {
    auto result = read("ATOM12345  CA  ALA A   1\nATOM12346  CB  ALA A   1\natom      1\n");
    ASSERT_FALSE(result);
    // The lower-case "atom" line does not look like a coordinate record, so two rows are counted
    // and not three.
    EXPECT_EQ(result.error().primary().context_value("rows"), "2");
}

TEST(PdbReader, SerialsThatRunOutOfTheirColumnsAreRead) {
    // Six digits and more into the record name of ATOM, or into column 12.
    const std::vector<std::string> atoms = {
        "ATOM  99999  CG2 VAL B  52      10.000  20.000  30.000  1.00  0.00           C",
        "ATOM 111757  CG3 VAL B  52      11.000  20.000  30.000  1.00  0.00           C",
        "ATOM1234567  CG4 VAL B  52      12.000  20.000  30.000  1.00  0.00           C",
        "HETATM111758 O   HOH B  53      13.000  20.000  30.000  1.00  0.00           O",
    };
    // An ASSERT inside this lambda leaves the lambda and not the test, and needs it to return
    // nothing.
    const auto expect_serials = [](const core::Structure& s) {
        ASSERT_EQ(s->atom_count(), 4u);
        std::vector<std::uint32_t> serials;
        for (std::uint32_t row = 0; row < 4; ++row) serials.push_back(*s->chunks[0].atom_site_id(row));
        EXPECT_EQ(serials, (std::vector<std::uint32_t>{99999, 111757, 1234567, 111758}));
        EXPECT_EQ(text_of(s, *s->chunks[0].atom_name(1)), "CG3");
        EXPECT_EQ(s.positions()[2], (core::Vec3f{12.0f, 20.0f, 30.0f}));
    };
    auto result = read(lines(atoms));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->findings.empty());
    expect_serials(result->structure);
    // The same lines in each model of an ensemble whose models differ.
    auto ensemble =
        read(lines(concat(in_model(1, atoms), in_model(2, {atoms[0], atoms[1], atoms[2], atoms[3], atoms[3]}))));
    ASSERT_TRUE(ensemble);
    ASSERT_EQ(ensemble->structure.ragged_models().size(), 2u);
    expect_serials(ensemble->structure.ragged_models()[0]);
}

TEST(PdbReader, BadResidueNumberFailsPermissiveAndIsDroppedUnderRecover) {
    const std::string text = lines({line(Atom{.serial = "1"}), line(Atom{.serial = "2", .number = "1x"}),
                                    line(Atom{.serial = "3", .number = "2"})});
    // With the default options one bad residue number refuses the file; under recover the same
    // text loses just that atom.
    EXPECT_FALSE(read(text));
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;
    auto result = read(text, options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->structure->atom_count(), 2u);
    ASSERT_EQ(result->findings.size(), 1u);
    // The finding keeps its error code although the read succeeds, since an atom was lost.
    EXPECT_EQ(result->findings[0].code, core::Code::error(1202));
    EXPECT_EQ(result->findings[0].span->start.line, 2u);
}

TEST(PdbReader, MissingElementIsInferredOrKeptUnknownAndTheFindingSaysWhich) {
    // Four atoms, one for each outcome: a name that gives an element, a name that gives none, a
    // virtual site by its name, and one marked by EP in the element columns although its name is "
    // M  ".
    const std::string text = lines({line(Atom{.name = "FE  ", .residue = "HEM", .element = "  "}),
                                    line(Atom{.serial = "2", .name = " XQ ", .residue = "HEM", .element = "  "}),
                                    line(Atom{.serial = "3", .name = " EPW", .residue = "TIP", .element = "  "}),
                                    line(Atom{.serial = "4", .name = " M  ", .residue = "HOH", .element = "EP"})});
    struct Expected {
        std::string_view name;
        std::string_view inferred;
        std::string_view message;
    };
    const std::string_view site =
        "a virtual site (an extra point or lone pair, no atom) has no element; it is left "
        "unknown";
    // Each atom gives one finding, in file order, so the finding at index i is on line i + 1. An
    // element that stays unknown is reported with an empty "inferred" value.
    auto check = [&](const core::ReadOptions& options, const std::vector<Expected>& expected) {
        auto result = read(text, options);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->findings.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const core::Diagnostic& f = result->findings[i];
            EXPECT_EQ(f.code, core::Code::warning(3203));
            EXPECT_EQ(f.span->start.line, i + 1);
            EXPECT_EQ(f.context_value("atom name"), expected[i].name);
            EXPECT_EQ(f.context_value("inferred"), expected[i].inferred);
            EXPECT_EQ(f.message(), expected[i].message) << i;
        }
    };
    // By default the name gives the element where it can.
    check(core::ReadOptions{}, {{"FE", "Fe", "element inferred from the atom name"},
                                {"XQ", "", "no element is given and the atom name names none; it is left unknown"},
                                {"EPW", "", site},
                                {"M", "", site}});
    core::ReadOptions kept;
    kept.missing_element = core::MissingElementPolicy::PreserveUnknown;
    const std::string_view preserved =
        "no element is given; it is left unknown, as "
        "missing_element=\"preserve_unknown\" asks";
    // With this policy even FE stays unknown. The virtual sites keep their own message, as their
    // lack of an element has another reason.
    check(kept, {{"FE", "", preserved}, {"XQ", "", preserved}, {"EPW", "", site}, {"M", "", site}});

    // A read that keeps no per-atom findings gives the same elements, and no W3203.
    for (const bool infer : {false, true}) {
        core::ReadOptions quiet;
        // Turning the findings off must not change which elements are assigned, so both policies
        // are checked again by element alone; 26 is iron.
        quiet.builds_atom_findings = false;
        if (!infer) quiet.missing_element = core::MissingElementPolicy::PreserveUnknown;
        auto result = read(text, quiet);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->findings.empty()) << infer;
        EXPECT_EQ(result->structure->chunks[0].element(0), infer ? core::Element(26) : core::Element::unknown())
            << infer;
        for (std::uint32_t row = 1; row < 4; ++row) {
            EXPECT_EQ(result->structure->chunks[0].element(row), core::Element::unknown()) << row;
        }
    }
}

TEST(PdbReader, InferredElementsOfStandardResiduesComeFromTheFirstLetter) {
    // Simulation programs start every atom name in column 13: inside a
    // standard residue or water a leading letter pair is no element.
    struct Case {
        std::string name;
        std::string residue;
        std::uint8_t element;
    };
    // The residue decides how a name is read: "CA  " is carbon (6) in ALA but calcium (20) in a
    // residue named CA, and "HG21" in THR is hydrogen while "HG  " in HG is mercury (80). MSE is a
    // case where the pair counts, as its SE is selenium (34). An expected 0 means unknown.
    const std::vector<Case> cases = {
        {"CA  ", "ALA", 6},
        {" CA ", "ALA", 6},
        {"HG21", "THR", 1},
        {"1HB ", "ALA", 1},
        {"NE2 ", "HIS", 7},
        {"SE  ", "MSE", 34},
        {"SD  ", "MET", 16},
        {"CA  ", "CA ", 20},
        {"HG  ", "HG ", 80},
        {"FE  ", "HEM", 26},
        {"OH2 ", "TIP3", 8},
        {"P   ", "DA ", 15},
        // Ions by their residue, whatever the name's columns.
        {"SOD ", "SOD", 11},
        {" CLA", "CLA", 17},
        {"NA+ ", "NA+", 11},
        {" POT", "POT", 19},
        // A name filling the four columns from H is a hydrogen in any residue.
        {"HO5'", "DA5", 1},
        {"HG11", "LIG", 1},
        {"CL12", "LIG", 17},
        // Virtual sites of water models have none; heavy water keeps its deuterium.
        {" MW ", "SOL", 0},
        {" OM ", "TIP4", 0},
        {" LP1", "TIP5", 0},
        {" D1 ", "TIP3", 0},
        {" D1 ", "DOD", 1},
        {" EP1", "LIG", 0},
    };
    const core::ReadOptions options;
    for (const Case& c : cases) {
        // The residue field has three columns. A fourth letter, as in TIP3, goes into column 21,
        // the blank between residue and chain.
        std::string text = line(Atom{.name = c.name, .residue = c.residue.substr(0, 3), .element = "  "});
        if (c.residue.size() == 4) text[20] = c.residue[3];
        auto result = read(lines({text}), options);
        ASSERT_TRUE(result) << c.name << c.residue;
        EXPECT_EQ(result->structure->chunks[0].element(0), core::Element(c.element)) << c.name << c.residue;
    }
    // Every case in one file, read twice: the pairs judged by the reads
    // before give the same elements and the same findings.
    std::vector<std::string> all;
    for (const Case& c : cases) {
        // Serial and residue number grow with the list, so every case is a residue of its own and
        // its neighbours cannot influence it.
        std::string text = line(Atom{.serial = std::to_string(all.size() + 1),
                                     .name = c.name,
                                     .residue = c.residue.substr(0, 3),
                                     .number = std::to_string(all.size() + 1),
                                     .element = "  "});
        if (c.residue.size() == 4) text[20] = c.residue[3];
        all.push_back(std::move(text));
    }
    // The second pass would show a remembered answer that differs from a fresh one, or a finding
    // that is reported just the first time.
    for (int pass = 0; pass < 2; ++pass) {
        auto result = read(lines(all), options);
        ASSERT_TRUE(result) << pass;
        ASSERT_EQ(result->findings.size(), cases.size()) << pass;
        for (std::uint32_t row = 0; row < cases.size(); ++row) {
            const Case& c = cases[row];
            EXPECT_EQ(result->structure->chunks[0].element(row), core::Element(c.element)) << c.name << pass;
            // Each case gives one finding, virtual sites included, so row and finding index agree.
            EXPECT_EQ(result->findings[row].context_value("inferred"), core::Element(c.element).symbol())
                << c.name << pass;
        }
    }
}

TEST(PdbReader, CrLfReadsLikeLf) {
    std::string lf = lines(concat({"TITLE     SOMETHING"}, small_model()));
    std::string crlf;
    for (char c : lf) {
        // Puts a carriage return before every line feed. Removing the last byte afterwards leaves
        // the text ending in a lone carriage return, which must not become part of the last field.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    crlf.pop_back();  // no final line end
    auto a = read(lf);
    auto b = read(crlf);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->structure->metadata, b->structure->metadata);
    EXPECT_EQ(a->structure->atom_count(), b->structure->atom_count());
    const auto pa = a->structure.positions();
    const auto pb = b->structure.positions();
    // The positions are compared exactly: both texts hold the same digits, so nothing may differ.
    EXPECT_TRUE(std::equal(pa.begin(), pa.end(), pb.begin(), pb.end()));
    EXPECT_EQ(a->structure->chunks[0].b_factor(2), b->structure->chunks[0].b_factor(2));
}

TEST(PdbReader, WorkerCountDoesNotChangeTheStructure) {
    // Enough lines for a first block decoded in parallel windows and a second
    // one decoded in the background.
    const int count = static_cast<int>(reader::kBlockWindows * reader::kWindowLines +
                                       reader::kParallelWindows * reader::kWindowLines);
    std::vector<std::string> atoms;
    for (int i = 0; i < count; ++i) {
        atoms.push_back(line(Atom{.serial = std::to_string(i + 1),
                                  .residue = i % 7 ? "ALA" : "HOH",
                                  .number = std::to_string(i / 5 % 9000 + 1),
                                  .x = (i % 400) * 0.25,
                                  .y = -(i % 300) * 0.5,
                                  .b_factor = std::to_string(i % 90)}));
        // One line with a bad residue number inside the first block. It adds a finding, whose
        // place must be the same however the work is divided, and no atom, so the atom count below
        // remains the number of good lines.
        if (i == 1234) atoms.push_back("ATOM      1  CA  ALA A 1x        1.000   2.000   3.000");
    }
    const std::string text = lines(atoms);
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;
    const auto one = core::ExecutionContext::builder().workers(1).finish();
    const auto eight = core::ExecutionContext::builder().workers(8).finish();
    auto a = reader::read_text(text, options, core::Format::Pdb, one);
    auto b = reader::read_text(text, options, core::Format::Pdb, eight);
    ASSERT_TRUE(a && b);
    // Compares the whole list, so order and positions of the findings must not depend on which
    // worker finished first.
    EXPECT_EQ(a->findings, b->findings);
    ASSERT_EQ(a->structure->atom_count(), static_cast<std::uint32_t>(count));
    const auto pa = a->structure.positions();
    const auto pb = b->structure.positions();
    EXPECT_TRUE(std::equal(pa.begin(), pa.end(), pb.begin(), pb.end()));
    ASSERT_EQ(a->structure->chunks.size(), b->structure->chunks.size());
    for (std::size_t c = 0; c < a->structure->chunks.size(); ++c) {
        const auto& ca = a->structure->chunks[c];
        const auto& cb = b->structure->chunks[c];
        for (std::uint32_t r = 0; r < ca.rows(); ++r) {
            // Stops at the first difference; in a file of this size EXPECT could print one failure
            // for each atom.
            ASSERT_EQ(ca.b_factor(r), cb.b_factor(r));
            ASSERT_EQ(ca.atom_site_id(r), cb.atom_site_id(r));
        }
    }
    EXPECT_EQ(a->structure->topology.residues.number, b->structure->topology.residues.number);
}

TEST(PdbReader, CancelledContextStopsTheRead) {
    const auto context = core::ExecutionContext::builder().finish();
    // Cancels before the read starts, so the outcome does not depend on timing. Even a file of
    // three atoms must notice it.
    context.cancellation().cancel();
    auto result = reader::read_text(lines(small_model()), {}, core::Format::Pdb, context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().primary().code, core::Code::error(1904));
}

TEST(PdbReader, DecodedNumbersAreChargedToTheCallersBudget) {
    // Numbers decoded ahead of the reading thread are held a block at a time:
    // a file large enough for helpers.
    std::vector<std::string> atoms;
    // Goes just past the size at which decoding runs in parallel windows.
    for (std::size_t i = 0; i < reader::kParallelWindows * reader::kWindowLines + 16; ++i) {
        atoms.push_back(line(Atom{.serial = std::to_string(i + 1), .number = std::to_string(i / 5 + 1)}));
    }
    const auto context =
        core::ExecutionContext::builder().workers(2).memory_budget(*core::MemoryBudget::create(64)).finish();
    auto result = reader::read_text(lines(atoms), {}, core::Format::Pdb, context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().primary().code, core::Code::error(7001));
}

TEST(PqrReader, ChargeRadiusAndAnElementFromTheLastTokens) {
    const std::vector<std::string> text = {
        "ATOM      1  N   ALA A   1      -0.677  -1.230  -0.491 -0.3000 1.8500",
        // An element symbol after the radius, in fixed columns and in words.
        "ATOM      2  CA  ALA A   1      -0.001   0.064  -0.491  0.1000 1.9000  C",
        "ATOM 3 O1G gtp 2 -5.019 -2.528 14.700 -0.9526 1.5000 O",
    };
    auto result = read(lines(text), {}, core::Format::Pqr);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    // Only the first line gives no element.
    ASSERT_EQ(result->findings.size(), 1u);
    EXPECT_EQ(result->findings[0].code, core::Code::warning(3203));
    const core::Structure& s = result->structure;
    const auto* charge = s->annotations.get("charge")->get_if<core::RealColumn>();
    const auto* radius = s->annotations.get("radius")->get_if<core::RealColumn>();
    ASSERT_TRUE(charge && radius);
    const std::vector<std::tuple<double, double, std::uint8_t>> expected = {
        {-0.3, 1.85, 7}, {0.1, 1.9, 6}, {-0.9526, 1.5, 8}};
    for (std::uint32_t row = 0; row < 3; ++row) {
        EXPECT_EQ(std::tuple(*charge->value(row), *radius->value(row), s->chunks[0].element(row)->atomic_number()),
                  expected[row])
            << row;
    }
    EXPECT_EQ(s.positions()[2], (core::Vec3f{-5.019f, -2.528f, 14.7f}));
    EXPECT_EQ(s->chunks[0].occupancy(0)->second, core::Presence::Absent);
    EXPECT_EQ(s->chunks[0].b_factor(0)->second, core::Presence::Absent);
    // PQR has no columns for occupancy, B-factor or formal charge. The partial charge is kept as
    // an annotation and must not appear as a formal charge.
    EXPECT_EQ(s->chunks[0].formal_charge(0)->second, core::Presence::Absent);
}

TEST(PqrReader, AShortOrMalformedLineIsRefusedOrLeftOutAlone) {
    // Cut short after z or after the charge, or ending in what is no radius:
    // the values are no longer where the line puts them, so the line is an
    // error, refused by default and left out under recover; the lines
    // around it keep their residues and values.
    const std::string good = "ATOM      1  N   ALA A   1      -0.677  -1.230  -0.491 -0.3000 1.8500";
    const std::string next = "ATOM      3  N   GLY A   2      -0.677  -1.230  -0.491 -0.3000 1.8500";
    const std::string message = "PQR charge or radius could not be read; the line is left out";
    // Four ways to fail: a line that stops after z with no chain given, one without a radius, one
    // without charge and radius, and one whose radius is a word.
    for (const std::string bad : {"HETATM 1235  O   HOH  1055       7.838  42.380  2",
                                  "ATOM      2  CA  ALA A   1      -0.001   0.064  -0.491  0.1000",
                                  "ATOM      2  CA  ALA A   1      -0.001   0.064  -0.491",
                                  "ATOM      2  CA  ALA A   1      -0.677  -1.230  -0.491 -0.3000 wide"}) {
        const std::string text = lines({good, bad, next});
        auto refused = read(text, {}, core::Format::Pqr);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().primary().code, core::Code::error(1202));
        EXPECT_EQ(refused.error().primary().message(), message);
        core::ReadOptions recover;
        recover.mode = core::ParseMode::Recover;
        auto result = read(text, recover, core::Format::Pqr);
        ASSERT_TRUE(result) << bad;
        // The left-out line is reported first; the element inferences for the two good atoms may
        // follow.
        EXPECT_EQ(result->findings[0].message(), message);
        EXPECT_EQ(result->findings[0].span->start.line, 2u);
        const core::Structure& s = result->structure;
        ASSERT_EQ(s->atom_count(), 2u) << bad;
        EXPECT_EQ(s->topology.residues.auth_number[0], 1);
        EXPECT_EQ(s->topology.residues.auth_number[1], 2);
        const auto* charge = s->annotations.get("charge")->get_if<core::RealColumn>();
        const auto* radius = s->annotations.get("radius")->get_if<core::RealColumn>();
        ASSERT_TRUE(charge && radius);
        // The two columns must have exactly one value for each atom kept. A gap or a value left by
        // the dropped line would put the second atom's radius out of step.
        EXPECT_TRUE(charge->validity.is_all_present() && radius->validity.is_all_present());
        EXPECT_EQ(charge->row_count(), 2u);
        EXPECT_EQ(radius->value(1), 1.85);
    }
}

TEST(PqrReader, LinesOfWhiteSpaceSeparatedFieldsAsPdb2PqrWritesThem) {
    // Fields out of the fixed columns: residue numbers that the columns miss
    // (1), cut (14 would read as 1) or shift (585), a chain, an insertion
    // code; and one line in fixed columns, which stays read from them.
    const std::vector<std::string> text = {
        "ATOM      1  N    MET     1     -11.921   26.307   10.410 -0.3000 1.8500",
        "ATOM    201  HA2  GLY    14      -8.793   10.860   18.001  0.0900 1.3200",
        "HETATM  5365  H2   HOH   585      14.634   25.092   17.889  0.4170 0.2245",
        "ATOM 7 CB ALA B 27A 1.5 -2.25 1e1 -0.18 2.0",
        "ATOM      8  CA  ALA B  28      -0.001   0.064  -0.491  0.1000 1.9000",
    };
    auto result = read(lines(text), {}, core::Format::Pqr);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    // No element is given, so those warnings are expected; a finding with any other code would
    // mean that a line was misread.
    for (const auto& f : result->findings) EXPECT_EQ(f.code, core::Code::warning(3203)) << f.to_string();
    const core::Structure& s = result->structure;
    ASSERT_EQ(s->atom_count(), 5u);
    const auto& residues = s->topology.residues;
    ASSERT_EQ(residues.size(), 5u);
    // Name, author number, insertion code and hetero flag. Just the HETATM water is hetero.
    const std::vector<std::tuple<std::string, std::int32_t, std::string, bool>> expected = {{"MET", 1, "", false},
                                                                                            {"GLY", 14, "", false},
                                                                                            {"HOH", 585, "", true},
                                                                                            {"ALA", 27, "A", false},
                                                                                            {"ALA", 28, "", false}};
    for (std::size_t r = 0; r < 5; ++r) {
        const auto insertion = residues.insertion_code[r];
        EXPECT_EQ(std::tuple(text_of(s, residues.name[r]), residues.auth_number[r],
                             insertion == core::NO_SYMBOL ? std::string() : text_of(s, insertion),
                             residues.is_hetero(core::ResidueIndex(static_cast<std::uint32_t>(r)))),
                  expected[r])
            << r;
    }
    // Author chains blank and B; the water of the blank chain is a label chain
    // of its own.
    ASSERT_EQ(s->topology.chains.size(), 3u);
    std::vector<std::string> authors;
    for (std::size_t ch = 0; ch < 3; ++ch) authors.push_back(text_of(s, s->topology.chains.auth_label[ch]));
    // The labels are in chain-row order: the blank chain with MET and GLY, the water split off
    // from it, then chain B.
    EXPECT_EQ(authors, (std::vector<std::string>{"", "", "B"}));
    const auto& chunk = s->chunks[0];
    const std::vector<std::string> names = {"N", "HA2", "H2", "CB", "CA"};
    const std::vector<std::uint32_t> serials = {1, 201, 5365, 7, 8};
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(text_of(s, *chunk.atom_name(i)), names[i]);
        EXPECT_EQ(chunk.atom_site_id(i), serials[i]);
    }
    EXPECT_EQ(s.positions()[2], (core::Vec3f{14.634f, 25.092f, 17.889f}));
    EXPECT_EQ(s.positions()[3], (core::Vec3f{1.5f, -2.25f, 10.0f}));
    const auto* charge = s->annotations.get("charge")->get_if<core::RealColumn>();
    const auto* radius = s->annotations.get("radius")->get_if<core::RealColumn>();
    ASSERT_TRUE(charge && radius);
    EXPECT_EQ(charge->value(2), 0.417);
    EXPECT_EQ(radius->value(3), 2.0);
    EXPECT_EQ(charge->value(4), 0.1);
}

TEST(PqrReader, WordsAreSplitAtAnyWhiteSpaceAndCountedExactly) {
    // Tabs between words, blanks before the record, one word too many (not an
    // atom), and a HETATM line whose residue number runs into column 27.
    const std::vector<std::string> text = {
        "ATOM\t9\tCB\tALA\tB\t29\t1.0\t2.0\t3.0\t-0.1\t1.9",
        "  ATOM 10 CB ALA B 30 1.0 2.0 3.0 -0.1 1.9",
        "ATOM 11 CB ALA B 31 1.0 2.0 3.0 -0.1 1.9 7",
        "HETATM   12  O    HOH    32        4.000    5.000    6.000  0.4170 0.2245",
    };
    auto result = read(lines(text), {}, core::Format::Pqr);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    const core::Structure& s = result->structure;
    ASSERT_EQ(s->atom_count(), 3u);
    const auto& residues = s->topology.residues;
    ASSERT_EQ(residues.size(), 3u);
    EXPECT_EQ((std::vector<std::int32_t>{residues.auth_number[0], residues.auth_number[1], residues.auth_number[2]}),
              (std::vector<std::int32_t>{29, 30, 32}));
    EXPECT_EQ(s.positions()[0], (core::Vec3f{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(s.positions()[2], (core::Vec3f{4.0f, 5.0f, 6.0f}));
    const auto* charge = s->annotations.get("charge")->get_if<core::RealColumn>();
    const auto* radius = s->annotations.get("radius")->get_if<core::RealColumn>();
    ASSERT_TRUE(charge && radius);
    EXPECT_EQ(charge->value(0), -0.1);
    EXPECT_EQ(radius->value(1), 1.9);
    EXPECT_EQ(charge->value(2), 0.417);
    EXPECT_EQ(radius->value(2), 0.2245);
}

TEST(PqrReader, WordsAnywhereOnTheLineReadAlike) {
    // The same atom with ever more blanks between its words: lines from 50
    // to over 200 bytes, words ending and starting on either side of byte 64
    // and 128.
    const std::vector<std::string> words = {"HETATM",  "12",     "HD21",   "ASN",     "C",     "7B",
                                            "-11.921", "26.307", "10.410", "-0.3000", "1.8500"};
    // The gap before the serial grows by the whole shift and the one before x by its remainder
    // modulo 7, so the words move against each other as well as along the line. With a shift of 9
    // and a gap of 4 there are 13 blanks before "12" and 4 + 2 = 6 before x.
    for (std::size_t shift = 0; shift <= 110; shift += 3) {
        for (const std::size_t gap : {1u, 4u}) {
            std::string text;
            for (std::size_t w = 0; w < words.size(); ++w) {
                const std::size_t extra = w == 1 ? shift : w == 6 ? shift % 7 : 0;
                // Tabs and blanks take turns, so both kinds of separator are met at many offsets.
                if (w != 0) text.append(gap + extra, w % 2 == 0 ? '\t' : ' ');
                text += words[w];
            }
            // Prints the line in question with any failure, as the loop makes many that differ in
            // nothing but spacing.
            SCOPED_TRACE(text);
            auto result = read(text + "\n", {}, core::Format::Pqr);
            ASSERT_TRUE(result) << result.error().primary().to_string();
            const core::Structure& s = result->structure;
            ASSERT_EQ(s->atom_count(), 1u);
            const auto& residues = s->topology.residues;
            EXPECT_EQ(text_of(s, *s->chunks[0].atom_name(0)), "HD21");
            EXPECT_EQ(s->chunks[0].atom_site_id(0), 12u);
            EXPECT_EQ(text_of(s, residues.name[0]), "ASN");
            EXPECT_EQ(residues.auth_number[0], 7);
            EXPECT_EQ(text_of(s, residues.insertion_code[0]), "B");
            EXPECT_TRUE(residues.is_hetero(core::ResidueIndex(0)));
            EXPECT_EQ(text_of(s, s->topology.chains.auth_label[0]), "C");
            EXPECT_EQ(s.positions()[0], (core::Vec3f{-11.921f, 26.307f, 10.41f}));
            EXPECT_EQ(s->annotations.get("charge")->get_if<core::RealColumn>()->value(0), -0.3);
            EXPECT_EQ(s->annotations.get("radius")->get_if<core::RealColumn>()->value(0), 1.85);
        }
    }
}

TEST(PqrReader, AChargeChangedInTheSecondModelMakesModelsDiffer) {
    // The two lines differ in the charge alone, -0.3000 against -0.4000. Unlike a changed
    // B-factor, which frames can keep for each model, a changed charge makes the ensemble ragged.
    const std::string a = "ATOM      1  N   ALA A   1      -0.677  -1.230  -0.491 -0.3000 1.8500";
    const std::string b = "ATOM      1  N   ALA A   1      -0.677  -1.230  -0.491 -0.4000 1.8500";
    auto result = read(lines(concat(in_model(1, {a}), in_model(2, {b}))), {}, core::Format::Pqr);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->structure->coordinates.is_ragged());
}

TEST(PdbqtReader, TypesChargesAndBranches) {
    // Three BRANCH records and one ENDBRANCH: the warning counts the openings, 3, and does not
    // need them to be balanced.
    auto result = read(lines({"ROOT", "ATOM      1  O   LIG d   1       1.000   2.000   3.000  0.00  0.00    +0.246 OA",
                              "ENDROOT", "BRANCH   1   2", "BRANCH   1   3", "BRANCH   1   4",
                              "ATOM      2  C   LIG d   1       2.000   2.000   3.000  0.00  0.00    +0.100 C",
                              "ENDBRANCH   1   2", "TORSDOF 3"}),
                       {}, core::Format::Pdbqt);
    ASSERT_TRUE(result);
    const core::Structure& s = result->structure;
    const auto* types = s->annotations.get("autodock_type")->get_if<core::SymbolColumn>();
    ASSERT_TRUE(types);
    EXPECT_EQ(text_of(s, *types->value(0)), "OA");
    EXPECT_EQ(s->annotations.get("charge")->get_if<core::RealColumn>()->value(0), 0.246);
    // Searches by code because the read may report other findings before this one.
    const auto w = std::find_if(result->findings.begin(), result->findings.end(),
                                [](const auto& d) { return d.code == core::Code::warning(4101); });
    ASSERT_NE(w, result->findings.end());
    EXPECT_EQ(w->message(), "3 PDBQT BRANCH record(s) define a torsion tree that is not kept; a PDBQT write is rigid");
}

struct ModelLineCase {
    const char* what;
    std::string first;
    std::string second;
    std::vector<std::int32_t> serials;
    // "taken from" of each finding, in order; none for a serial in columns 11-14.
    std::vector<std::string> taken_from;
};

class ModelLines : public ::testing::TestWithParam<ModelLineCase> {};

// Two models whose MODEL lines tools wrote in their own ways, with the same
// atoms (frames of one structure) and with different atoms (a ragged
// ensemble, read model by model a second time).
TEST_P(ModelLines, ReadTheSerialWhereTheWriterPutIt) {
    const ModelLineCase& c = GetParam();
    const std::vector<std::string> shorter = {line(Atom{.serial = "1", .name = " N  ", .element = " N"})};
    // The same MODEL lines are read once as frames and once as a ragged ensemble. The serials and
    // findings must agree, and a model read a second time must not report its line twice.
    for (const bool ragged : {false, true}) {
        std::vector<std::string> text = {c.first};
        text = concat(text, small_model());
        text = concat(text, {"ENDMDL", c.second});
        text = concat(text, ragged ? shorter : small_model(10.0));
        text.push_back("ENDMDL");
        auto result = read(lines(text));
        ASSERT_TRUE(result) << c.what << ": " << result.error().primary().to_string();
        const core::Structure& s = result->structure;
        EXPECT_EQ(s->coordinates.is_ragged(), ragged) << c.what;
        std::vector<std::int32_t> serials;
        for (std::size_t m = 0; m < s->topology.models.size(); ++m) serials.push_back(s->topology.models.number[m]);
        EXPECT_EQ(serials, c.serials) << c.what;
        std::vector<std::string> taken_from;
        for (const auto& f : result->findings) {
            EXPECT_EQ(f.code, core::Code::warning(1202)) << c.what;
            EXPECT_EQ(f.severity, core::Severity::Loose) << c.what;
            EXPECT_EQ(f.message(), "MODEL serial is absent or outside columns 11-14") << c.what;
            // The number of findings seen so far serves as the index of the model. That holds
            // because findings come in model order and, in these cases, no model without a finding
            // stands before one that has it.
            EXPECT_EQ(f.context_value("serial"), std::to_string(serials[taken_from.size()])) << c.what;
            taken_from.emplace_back(f.context_value("taken from").value_or(""));
        }
        EXPECT_EQ(taken_from, c.taken_from) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ModelLines,
    ::testing::Values(ModelLineCase{"in columns 11-14", "MODEL        3", "MODEL        4", {3, 4}, {}},
                      ModelLineCase{"bare", "MODEL", "MODEL", {1, 2}, {"the previous model", "the previous model"}},
                      ModelLineCase{"after one blank",
                                    "MODEL 5",
                                    "MODEL 6",
                                    {5, 6},
                                    {"the first number after MODEL", "the first number after MODEL"}},
                      ModelLineCase{"in column 15",
                                    "MODEL         9",
                                    "MODEL        10",
                                    {9, 10},
                                    {"the first number after MODEL", "the first number after MODEL"}},
                      ModelLineCase{"wider than the columns",
                                    "MODEL    12345",
                                    "MODEL         x",
                                    {12345, 12346},
                                    {"the first number after MODEL", "the previous model"}}),
    [](const ::testing::TestParamInfo<ModelLineCase>& info) {
        std::string name = info.param.what;
        // The case names hold blanks and a hyphen, which GoogleTest does not accept in a test
        // name.
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// Files made by appending "MODEL 1" blocks: the repeat is renumbered past the
// largest serial (a later model keeps its own), so that writers keep the
// models apart; frames of one structure and a ragged ensemble alike.
TEST(PdbReader, RepeatedModelSerialsAreRenumbered) {
    const std::vector<std::string> shorter = {line(Atom{.serial = "1", .name = " N  ", .element = " N"})};
    for (const bool ragged : {false, true}) {
        std::vector<std::string> text = concat({"MODEL        1"}, small_model());
        // The second model repeats serial 1, while the third, still to come, has 3. The repeat
        // becomes 4, one past the largest in the file, and not 2; the file order stays, giving 1,
        // 4, 3.
        text = concat(text, {"ENDMDL", "MODEL        1"});
        text = concat(text, ragged ? shorter : small_model(10.0));
        text = concat(text, {"ENDMDL", "MODEL        3"});
        text = concat(text, small_model(20.0));
        text.push_back("ENDMDL");
        auto result = read(lines(text));
        ASSERT_TRUE(result) << result.error().primary().to_string();
        const core::Structure& s = result->structure;
        EXPECT_EQ(s->coordinates.is_ragged(), ragged);
        std::vector<std::int32_t> serials;
        for (std::size_t m = 0; m < s->topology.models.size(); ++m) serials.push_back(s->topology.models.number[m]);
        EXPECT_EQ(serials, (std::vector<std::int32_t>{1, 4, 3})) << ragged;
        // One finding in both forms of the ensemble, with the serial as written and the number
        // that replaced it.
        ASSERT_EQ(result->findings.size(), 1u) << ragged;
        const core::Diagnostic& f = result->findings.front();
        EXPECT_EQ(f.code, core::Code::warning(1202));
        EXPECT_EQ(f.severity, core::Severity::Loose);
        EXPECT_EQ(f.message(), "MODEL serial repeats an earlier model");
        EXPECT_EQ(f.context_value("serial"), "1");
        EXPECT_EQ(f.context_value("renumbered"), "4");
    }
}

TEST(PdbReader, StrictModeRefusesAModelWithoutASerial) {
    core::ReadOptions strict;
    strict.mode = core::ParseMode::Strict;
    // The same bare MODEL line is refused in strict mode and numbered under recover. The read
    // between the two shows that strict mode itself accepts a model whose serial is in its
    // columns.
    const std::string text = lines(concat({"MODEL"}, concat(small_model(), {"ENDMDL"})));
    auto refused = read(text, strict);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().primary().code, core::Code::error(1202));
    EXPECT_EQ(refused.error().primary().message(), "MODEL serial is absent or outside the supported range");
    EXPECT_TRUE(read(lines(in_model(1, small_model())), strict));
    // Recover numbers it as the first model.
    core::ReadOptions recover;
    recover.mode = core::ParseMode::Recover;
    auto read_back = read(text, recover);
    ASSERT_TRUE(read_back);
    EXPECT_EQ(read_back->structure->topology.models.number[0], 1);
}

TEST(PdbReader, DiscardedHydrogensTakeTheirConectRecordsAlong) {
    core::ReadOptions options;
    options.discard_hydrogens = true;
    // Serial 2 is the hydrogen. CONECT names it as a partner and once as the origin, and neither
    // may be reported as a missing atom, since the caller asked for the removal. The bond from 1
    // to 3 stays.
    auto result = read(lines({line(Atom{.serial = "1", .name = " N  ", .element = " N"}),
                              line(Atom{.serial = "2", .name = " H  ", .element = " H"}),
                              line(Atom{.serial = "3", .name = " CA "}), "CONECT    1    2    3", "CONECT    2    1"}),
                       options);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    EXPECT_TRUE(result->findings.empty());
    EXPECT_EQ(result->structure->atom_count(), 2u);
    ASSERT_EQ(result->structure->bonds.size(), 1u);
    // With the hydrogen gone the third atom of the file is row 1, so bonds have to use the rows
    // after the removal.
    EXPECT_EQ(result->structure->bonds.row(0).atom_b, core::AtomIndex(1));
}

}  // namespace
}  // namespace korvalin::pdb

namespace korvalin::pdb {
namespace {

TEST(PdbLines, PositionsAndLineEnds) {
    // Carriage returns are dropped right before a feed, even two of them, and kept inside a line.
    // The offsets count every byte: "ab" and its three end bytes take 0 to 4, so the empty line
    // starts at 5 and "cd" at 6.
    reader::Lines source("ab\r\r\n\ncd\rx\n\r\nlast");
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> seen;
    while (true) {
        auto next = source.next();
        if (!std::holds_alternative<reader::SourceLine>(next)) break;
        const auto& line = std::get<reader::SourceLine>(next);
        EXPECT_EQ(line.column, 1u);
        seen.emplace_back(std::string(line.text), line.offset, line.line_number);
    }
    using T = std::tuple<std::string, std::uint64_t, std::uint64_t>;
    EXPECT_EQ(seen, (std::vector<T>{T{"ab", 0, 1}, T{"", 5, 2}, T{"cd\rx", 6, 3}, T{"", 11, 4}, T{"last", 13, 5}}));
    reader::Lines ending("a\n");
    EXPECT_TRUE(std::holds_alternative<reader::SourceLine>(ending.next()));
    // A feed ends a line and does not start another, so "a\n" is one line and not two.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ending.next()));
}

// The lines of `text` are what a plain split at its line feeds gives, with
// carriage returns before a feed dropped, at their offsets and numbered, and
// nothing follows them.
void expect_split_at_feeds(const std::string& text) {
    std::vector<std::pair<std::string, std::uint64_t>> expected;
    for (std::size_t start = 0; start < text.size();) {
        // Without another feed, find gives its largest value and min turns that into the end of
        // the text. The unterminated rest is then the last line, and the loop ends as start passes
        // the size.
        const std::size_t feed = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, feed - start);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        expected.emplace_back(line, start);
        start = feed + 1;
    }
    reader::Lines source(text);
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    std::uint64_t number = 0;
    // Reads through next_line and asks next() at the end, so both calls must agree that nothing is
    // left.
    for (reader::SourceLine line; source.next_line(line);) {
        EXPECT_EQ(line.line_number, ++number);
        seen.emplace_back(std::string(line.text), line.offset);
    }
    EXPECT_EQ(seen, expected) << text.size();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(source.next()));
}

TEST(PdbLines, LinesOfOneLengthAndTheirExceptions) {
    // A line feed where the last line's was is taken only when no line feed
    // comes before it: a shorter line, a longer one, one ending in carriage
    // returns and an unterminated end are each met after lines of one length.
    const std::string row(30, 'x');
    // In the second text the short line, its feed and 24 letters make 5 + 1 + 24 = 30 bytes, so a
    // feed stands exactly where a row of 30 would have it, behind an earlier one. Taking it would
    // join two lines. The text with an empty line and 29 letters does the same, with 1 + 29.
    std::vector<std::string> texts{
        row + "\n" + row + "\n" + row + "\n",
        row + "\n" + row + "\n" + "short\n" + row.substr(0, 24) + "\n" + row + "\n",
        row + "\n" + row + "\n" + row + "yy\n" + row + "\n",
        row + "\n" + row.substr(0, 28) + "\r\r\n" + row + "\n" + row,
        row + "\n" + row + "\n\n" + std::string(29, 'z') + "\n",
        std::string(17, 'a') + "\n" + std::string(17, 'b') + "\n" + std::string(16, 'c') + "\nd\n",
    };
    // After a line of 80 bytes (or a few more, or fewer), two lines whose
    // second ends where the first would: the first's feed sits in each
    // 16-byte piece of the line in turn, and in its last bytes.
    for (const std::size_t width : {79, 80, 81, 88, 95, 96, 97}) {
        // The short line, its feed and the rest add up to first + 1 + (width - 1 - first) = width.
        // For width 80 and first 5 that is 5 + 1 + 74.
        for (const std::size_t first : {std::size_t{5}, std::size_t{20}, std::size_t{40}, std::size_t{50},
                                        std::size_t{63}, std::size_t{70}, std::size_t{78}, width - 2}) {
            const std::string wide(width, 'w');
            texts.push_back(wide + "\n" + std::string(first, 'p') + "\n" + std::string(width - 1 - first, 'q') + "\n" +
                            wide);
        }
    }
    for (const std::string& text : texts) expect_split_at_feeds(text);
}

TEST(PdbLines, LinesOfEveryLengthAndRunsOfFeeds) {
    // Lines growing by one byte at a time (each longer than the last, so
    // never where the last line's feed was), runs of feeds, long lines
    // without one, and carriage returns around a feed, with and without a
    // final feed.
    std::vector<std::string> texts;
    // Lengths on either side of 64 and 128 bytes. Each is used as a line without a feed, as a line
    // with one and as a run of nothing but feeds, which gives that many empty lines.
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{62}, std::size_t{63}, std::size_t{64}, std::size_t{65},
          std::size_t{127}, std::size_t{128}, std::size_t{129}, std::size_t{200}}) {
        texts.push_back(std::string(length, 'a'));
        texts.push_back(std::string(length, 'a') + "\n");
        texts.push_back(std::string(length, '\n'));
    }
    std::string growing;
    // The first line of this text is empty and the last has 139 bytes.
    for (std::size_t width = 0; width < 140; ++width) growing += std::string(width, 'g') + "\n";
    texts.push_back(growing);
    texts.push_back(growing + "tail");
    // Writes CR LF CR CR LF from this offset. Starting at 62 the first feed is byte 63 and the
    // next carriage return byte 64, and the line between the feeds has nothing left once its
    // carriage returns are dropped.
    for (const std::size_t at : {std::size_t{62}, std::size_t{63}, std::size_t{64}, std::size_t{126}}) {
        std::string text(300, 'c');
        text[at] = '\r';
        text[at + 1] = '\n';
        text[at + 2] = '\r';
        text[at + 3] = '\r';
        text[at + 4] = '\n';
        texts.push_back(text);
    }
    for (const std::string& text : texts) expect_split_at_feeds(text);
}

// A read refuses text that is not valid UTF-8 whatever it meets before the
// bad bytes and wherever they are; valid UTF-8 in a header record is kept.
TEST(PdbReader, TextThatIsNotUtf8IsRefusedWhereverItIs) {
    const std::string atom = testing::line(testing::Atom{});
    std::string remark = "REMARK   3 caf\xC3\xA9";
    // Pads by byte count to the length of an atom line, so the records all have one length and the
    // bad byte is not given away by an odd line length.
    remark += std::string(atom.size() - remark.size(), ' ');
    const std::string bad_coordinate = "ATOM      1  CA  ALA A   1       1.000   2.0x0   3.000  1.00 10.00           C";
    // The bad byte comes after good atoms, after a coordinate that would fail by itself, at the
    // very end as the start of a cut-off character, and in a file without atoms. In each case the
    // text error must win over the other reason for refusing.
    const std::vector<std::string> refused{
        testing::lines(
            {atom, testing::line(testing::Atom{.serial = "2"}), remark.substr(0, 20) + "\xFF" + remark.substr(21)}),
        testing::lines({bad_coordinate, "REMARK \xFF"}),
        testing::lines({remark, atom}) + "END\xC3",
        testing::lines({"HEADER    \xFF", "REMARK   1 NOTHING"}),
    };
    for (const std::string& text : refused) {
        auto result = testing::read(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().primary().code, core::Code::error(1201)) << text;
        EXPECT_EQ(result.error().primary().message(), "input is not valid text") << text;
    }
    auto kept = testing::read(testing::lines({atom, remark, testing::line(testing::Atom{.serial = "2"})}));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->structure->atom_count(), 2u);
    const auto headers = kept->structure.extension<header::PdbHeaders>();
    ASSERT_TRUE(headers);
    ASSERT_EQ(headers->size(), 1u);
    // The header line is kept byte for byte, with the two-byte letter and the padding at its end.
    EXPECT_EQ(headers->line(0), remark);
}

TEST(PdbReader, CategoryFilterDropsRecordsButNeverAtoms) {
    core::ReadOptions options;
    // Names are accepted in either case. Asking to skip ATOM has no effect, as both atoms are
    // still expected below.
    options.categories = core::CategoryFilter::skip({"CONECT", "remark", "ATOM"});
    auto result =
        testing::read(testing::lines({"REMARK   2 RESOLUTION. 1.80 ANGSTROMS.", "TITLE     KEPT",
                                      testing::line(testing::Atom{.serial = "1"}),
                                      testing::line(testing::Atom{.serial = "2", .name = " CB "}), "CONECT    1    2"}),
                      options);
    ASSERT_TRUE(result);
    const core::Structure& s = result->structure;
    EXPECT_EQ(s->atom_count(), 2u);
    EXPECT_FALSE(s->bonds.available());
    // The resolution is taken from the REMARK record, so skipping that category leaves it unset,
    // while TITLE still supplies the title and the one header record.
    EXPECT_FALSE(s->metadata.resolution);
    EXPECT_EQ(s->metadata.title, "KEPT");
    ASSERT_TRUE(s.extension<header::PdbHeaders>());
    EXPECT_EQ(s.extension<header::PdbHeaders>()->records().size(), 1u);
}

}  // namespace
}  // namespace korvalin::pdb

namespace korvalin::pdb {
namespace {

// The coordinates, charge and radius of a PQR line read from its words are,
// bit for bit, what the decimal rule gives for each word, whatever its form:
// the usual one (read eight bytes at a time), a minus before the point,
// stray bytes, signs, exponents, missing digits, long digit runs and words
// near the line's start (read by the rule itself).
TEST(PqrWords, DecimalsAgreeWithTheRule) {
    // The seed is fixed, so a failing trial comes back when the test is run again.
    std::mt19937 random(71);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto digits = [&](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('0' + pick(10));
        return text;
    };
    auto decimal = [&]() -> std::string {
        // Eleven of the fifteen numbers pick a special form, and the other four fall to the
        // default, the usual decimal. Not all the forms are valid: "-." has no digit, and the
        // stray byte may or may not spoil its word.
        switch (pick(15)) {
            case 0: return digits(1 + pick(3)) + ".";
            case 1: return "." + digits(1 + pick(3));
            case 9: return pick(2) == 0 ? "-." + digits(1 + pick(3)) : "-" + digits(1 + pick(3)) + ".";
            case 10: return pick(2) == 0 ? "-." : "-" + digits(1 + pick(2));
            case 11: {
                // One byte of another kind somewhere in the word.
                std::string text = digits(1 + pick(3)) + "." + digits(1 + pick(3));
                // The byte replaces a character and adds none, so the word keeps its length. The
                // eight choices include a second point and bytes outside ASCII, and a minus put in
                // front can leave a valid number.
                text[pick(text.size())] = "x+e-.\xC3\x80\xFF"[pick(8)];
                return text;
            }
            case 2: return "+" + digits(1 + pick(3)) + "." + digits(1 + pick(4));
            case 3: return digits(1 + pick(2)) + "." + digits(1 + pick(2)) + "e" + digits(1);
            case 4: return digits(1 + pick(9)) + "." + digits(1 + pick(9));  // up to 18 digits
            case 5: return "-" + digits(1 + pick(8)) + "." + digits(1 + pick(8));
            case 6: return digits(1 + pick(3));
            case 7: return "-0." + digits(1 + pick(4));
            default: return (pick(2) == 0 ? "-" : "") + digits(1 + pick(4)) + "." + digits(1 + pick(4));
        }
    };
    int usual = 0;
    for (int trial = 0; trial < 40000; ++trial) {
        std::array<std::string, 5> values;
        for (auto& v : values) v = decimal();
        // A short record and serial put the first coordinates near the line's start.
        const std::string head = pick(4) == 0 ? "ATOM 1 N A 1 " : "ATOM      1  N    ILE    16    ";
        const std::string text =
            head + values[0] + " " + values[1] + " " + values[2] + " " + values[3] + " " + values[4];
        reader::PqrWords words;
        const bool ok = reader::pqr_words_into(text, words);
        const std::array<double*, 5> got = {&words.position[0], &words.position[1], &words.position[2],
                                            &words.charge_value, &words.radius_value};
        bool all = true;
        for (std::size_t f = 0; f < 5; ++f) {
            const auto expected = fixed::parse_decimal(values[f]);
            // One bad word makes the whole line fail, so a refused line is right as soon as the
            // rule refuses any of the five.
            if (!expected) {
                all = false;
                continue;
            }
            if (ok) {
                // Compares bits because == calls -0.0 and 0.0 equal, and "-0.0" has to keep its
                // sign. Values are looked at only when the line was accepted.
                ASSERT_EQ(std::bit_cast<std::uint64_t>(*got[f]), std::bit_cast<std::uint64_t>(*expected))
                    << "'" << text << "' word " << values[f];
            }
        }
        ASSERT_EQ(ok, all) << "'" << text << "'";
        usual += ok;
    }
    // Makes sure that a good share of the 40,000 lines was accepted; if almost all were refused,
    // the comparison of values would prove little.
    EXPECT_GT(usual, 10000);
}

// Every blank byte of a PQR line may be a tab, line feed, form feed or
// carriage return instead of a space, wherever it is (either side of bytes
// 64 and 128, in the last 16 bytes): the words stay the same. A vertical tab
// or another control byte there is part of a word: the line has other words
// and is no atom line.
TEST(PqrWords, EveryKindOfBlankSplitsAnywhere) {
    const std::string tail = "  HD21 ASN C   7B     -11.921   26.307   10.410 -0.3000 1.8500";
    // The same fields in a short line and in lines with more and more blanks, which moves the
    // later words along the line.
    for (const std::string& base :
         {std::string("ATOM 1 N ALA 2 1.5 -2.25 3.5 0.1 1.2"), "HETATM   12" + tail,
          "HETATM   12" + std::string(30, ' ') + tail, "HETATM   12" + std::string(52, ' ') + tail}) {
        reader::PqrWords expected;
        ASSERT_TRUE(reader::pqr_words_into(base, expected)) << base;
        // Replaces one blank at a time and leaves the others as spaces, so a failure names the
        // exact byte.
        for (std::size_t at = 0; at < base.size(); ++at) {
            if (base[at] != ' ') continue;
            for (const char c : {'\t', '\n', '\f', '\r', '\v', '\x01'}) {
                std::string text = base;
                text[at] = c;
                SCOPED_TRACE(::testing::Message() << base.size() << " bytes, byte " << at << " " << int(c));
                reader::PqrWords words;
                const bool ok = reader::pqr_words_into(text, words);
                // A byte that does not separate makes the number of words wrong: as the single gap
                // it joins two words into one, and inside a run of blanks it becomes a word of its
                // own.
                if (c == '\v' || c == '\x01') {
                    EXPECT_FALSE(ok);
                    continue;
                }
                ASSERT_TRUE(ok);
                EXPECT_EQ(std::tuple(words.hetero, words.serial, words.name, words.residue, words.chain, words.number,
                                     words.insertion),
                          std::tuple(expected.hetero, expected.serial, expected.name, expected.residue, expected.chain,
                                     expected.number, expected.insertion));
                EXPECT_EQ(words.position, expected.position);
                EXPECT_EQ(words.charge_value, expected.charge_value);
                EXPECT_EQ(words.radius_value, expected.radius_value);
            }
        }
    }
}

// A trailing element symbol is read the same on a short line and on one of
// 128 bytes or more (split by the general word reader); a long line with
// more words than a PQR atom line has is no atom line.
TEST(PqrWords, TrailingElementOnShortAndLongLines) {
    const std::string fields = "ATOM 1 O1G gtp A 1 -5.019 -2.528 14.700 -0.9526 1.5000 O";
    for (const std::size_t pad : {std::size_t{0}, std::size_t{80}}) {
        // The padding goes after the record name: the line has 56 bytes without it and 136 with 80
        // more blanks, so the second pass is beyond 128.
        const std::string text = "ATOM" + std::string(1 + pad, ' ') + fields.substr(5);
        SCOPED_TRACE(text.size());
        reader::PqrWords words;
        ASSERT_TRUE(reader::pqr_words_into(text, words));
        EXPECT_EQ(words.element, "O");
        EXPECT_EQ(words.chain, "A");
        EXPECT_EQ(words.radius_value, 1.5);
        reader::PqrWords crowded;
        // Adds seven words to a line that already has its full twelve, as when two records run
        // together. It must be refused and not read from its first words.
        EXPECT_FALSE(reader::pqr_words_into(text + " HETATM 68 HW1 HOH W 23 1.795", crowded));
    }
}

// The serial and the residue number of a PQR line read from its words are
// what the integer rule gives for each word: plain digits up to eight bytes
// (read eight bytes at a time), longer runs, signs, stray and non-ASCII
// bytes, and words that end near the line's start (read by the rule itself).
// A residue number's last byte that is no digit is its insertion code.
TEST(PqrWords, IntegersAgreeWithTheRule) {
    const std::vector<std::string> forms = {
        "1",  "7", "42",  "0007", "3341", "12345678", "99999999", "123456789", "9876543210123", "-5", "-12345678",
        "+5", "-", "1-2", "1.0",  "x1",   "1\xC3",    "\xC3\xA9", "12345678A", "1234567A",      "A",  "-0"};
    // Every form is tried as the serial and as the number, so each also meets a bad partner. With
    // 22 forms and two heads that is 968 lines.
    for (const std::string& serial : forms) {
        for (const std::string& number : forms) {
            for (const char* head : {"ATOM ", "HETATM   "}) {
                const std::string text = head + serial + " N ALA " + number + " 1.000 2.000 3.000 0.100 1.500";
                SCOPED_TRACE(text);
                reader::PqrWords words;
                const bool ok = reader::pqr_words_into(text, words);
                std::string_view digits = number;
                std::string_view insertion;
                // Cuts one byte at most: "12345678A" gives 12345678 and A, and "1\xC3" gives 1 and
                // the byte \xC3. back() needs a non-empty word, which every form is. A serial gets
                // no such cut and is judged whole.
                if (const char c = digits.back(); c < '0' || c > '9') {
                    insertion = digits.substr(digits.size() - 1);
                    digits.remove_suffix(1);
                }
                const auto expected_serial = fixed::parse_integer(serial);
                const auto expected_number = fixed::parse_integer(digits);
                // Both integers must be valid for the line to count. The other words are always
                // good, so nothing else can cause a refusal.
                ASSERT_EQ(ok, expected_serial && expected_number);
                if (!ok) continue;
                EXPECT_EQ(words.serial, *expected_serial);
                EXPECT_EQ(words.number, *expected_number);
                EXPECT_EQ(words.insertion, insertion);
                // The last coordinate shows that long or odd integers did not shift the words
                // after them.
                EXPECT_EQ(words.position[2], 3.0);
            }
        }
    }
}

}  // namespace
}  // namespace korvalin::pdb
