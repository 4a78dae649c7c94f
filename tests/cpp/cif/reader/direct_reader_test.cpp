#include "cif/reader/direct_reader.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <string>

#include "cif/document/document_sink.hpp"
#include "cif/lower/entry.hpp"
#include "cif/reader/bulk.hpp"
#include "cif/write/canonical.hpp"
#include "core/parallel/shared_pool.hpp"
#include "reader_fixtures.hpp"

namespace korvalin::cif::reader {
namespace {

using testing::dump_findings;
using testing::dump_read;
using testing::entry;
using testing::Shape;
using testing::varied_entry;

core::ExecutionContext with_workers(std::size_t n) { return core::ExecutionContext::builder().workers(n).finish(); }

auto read_text(const std::string& text, std::size_t workers = 1, core::ReadOptions options = {}) {
    return read(text, options, with_workers(workers));
}

struct WorkerCase {
    const char* name;
    Shape shape;
    bool large;  // helpers join the bulk scan
};

class SameAtEveryWorkerCount : public ::testing::TestWithParam<WorkerCase> {};

// The bulk path (large inputs, many workers) gives exactly what the parser
// gives token by token: the same atoms, coordinates and finding lines.
TEST_P(SameAtEveryWorkerCount, StructureAndFindingsAgree) {
    const std::string text = entry(GetParam().shape);
    ASSERT_EQ(text.size() > bulk::kLeastText, GetParam().large) << text.size();
    const std::string one = dump_read(read_text(text, 1));
    const std::string eight = dump_read(read_text(text, 8));
    EXPECT_EQ(one, eight);
    EXPECT_EQ(one.rfind("failed", 0), std::string::npos) << one.substr(0, 2000);
    // Asking for atom_site in the document keeps every row on the token path.
    auto tokens = read_with_metadata(text, {}, [](std::string_view c) { return c == "atom_site"; }, with_workers(8));
    ASSERT_TRUE(tokens.has_value());
    EXPECT_EQ(testing::dump_structure(tokens->structure) + dump_findings(tokens->findings), eight);
    if (GetParam().shape.unknown_element_at != 0) {
        EXPECT_NE(one.find("row " + std::to_string(GetParam().shape.unknown_element_at - 1) + "\n"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SameAtEveryWorkerCount,
                         ::testing::Values(WorkerCase{"Small", Shape{2, 10, 1}, false},
                                           WorkerCase{"Medium", Shape{2, 150, 2, 97, 0, 0.5, 1201}, false},
                                           WorkerCase{"Large", Shape{4, 800, 1, 0, 0, 0, 9001}, true},
                                           WorkerCase{"LargeModels", Shape{2, 600, 3}, true},
                                           WorkerCase{"SplitRows", Shape{4, 800, 1, 997}, true},
                                           WorkerCase{"TextField", Shape{4, 800, 1, 0, 7001}, true},
                                           WorkerCase{"SmallTextField", Shape{1, 5, 1, 0, 9}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The structure as mmCIF text, each model's positions and the findings.
template <class Result>
std::string full_dump(const Result& result) {
    if (!result) return "failed\n" + dump_findings(result.error().diagnostics);
    std::string out;
    auto written = write::write_canonical_to(out, result->structure, write::CifWriteOptions{});
    EXPECT_TRUE(written.has_value());
    return out + testing::dump_structure(result->structure) + dump_findings(result->findings);
}

// Nothing for equal texts, else the first line where they differ: the
// dumps are too long for a diff.
std::string first_difference(const std::string& a, const std::string& b) {
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) break;
        if (a[i] == '\n') {
            ++line;
            start = i + 1;
        }
    }
    if (a == b) return {};
    const auto line_of = [&](const std::string& t) { return t.substr(start, t.find('\n', start) - start); };
    return "line " + std::to_string(line) + ": " + line_of(a) + " | " + line_of(b);
}

// Rows whose values the scan reads (on this thread with one worker, on the
// helpers with four) lower exactly as rows read token by token.
TEST(DirectReader, ScannedRowsLowerAsTheTokenPathAtAnyWorkerCount) {
    const auto own = [](std::size_t workers) {
        return core::ExecutionContext::builder()
            .pool(core::SharedPool::with_workers(workers))
            .workers(workers)
            .finish();
    };
    const auto keep_atom_site = [](std::string_view c) { return c == "atom_site"; };
    struct Case {
        int models, chains;
        bool ragged;
    };
    // A repeated atom name fails a read by default (E3015), and starts a
    // residue with W3011 when file order may settle the boundary.
    core::ReadOptions in_file_order;
    in_file_order.ambiguous_residue_boundary = core::AmbiguousResidueBoundaryPolicy::InferFromFileOrder;
    // Three models of one window, two of a ragged ensemble, and one model
    // across two windows.
    for (const Case& c : {Case{3, 60, false}, Case{2, 60, true}, Case{1, 650, false}}) {
        SCOPED_TRACE(std::to_string(c.models) + " models, ragged " + std::to_string(c.ragged));
        const std::string text = varied_entry(c.models, c.chains, c.ragged);
        ASSERT_GT(text.size(), bulk::kLeastText);
        if (c.chains > 100) {
            ASSERT_GT(text.size(), bulk::kWindowBytes);
        }
        for (const bool strict : {false, true}) {
            const core::ReadOptions options = strict ? core::ReadOptions{} : in_file_order;
            const std::string one = full_dump(read(text, options, own(1)));
            EXPECT_EQ(first_difference(full_dump(read(text, options, own(4))), one), "");
            EXPECT_EQ(first_difference(full_dump(read_with_metadata(text, options, keep_atom_site, own(4))), one), "");
            if (strict) {
                EXPECT_EQ(one.rfind("failed\nerror[KORVALIN-E3015]", 0), 0u) << one.substr(0, 200);
                continue;
            }
            ASSERT_EQ(one.rfind("failed", 0), std::string::npos) << one.substr(0, 400);
            // Findings of rows far past the first piece, of every kind the rows give.
            for (const char* code : {"W3203", "W3012", "W3011"}) EXPECT_NE(one.find(code), std::string::npos) << code;
            unsigned long last_row = 0;
            for (std::size_t at = one.find(" row "); at != std::string::npos; at = one.find(" row ", at + 1))
                last_row = std::max(last_row, std::stoul(one.substr(at + 5)));
            EXPECT_GT(last_row, 2000u);
        }
    }
}

TEST(DirectReader, ShortLastRowGivesE1103AtTheSameLineWithAnyWorkers) {
    for (int residues : {10, 800}) {
        std::string text = entry(Shape{4, residues, 1});
        // Drop the trailing category and the last value of the last row.
        text = text.substr(0, text.find("loop_\n_struct_conf"));
        text = text.substr(0, text.rfind(' ')) + "\n";
        const std::string one = dump_read(read_text(text, 1));
        const std::string eight = dump_read(read_text(text, 8));
        EXPECT_EQ(one, eight);
        EXPECT_NE(one.find("failed\nerror[KORVALIN-E1103]"), std::string::npos) << one.substr(0, 400);
        auto tokens =
            read_with_metadata(text, {}, [](std::string_view c) { return c == "atom_site"; }, with_workers(8));
        EXPECT_EQ(dump_read(tokens), one);
        EXPECT_NE(one.find(" @"), std::string::npos);
    }
}

struct FailureCase {
    const char* name;
    std::string text;
    std::string first_line;
};

class DirectReaderFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DirectReaderFailures, FailWithTheirFinding) {
    auto result = read_text(GetParam().text);
    ASSERT_FALSE(result.has_value());
    ASSERT_FALSE(result.error().diagnostics.empty());
    EXPECT_EQ(result.error().diagnostics.front().to_string(), GetParam().first_line)
        << dump_findings(result.error().diagnostics);
}

const std::string kRow = "ATOM 1 C CA . ALA A 1 1 ? 1.0 2.0 3.0 1 10 ? 1 ALA A CA 1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectReaderFailures,
    ::testing::Values(
        FailureCase{"ScalarBesideLoop", "data_x\n_atom_site.id 5\n" + std::string(testing::kHeader) + kRow,
                    "error[KORVALIN-E1104]: atom_site is split across scalar, repeated, or duplicate loop items"},
        FailureCase{"OnlyScalars", "data_x\n_atom_site.id 5\n_atom_site.Cartn_x 1.0\n",
                    "error[KORVALIN-E1104]: atom_site does not contain complete coordinate rows"},
        FailureCase{"TwoLoops", "data_x\n" + std::string(testing::kHeader) + kRow + testing::kHeader + kRow,
                    "error[KORVALIN-E1104]: atom_site is split across scalar, repeated, or duplicate loop items"},
        FailureCase{"HeaderOnly", "data_x\n", "error[KORVALIN-E2001]: the block contains no coordinates"},
        FailureCase{"LoopWithoutValues", "data_x\nloop_\n_atom_site.id\n_atom_site.Cartn_x\n",
                    "error[KORVALIN-E2001]: the block contains no coordinates"},
        FailureCase{"Empty", "", "error[KORVALIN-E1106]: missing data_ block header"},
        FailureCase{"NotText", "data_x\n\xff\n", "error[KORVALIN-E1201]: input is not valid text"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DirectReader, ValueBeforeTheFirstHeaderFailsAPermissiveRead) {
    // The value opens an unnamed first block, which holds the coordinates.
    auto result = read_text("_entry.id X\n" + std::string(testing::kHeader) + kRow);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(dump_findings(result.error().diagnostics), "error[KORVALIN-E1106]: missing data_ block header @1\n");
    // Before a data_ header, that unnamed block is the one read.
    auto later = read_text("_entry.id X\ndata_x\n" + std::string(testing::kHeader) + kRow);
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().diagnostics.front().code, core::Code::error(2001));
}

std::size_t count(const std::vector<core::Diagnostic>& findings, core::Code code) {
    return static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(), [&](const core::Diagnostic& d) { return d.code == code; }));
}

TEST(DirectReader, IdenticalModelsBecomeFramesWithoutFindings) {
    auto result = read_text(entry(Shape{2, 3, 3}));
    ASSERT_TRUE(result.has_value()) << dump_read(result);
    const auto& data = *result->structure.operator->();
    EXPECT_EQ(data.topology.models.size(), 3u);
    EXPECT_TRUE(data.coordinates.is_per_model());
    EXPECT_EQ(data.coordinates.blocks().size(), 3u);
    EXPECT_EQ(data.atom_count(), 2u * 3u * 4u);
    EXPECT_EQ(dump_findings(result->findings), "");
}

TEST(DirectReader, ModelsDifferingInOccupancyKeepTheirOwn) {
    Shape shape{2, 3, 3};
    shape.later_occupancy = 0.5;
    auto result = read_text(entry(shape));
    ASSERT_TRUE(result.has_value()) << dump_read(result);
    EXPECT_EQ(count(result->findings, core::Code::warning(3015)), 0u) << dump_findings(result->findings);
    const core::CoordinateStore& store = result->structure->coordinates;
    EXPECT_TRUE(store.is_per_model());
    EXPECT_EQ(store.model_values(0), nullptr);
    for (std::uint32_t m : {1u, 2u}) {
        ASSERT_NE(store.model_values(m), nullptr);
        EXPECT_TRUE(store.model_values(m)->b_factor.empty());
        const auto occupancy = store.model_values(m)->occupancy.span();
        EXPECT_EQ(occupancy.size(), result->structure->atom_count());
        EXPECT_EQ(std::count(occupancy.begin(), occupancy.end(), 0.5f), 1);
    }
}

struct EsdCase {
    const char* name;
    Shape shape;
    bool dense;
};

class ItemsNoFieldHolds : public ::testing::TestWithParam<EsdCase> {};

// The esd items of NMR entries are lowered nowhere but compared between
// models like every other item: two "?" are equal, so models that repeat
// each other stay one topology; one value that differs makes them ragged.
// The token path, the parallel bulk path and the document lowering agree.
TEST_P(ItemsNoFieldHolds, AreComparedBetweenModels) {
    const Shape& shape = GetParam().shape;
    const std::string text = entry(shape);
    for (std::size_t workers : {1u, 8u}) {
        auto result = read_text(text, workers);
        ASSERT_TRUE(result.has_value()) << dump_read(result);
        const auto& data = *result->structure.operator->();
        EXPECT_EQ(data.topology.models.size(), static_cast<std::size_t>(shape.models));
        EXPECT_EQ(data.coordinates.is_ragged(), !GetParam().dense) << workers;
        if (GetParam().dense) {
            EXPECT_EQ(data.coordinates.blocks().size(), static_cast<std::size_t>(shape.models));
            EXPECT_EQ(data.atom_count(), static_cast<std::size_t>(shape.chains * shape.residues * 4));
        }
        EXPECT_EQ(dump_findings(result->findings), "");
    }
    auto document = parse(text);
    ASSERT_TRUE(document.has_value());
    auto lowered = lower::lower(document->value, {});
    ASSERT_TRUE(lowered.has_value());
    EXPECT_EQ(lowered->structure->coordinates.is_ragged(), !GetParam().dense);
}

Shape esd(Shape shape, int differs_at = 0, const char* value = "0.1") {
    shape.esd_items = true;
    shape.esd_differs_at = differs_at;
    shape.esd_value = value;
    return shape;
}

INSTANTIATE_TEST_SUITE_P(Cases, ItemsNoFieldHolds,
                         ::testing::Values(EsdCase{"TenModelsAllUnknown", esd(Shape{1, 2, 10}), true},
                                           EsdCase{"LargeAllUnknown", esd(Shape{2, 300, 3}), true},
                                           // Model 2's first atom (serial 9) has a value where model 1 has "?".
                                           EsdCase{"OneValueInModelTwo", esd(Shape{1, 2, 10}, 9), false},
                                           EsdCase{"InapplicableIsNotUnknown", esd(Shape{1, 2, 3}, 10, "."), false},
                                           // The same in the last model of a large loop, read in bulk.
                                           EsdCase{"LargeOneValueInLastModel",
                                                   esd(Shape{2, 300, 3}, 2 * 2 * 300 * 4 + 7), false},
                                           // Model 1's first atom differs from the rest.
                                           EsdCase{"OneValueInModelOne", esd(Shape{1, 2, 2}, 1), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DirectReader, ADifferentLaterModelIsKeptWhole) {
    std::string text = entry(Shape{1, 2, 2});
    // The second model loses its last atom.
    const std::size_t last_row = text.rfind("ATOM ");
    text.erase(last_row, text.find('\n', last_row) + 1 - last_row);
    auto result = read_text(text);
    ASSERT_TRUE(result.has_value()) << dump_read(result);
    const auto& data = *result->structure.operator->();
    ASSERT_TRUE(data.coordinates.is_ragged());
    EXPECT_EQ(data.coordinates.ragged_models()[0]->atom_count(), 8u);
    EXPECT_EQ(data.coordinates.ragged_models()[1]->atom_count(), 7u);
}

TEST(DirectReader, SummaryCountsEveryFindingPastTheCeiling) {
    // 10,005 connections whose partners name no atom: one W3016 each.
    std::string text = entry(Shape{1, 1, 1}) + "loop_\n_struct_conn.id\n";
    for (int i = 0; i < 10'005; ++i) {
        text += 'c';
        text += std::to_string(i);
        text += '\n';
    }
    auto result = read_text(text);
    const auto& findings = result ? result->findings : result.error().diagnostics;
    ASSERT_EQ(findings.size(), 10'001u);
    EXPECT_EQ(findings.front().code, core::Code::warning(3016));
    EXPECT_EQ(findings.back().code, core::Code::warning(1901));
    EXPECT_EQ(findings.back().context_value("suppressed"), "5");
}

TEST(DirectReader, OnlyTheFirstDataBlockIsRead) {
    const std::string first = entry(Shape{1, 2, 1});
    std::string second = entry(Shape{3, 5, 1});
    second.replace(0, 8, "data_two");
    auto both = read_text(first + second);
    auto alone = read_text(first);
    EXPECT_EQ(dump_read(both), dump_read(alone));
    // A syntax error in a later block still counts.
    auto broken = read_text(first + "data_three\n_entry.id 'open\n");
    EXPECT_FALSE(broken.has_value());
}

TEST(DirectReader, KeptMetadataAndExtraCategories) {
    const std::string text = "data_x\nloop_\n_chem_comp.id\nALA\n" + entry(Shape{1, 2, 1}).substr(7);
    auto kept = read_with_metadata(text, {}, [](std::string_view c) { return c == "chem_comp"; }, with_workers(1));
    ASSERT_TRUE(kept.has_value()) << dump_findings(kept.error().diagnostics);
    const DataBlock& block = kept->document.blocks.at(0);
    EXPECT_NE(block.find("entity"), nullptr);
    EXPECT_NE(block.find("struct_conf"), nullptr);  // after the loop, still kept
    EXPECT_NE(block.find("chem_comp"), nullptr);
    EXPECT_EQ(block.find("atom_site"), nullptr);
    auto plain = read_with_metadata(text, {}, {}, with_workers(1));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->document.blocks.at(0).find("chem_comp"), nullptr);
    EXPECT_EQ(dump_read(read_text(text)), testing::dump_structure(kept->structure) + dump_findings(kept->findings));
}

// Every category of a block, column by column: values with their kind and
// quote style, and where a text shares its storage with an earlier one.
std::string dump_block(const DataBlock& block) {
    std::string out;
    std::vector<const SharedText*> seen;
    for (const Category& category : block.categories()) {
        out += category.name() + "\n";
        for (std::size_t c = 0; c < category.column_count(); ++c) {
            const Column& column = category.column_at(c);
            out += " " + category.item_name(c) + ":";
            for (std::size_t i = 0; i < column.size(); ++i) {
                const CifValue& value = column.values[i];
                std::string scratch;
                out += " " + std::to_string(static_cast<int>(value.kind())) + "/" +
                       std::to_string(static_cast<int>(column.quote(i))) + "<" +
                       std::string(value.as_identifier(scratch).value_or("")) + ">";
                if (const SharedText* text = value.shared()) {
                    for (const SharedText* earlier : seen) {
                        if (*earlier == *text && !earlier->shares_storage_with(*text)) out += "(unshared)";
                    }
                    seen.push_back(text);
                }
            }
            out += "\n";
        }
    }
    return out;
}

// Metadata loops are taken in bulk after their first row: the kept document,
// the structure and the findings (with their lines) are those of the value
// by value path, whatever the loop holds.
TEST(DirectReader, MetadataLoopsKeepWhatTheParserGives) {
    const std::string rest = entry(Shape{1, 2, 1}).substr(9);  // after "data_gen\n"
    const std::string loops =
        "loop_\n_chem_comp.id\n_chem_comp.name\n_chem_comp.type\n"
        "ALA 'ALANINE' 'L-peptide linking'\n"
        "GLY \"GLYCINE\" 'L-peptide linking'\n"
        "# a comment between rows\n"
        "HOH\n;WATER\n;\nnon-polymer\n"
        "SER 'SER's' ?\n"
        "THR . 12\n"
        "VAL 1.50 -7 LEU 007 'a\nb'\n"
        "loop_\n_pdbx_other.a\n_pdbx_other.b\nx y\nz w\n"
        "loop_\n_struct_ref.id\n_struct_ref.db_name\n1 UNP 2 UNP 3 PDB\n";
    // Rows taken in batches, and an item given twice, whose one column takes
    // the values of both in row order.
    std::string long_loop = "loop_\n_pdbx_long.a\n_pdbx_long.b\n";
    for (int i = 0; i < 40'000; ++i) long_loop += std::to_string(i % 977) + " " + std::to_string(i) + ".5\n";
    const std::string bodies[] = {
        "data_x\n" + loops + rest,
        "data_x\n" + long_loop + "loop_\n_pdbx_twice.a\n_pdbx_twice.b\n_pdbx_twice.a\n1 2 3\n4 5 6\n7 8 9\n" + rest,
        // A loop ends at a tag, a keyword or another block.
        "data_x\n" + loops + "_entry.title T\n" + rest,
        // Neither kept nor lowered: skipped in bulk.
        "data_x\nloop_\n_other.a\n_other.b\n1 2\n3 4\n5 6\n" + rest,
    };
    auto everything = [](std::string_view c) { return c != "atom_site"; };
    for (const std::string& text : bodies) {
        auto whole = parse(text);
        ASSERT_TRUE(whole.has_value());
        auto kept = read_with_metadata(text, {}, everything, with_workers(1));
        ASSERT_TRUE(kept.has_value()) << dump_findings(kept.error().diagnostics);
        // The parse of the whole text has atom_site besides.
        DataBlock expected = whole->value.blocks.at(0);
        expected.take_category("atom_site");
        EXPECT_EQ(dump_block(kept->document.blocks.at(0)), dump_block(expected)) << text;
        EXPECT_EQ(dump_block(kept->document.blocks.at(0)).find("(unshared)"), std::string::npos);
        // The parse findings lead the read's findings (sorted the same way).
        const std::string parse_findings = dump_findings(whole->findings);
        EXPECT_EQ(dump_findings(kept->findings).substr(0, parse_findings.size()), parse_findings);
        auto plain = read_with_metadata(text, {}, {}, with_workers(1));
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(testing::dump_structure(plain->structure) + dump_findings(plain->findings),
                  testing::dump_structure(kept->structure) + dump_findings(kept->findings));
    }
    // An incomplete last row: E1103 at its loop_, after the rows taken.
    const std::string short_row = "data_x\n" + rest + "loop_\n_pdbx_other.a\n_pdbx_other.b\n1 UNP\n2 UNP\n3\n";
    auto whole = parse(short_row);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->value.blocks.at(0).find("pdbx_other")->column("a")->size(), 3u);
    auto read = read_with_metadata(short_row, {}, everything, with_workers(1));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(dump_findings(read.error().diagnostics), dump_findings(whole->findings));
    EXPECT_EQ(dump_findings(read.error().diagnostics),
              "error[KORVALIN-E1103]: loop_ row count is not a multiple of the column count @" +
                  std::to_string(std::count(short_row.begin(), short_row.end(), '\n') - 5) + "\n");
    EXPECT_EQ(dump_read(read_with_metadata(short_row, {}, {}, with_workers(1))), dump_read(read));
}

TEST(DirectReader, ALexerErrorInAMetadataLoopFailsAtTheSamePlace) {
    const std::string rest = entry(Shape{1, 2, 1}).substr(9);
    for (const std::string& broken : {std::string("GLY 'open\n"), std::string(";open\n")}) {
        const std::string text = "data_x\nloop_\n_chem_comp.id\n_chem_comp.name\nALA a\n\n" + broken + rest;
        auto whole = parse(text);
        ASSERT_FALSE(whole.has_value());
        auto kept = read_with_metadata(text, {}, [](std::string_view) { return true; }, with_workers(1));
        ASSERT_FALSE(kept.has_value());
        EXPECT_EQ(dump_findings(kept.error().diagnostics), dump_findings(whole.error().diagnostics));
        const core::Diagnostic& first = kept.error().diagnostics.front();
        ASSERT_TRUE(first.span.has_value());
        EXPECT_EQ(first.span->start.line, 7u);
        EXPECT_EQ(first.span->start.byte_offset, text.find(broken) + (broken[0] == ';' ? 0 : 4));
    }
}

// The rows taken in bulk count their line feeds as they are scanned: a
// lexer error after the loop is placed as the whole-text parse places it,
// whether the loop ends in its first piece or many pieces later, with one
// worker or with helpers.
TEST(DirectReader, AnErrorAfterTheBulkRowsIsAtItsLine) {
    for (int residues : {3, 900}) {
        const std::string text =
            entry(Shape{2, residues}) + "# after\n\nloop_\n_chem_comp.id\n_chem_comp.name\nALA 'open\n";
        if (residues > 100) {
            ASSERT_GT(text.size(), bulk::kLeastText);
        }
        auto whole = parse(text);
        ASSERT_FALSE(whole.has_value());
        const std::string expected = dump_findings(whole.error().diagnostics);
        ASSERT_NE(expected.find(" @"), std::string::npos) << expected;
        for (std::size_t workers : {1, 4}) {
            SCOPED_TRACE(std::to_string(residues) + " residues, workers " + std::to_string(workers));
            auto read = read_with_metadata(text, {}, {}, with_workers(workers));
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(dump_findings(read.error().diagnostics), expected);
            const core::Diagnostic& first = read.error().diagnostics.front();
            ASSERT_TRUE(first.span.has_value());
            EXPECT_EQ(first.span->start.line, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')));
            EXPECT_EQ(first.span->start.column, 5u);
        }
    }
}

TEST(DirectReader, FirstModelOnlyLowersOneModel) {
    core::ReadOptions options;
    options.first_model_only = true;
    auto result = read_text(entry(Shape{2, 3, 3}), 1, options);
    ASSERT_TRUE(result.has_value()) << dump_read(result);
    const auto& data = *result->structure.operator->();
    EXPECT_EQ(data.topology.models.size(), 1u);
    EXPECT_EQ(data.atom_count(), 2u * 3u * 4u);
    EXPECT_TRUE(data.coordinates.is_shared());
}

TEST(DirectReader, AReturningModelNumberIsAThirdModel) {
    std::string text = entry(Shape{1, 2, 3});
    // Renumber the third model as model 1 again.
    for (std::size_t pos = text.find(" 3\n"); pos != std::string::npos; pos = text.find(" 3\n", pos + 1)) {
        if (text.compare(text.rfind('\n', pos) + 1, 5, "ATOM ") == 0) text[pos + 1] = '1';
    }
    auto result = read_text(text);
    ASSERT_TRUE(result.has_value()) << dump_read(result);
    const auto& data = *result->structure.operator->();
    ASSERT_EQ(data.topology.models.size(), 3u);
    EXPECT_EQ(data.topology.models.number[2], 1);
    EXPECT_EQ(data.coordinates.blocks().size(), 3u);
}

TEST(DirectReader, CancelledContextFailsALargeRead) {
    core::CancellationToken token;
    token.cancel();
    auto context = core::ExecutionContext::builder().workers(4).cancellation(token).finish();
    auto result = read(entry(Shape{4, 800, 1}), {}, context);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().diagnostics.front().code, core::Code::error(1904));
}

TEST(DirectReader, TinyBudgetFailsALargeRead) {
    auto context = core::ExecutionContext::builder()
                       .workers(4)
                       .memory_budget(core::MemoryBudget::create(100000).value())
                       .scratch_bytes(0)
                       .finish();
    auto result = read(entry(Shape{4, 800, 1}), {}, context);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().diagnostics.front().code, core::Code::error(7001));
}

}  // namespace
}  // namespace korvalin::cif::reader
