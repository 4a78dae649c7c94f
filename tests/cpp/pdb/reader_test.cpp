#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/structure/structure_data.hpp"
#include "pdb/header/records.hpp"
#include "pdb/reader/lines.hpp"
#include "pdb_fixture.hpp"

namespace korvalin::pdb {
namespace {

using testing::Atom;
using testing::line;
using testing::lines;
using testing::read;

std::string text_of(const core::Structure& s, core::SymbolId id) { return std::string(s.resolve(id).value_or("?")); }

// Three atoms of two residues in chain A.
std::vector<std::string> small_model(double shift = 0.0) {
    Atom n{.serial = "1", .name = " N  ", .number = "1", .x = 1.0 + shift, .element = " N"};
    Atom ca{.serial = "2", .name = " CA ", .number = "1", .x = 2.0 + shift};
    Atom o{.serial = "3", .name = " O  ", .residue = "GLY", .number = "2", .x = 3.0 + shift, .element = " O"};
    return {line(n), line(ca), line(o)};
}

std::vector<std::string> in_model(int serial, std::vector<std::string> atoms) {
    char model[32];
    std::snprintf(model, sizeof model, "MODEL     %4d", serial);
    atoms.insert(atoms.begin(), model);
    atoms.push_back("ENDMDL");
    return atoms;
}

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
    EXPECT_TRUE(s->coordinates.is_shared());
    ASSERT_EQ(s->topology.residues.size(), 2u);
    EXPECT_EQ(text_of(s, s->topology.residues.name[1]), "GLY");
    EXPECT_EQ(s->topology.residues.atom_count[0], 2u);
    EXPECT_EQ(s->topology.residues.atom_count[1], 1u);
    ASSERT_EQ(s->topology.chains.size(), 1u);
    EXPECT_EQ(text_of(s, s->topology.chains.label[0]), "A");
    ASSERT_EQ(s->topology.entities.size(), 1u);
    EXPECT_EQ(s->topology.entities.kind[0], core::EntityKind::Unknown);
    EXPECT_EQ(text_of(s, s->topology.entities.id[0]), "1");
    EXPECT_EQ(s.positions()[2], (core::Vec3f{3.0f, 2.0f, 3.0f}));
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
    EXPECT_EQ((*s.model_positions(1))[0][0], 11.0f);
    EXPECT_EQ(s->atom_count(), 3u);
}

struct LaterModelCase {
    const char* what;
    std::vector<std::string> second;
};

class DifferingModels : public ::testing::TestWithParam<LaterModelCase> {};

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

std::vector<std::string> modified(int row, std::string Atom::*field, std::string value) {
    std::vector<Atom> atoms = {Atom{.serial = "1", .name = " N  ", .element = " N"}, Atom{.serial = "2"},
                               Atom{.serial = "3", .name = " O  ", .residue = "GLY", .number = "2", .element = " O"}};
    atoms[row].*field = std::move(value);
    std::vector<std::string> out;
    for (const auto& a : atoms) out.push_back(line(a));
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DifferingModels,
    ::testing::Values(LaterModelCase{"shorter", {line(Atom{.serial = "1", .name = " N  ", .element = " N"})}},
                      LaterModelCase{"renamed", modified(1, &Atom::name, " CB ")},
                      LaterModelCase{"renumbered", modified(2, &Atom::serial, "9")},
                      LaterModelCase{"other chain", modified(2, &Atom::chain, "B")}));

TEST(PdbReader, EnsembleModelsShareHeadersAndConnections) {
    auto first = modified(0, &Atom::occupancy, "1.50");
    auto text = lines(concat(concat({"TITLE     TWO SHAPES"}, concat(in_model(1, first), in_model(2, {line(Atom{.serial = "1", .name = " N  ", .element = " N"}), line(Atom{.serial = "2"})}))),
                             {"CONECT    1    2"}));
    auto result = read(text);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    const core::Structure& s = result->structure;
    ASSERT_EQ(s.ragged_models().size(), 2u);
    EXPECT_EQ(s->metadata.title, "TWO SHAPES");
    EXPECT_TRUE(s.extension<header::PdbHeaders>());
    for (const auto& model : s.ragged_models()) {
        EXPECT_EQ(model->bonds.size(), 1u);
        EXPECT_EQ(model->metadata.title, "TWO SHAPES");
    }
    EXPECT_EQ(s.ragged_models()[1]->atom_count(), 2u);
    // The occupancy policy judges the ensemble once.
    ASSERT_EQ(result->findings.size(), 1u);
    EXPECT_EQ(result->findings[0].code, core::Code::error(3009));
}

TEST(PdbReader, SummaryCountsEveryFindingPastTheCeiling) {
    std::vector<std::string> atoms;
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
    auto result = read(lines({"ATOM      1  N   ALA A   1       1.000   2.000   3.000", "ATOM      2  C   ALA A"}),
                       recover);
    ASSERT_TRUE(result);
    const core::Structure& s = result->structure;
    EXPECT_EQ(s->atom_count(), 1u);
    EXPECT_EQ(s->chunks[0].occupancy(0)->second, core::Presence::Absent);
    EXPECT_EQ(s->chunks[0].occupancy(0)->first, 1.0f);
    EXPECT_EQ(s->chunks[0].element(0), core::Element(0));
    std::vector<std::string> messages;
    for (const auto& f : result->findings) messages.emplace_back(f.message());
    EXPECT_EQ(messages, (std::vector<std::string>{"residue number could not be read",
                                                  "element inferred from the atom name",
                                                  "element inferred from the atom name"}));
}

TEST(PdbReader, OnlyBFactorsDifferingKeepsFramesAndWarns) {
    auto second = modified(0, &Atom::b_factor, "55.00");
    auto result = read(lines(concat(in_model(1, modified(0, &Atom::b_factor, "10.00")), in_model(2, second))));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->structure->coordinates.is_per_model());
    ASSERT_EQ(result->findings.size(), 1u);
    EXPECT_EQ(result->findings[0].code, core::Code::warning(3015));
    EXPECT_EQ(result->findings[0].message(), "occupancies or B-factors differ between models; model 1's values are kept");
    EXPECT_EQ(result->structure->chunks[0].b_factor(0)->first, 10.0f);
}

TEST(PdbReader, FirstModelOnlyIgnoresLaterModels) {
    core::ReadOptions options;
    options.first_model_only = true;
    auto text = lines(concat(concat(in_model(1, small_model()), in_model(2, {line(Atom{})})), {"CONECT    1    2"}));
    auto result = read(text, options);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->structure->coordinates.is_shared());
    EXPECT_EQ(result->structure->atom_count(), 3u);
    EXPECT_EQ(result->structure->bonds.size(), 1u);
}

TEST(PdbReader, SameResidueKeyWithAnotherNameStaysOneResidue) {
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

TEST(PdbReader, TerBeforeTheSameChainOpensANewChainRow) {
    auto result = read(lines({"TER", line(Atom{.serial = "1"}), "TER", "TER", line(Atom{.serial = "2"})}));
    ASSERT_TRUE(result);
    const core::Structure& s = result->structure;
    ASSERT_EQ(s->topology.chains.size(), 2u);
    EXPECT_EQ(text_of(s, s->topology.chains.label[1]), "A");
    EXPECT_EQ(s->topology.residues.size(), 2u);
    EXPECT_EQ(s->topology.entities.size(), 1u);
    EXPECT_EQ(s->topology.chains.entity[1], 0u);
}

TEST(PdbReader, HybridResidueNumbersAfter9999) {
    auto result = read(lines({line(Atom{.serial = "1", .number = "9999"}), line(Atom{.serial = "2", .number = "A000"}),
                              line(Atom{.serial = "3", .number = "10", .insertion = "A"})}));
    ASSERT_TRUE(result);
    const auto& residues = result->structure->topology.residues;
    ASSERT_EQ(residues.size(), 3u);
    EXPECT_EQ(residues.number[0], 9999);
    EXPECT_EQ(residues.number[1], 10000);
    EXPECT_EQ(residues.auth_number[1], 10000);
    EXPECT_EQ(text_of(result->structure, residues.insertion_code[2]), "A");
    EXPECT_EQ(residues.insertion_code[0], core::NO_SYMBOL);
}

TEST(PdbReader, AnisouPairsWithTheAtomBeforeIt) {
    auto result = read(lines({line(Atom{.record = "HETATM", .serial = "5"}),
                              "ANISOU    5  CA  ALA A   1     2406   1892  -1234    621   -180    -48",
                              line(Atom{.serial = "6", .name = " CB "}),
                              "ANISOU    5  CA  ALA A   1     2406   1892  -1234    621   -180    -48",
                              "ANISOU    6  CB  ALA A   1     2406   1892  -1234    621   -180       "}));
    ASSERT_TRUE(result);
    const auto& table = result->structure->anisotropy;
    EXPECT_TRUE(table.available());
    ASSERT_EQ(table.size(), 1u);
    const auto u = table.for_atom(0);
    ASSERT_TRUE(u);
    EXPECT_EQ((*u)[0], 0.2406f);
    EXPECT_EQ((*u)[2], static_cast<float>(-0.1234));
    EXPECT_EQ((*u)[5], static_cast<float>(-0.0048));
}

struct FailureCase {
    const char* name;
    std::string text;
    core::Code code;
    std::string message;
};

class FailedRead : public ::testing::TestWithParam<FailureCase> {};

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
        FailureCase{"bad coordinate", "ATOM      1  CA  ALA A   1       1.000   2.0x0   3.000  1.00 10.00           C\n",
                    core::Code::error(1202), "a coordinate could not be read"},
        FailureCase{"bad residue number", lines({line(Atom{}), line(Atom{.serial = "2", .number = "1x"})}),
                    core::Code::error(1202), "residue number could not be read"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

TEST(PdbReader, CoordinateLikeRecordsAreCounted) {
    auto result = read("ATOM12345  CA  ALA A   1\nATOM12346  CB  ALA A   1\natom      1\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().primary().context_value("rows"), "2");
}

TEST(PdbReader, BadResidueNumberFailsPermissiveAndIsDroppedUnderRecover) {
    const std::string text = lines({line(Atom{.serial = "1"}), line(Atom{.serial = "2", .number = "1x"}),
                                    line(Atom{.serial = "3", .number = "2"})});
    EXPECT_FALSE(read(text));
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;
    auto result = read(text, options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->structure->atom_count(), 2u);
    ASSERT_EQ(result->findings.size(), 1u);
    EXPECT_EQ(result->findings[0].code, core::Code::error(1202));
    EXPECT_EQ(result->findings[0].span->start.line, 2u);
}

TEST(PdbReader, MissingElementIsWarnedAndOptionallyInferred) {
    const std::string text = lines({line(Atom{.name = "FE  ", .element = "  "})});
    auto kept = read(text);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->findings.size(), 1u);
    EXPECT_EQ(kept->findings[0].code, core::Code::warning(3203));
    EXPECT_EQ(kept->findings[0].context_value("atom name"), "FE");
    EXPECT_EQ(kept->findings[0].context_value("inferred"), "");
    core::ReadOptions options;
    options.missing_element = core::MissingElementPolicy::InferFromAtomName;
    auto inferred = read(text, options);
    ASSERT_TRUE(inferred);
    EXPECT_EQ(inferred->findings[0].context_value("inferred"), "Fe");
    EXPECT_EQ(inferred->structure->chunks[0].element(0), core::Element(26));
}

TEST(PdbReader, CrLfReadsLikeLf) {
    std::string lf = lines(concat({"TITLE     SOMETHING"}, small_model()));
    std::string crlf;
    for (char c : lf) {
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
    EXPECT_TRUE(std::equal(pa.begin(), pa.end(), pb.begin(), pb.end()));
    EXPECT_EQ(a->structure->chunks[0].b_factor(2), b->structure->chunks[0].b_factor(2));
}

TEST(PdbReader, WorkerCountDoesNotChangeTheStructure) {
    std::vector<std::string> atoms;
    for (int i = 0; i < 5000; ++i) {
        atoms.push_back(line(Atom{.serial = std::to_string(i + 1), .residue = i % 7 ? "ALA" : "HOH",
                                  .number = std::to_string(i / 5 + 1), .x = (i % 400) * 0.25, .y = -(i % 300) * 0.5,
                                  .b_factor = std::to_string(i % 90)}));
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
    EXPECT_EQ(a->findings, b->findings);
    ASSERT_EQ(a->structure->atom_count(), 5000u);
    const auto pa = a->structure.positions();
    const auto pb = b->structure.positions();
    EXPECT_TRUE(std::equal(pa.begin(), pa.end(), pb.begin(), pb.end()));
    ASSERT_EQ(a->structure->chunks.size(), b->structure->chunks.size());
    for (std::size_t c = 0; c < a->structure->chunks.size(); ++c) {
        const auto& ca = a->structure->chunks[c];
        const auto& cb = b->structure->chunks[c];
        for (std::uint32_t r = 0; r < ca.rows(); ++r) {
            ASSERT_EQ(ca.b_factor(r), cb.b_factor(r));
            ASSERT_EQ(ca.atom_site_id(r), cb.atom_site_id(r));
        }
    }
    EXPECT_EQ(a->structure->topology.residues.number, b->structure->topology.residues.number);
}

TEST(PdbReader, CancelledContextStopsTheRead) {
    const auto context = core::ExecutionContext::builder().finish();
    context.cancellation().cancel();
    auto result = reader::read_text(lines(small_model()), {}, core::Format::Pdb, context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().primary().code, core::Code::error(1904));
}

TEST(PdbReader, DecodedNumbersAreChargedToTheCallersBudget) {
    const auto context = core::ExecutionContext::builder().memory_budget(*core::MemoryBudget::create(64)).finish();
    auto result = reader::read_text(lines(small_model()), {}, core::Format::Pdb, context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().primary().code, core::Code::error(7001));
}

TEST(PqrReader, ChargeAndRadiusFromTheLastTokens) {
    const std::string atom = "ATOM      1  N   ALA A   1      -0.677  -1.230  -0.491 -0.3000 1.8500";
    auto result = read(lines({atom, "ATOM      2  CA  ALA A   1      -0.001   0.064  -0.491  0.1000"}), {},
                       core::Format::Pqr);
    ASSERT_TRUE(result);
    const core::Structure& s = result->structure;
    const auto* charge = s->annotations.get("charge")->get_if<core::RealColumn>();
    const auto* radius = s->annotations.get("radius")->get_if<core::RealColumn>();
    ASSERT_TRUE(charge && radius);
    EXPECT_EQ(charge->value(0), -0.3);
    EXPECT_EQ(radius->value(0), 1.85);
    // A line that ends after the charge takes it as the radius and z as the charge.
    EXPECT_EQ(charge->value(1), -0.491);
    EXPECT_EQ(radius->value(1), 0.1);
    EXPECT_EQ(s->chunks[0].occupancy(0)->second, core::Presence::Absent);
    EXPECT_EQ(s->chunks[0].b_factor(0)->second, core::Presence::Absent);
    EXPECT_EQ(s->chunks[0].formal_charge(0)->second, core::Presence::Absent);
}

TEST(PqrReader, UnreadableRadiusIsAnErrorButKeepsTheAtom) {
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;
    auto result = read("ATOM      1  N   ALA A   1      -0.677  -1.230  -0.491 -0.3000 wide\n", options,
                       core::Format::Pqr);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->structure->atom_count(), 1u);
    ASSERT_EQ(result->findings.size(), 2u);  // no element, and the radius
    EXPECT_EQ(result->findings[0].message(), "PQR charge or radius could not be read");
    EXPECT_FALSE(result->structure->annotations.get("radius")->get_if<core::RealColumn>()->value(0));
}

TEST(PqrReader, AChargeChangedInTheSecondModelMakesModelsDiffer) {
    const std::string a = "ATOM      1  N   ALA A   1      -0.677  -1.230  -0.491 -0.3000 1.8500";
    const std::string b = "ATOM      1  N   ALA A   1      -0.677  -1.230  -0.491 -0.4000 1.8500";
    auto result = read(lines(concat(in_model(1, {a}), in_model(2, {b}))), {}, core::Format::Pqr);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->structure->coordinates.is_ragged());
}

TEST(PdbqtReader, TypesChargesAndBranches) {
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
    const auto w = std::find_if(result->findings.begin(), result->findings.end(),
                                [](const auto& d) { return d.code == core::Code::warning(4101); });
    ASSERT_NE(w, result->findings.end());
    EXPECT_EQ(w->message(), "3 PDBQT BRANCH record(s) define a torsion tree that is not kept; a PDBQT write is rigid");
}

TEST(PdbReader, ModelWithBlankSerialOpensModelZero) {
    core::ReadOptions options;
    options.mode = core::ParseMode::Recover;
    auto result = read(lines(in_model(1, small_model())).replace(0, 14, "MODEL         "), options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->structure->topology.models.number[0], 0);
    EXPECT_EQ(result->findings[0].message(), "MODEL serial is absent or outside the supported range");
}

TEST(PdbReader, DiscardedHydrogensTakeTheirConectRecordsAlong) {
    core::ReadOptions options;
    options.discard_hydrogens = true;
    auto result = read(lines({line(Atom{.serial = "1", .name = " N  ", .element = " N"}),
                              line(Atom{.serial = "2", .name = " H  ", .element = " H"}),
                              line(Atom{.serial = "3", .name = " CA "}), "CONECT    1    2    3",
                              "CONECT    2    1"}),
                       options);
    ASSERT_TRUE(result) << result.error().primary().to_string();
    EXPECT_TRUE(result->findings.empty());
    EXPECT_EQ(result->structure->atom_count(), 2u);
    ASSERT_EQ(result->structure->bonds.size(), 1u);
    EXPECT_EQ(result->structure->bonds.row(0).atom_b, core::AtomIndex(1));
}

}  // namespace
}  // namespace korvalin::pdb

namespace korvalin::pdb {
namespace {

TEST(PdbLines, PositionsAndLineEnds) {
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
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ending.next()));
}

TEST(PdbReader, CategoryFilterDropsRecordsButNeverAtoms) {
    core::ReadOptions options;
    options.categories = core::CategoryFilter::skip({"CONECT", "remark", "ATOM"});
    auto result = testing::read(testing::lines({"REMARK   2 RESOLUTION. 1.80 ANGSTROMS.", "TITLE     KEPT",
                                                testing::line(testing::Atom{.serial = "1"}),
                                                testing::line(testing::Atom{.serial = "2", .name = " CB "}),
                                                "CONECT    1    2"}),
                                options);
    ASSERT_TRUE(result);
    const core::Structure& s = result->structure;
    EXPECT_EQ(s->atom_count(), 2u);
    EXPECT_FALSE(s->bonds.available());
    EXPECT_FALSE(s->metadata.resolution);
    EXPECT_EQ(s->metadata.title, "KEPT");
    ASSERT_TRUE(s.extension<header::PdbHeaders>());
    EXPECT_EQ(s.extension<header::PdbHeaders>()->records().size(), 1u);
}

}  // namespace
}  // namespace korvalin::pdb
