// Atom records formatted in stretches on the workers of a context: the text,
// the serials and the findings are those of the calling thread alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/execution/context.hpp"
#include "core/io/output_sink.hpp"
#include "core/io/text_output.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "pdb/writer/atom_records.hpp"
#include "pdb/writer/pdb.hpp"
#include "pdb/writer/variants.hpp"
#include "pdb_fixture.hpp"
#include "writer_fixture.hpp"

namespace korvalin::pdb::writer {
namespace {

core::ExecutionContext workers(std::size_t count) { return core::ExecutionContextBuilder().workers(count).finish(); }

// The shared pool belongs to the process and may have fewer than two threads on a small machine,
// whatever the context asks for. Tests then skip the check that helpers are used but still compare
// the texts.
bool pool_can_help() { return core::SharedPool::global()->threads() >= 2; }

// A finding as it reads, with its context items.
std::string finding_text(const core::Diagnostic& finding) {
    std::string text = finding.to_string();
    for (const auto& [label, value] : testing::context_of(finding)) text += "; " + label + "=" + value;
    return text;
}

// One record line of a generated file.
std::string record(const char* kind, int serial, const char* name, const char* residue, char chain, int number,
                   double x, const char* tail) {
    // y and z are derived from x, so a swapped or shifted coordinate can't pass for the right one.
    // The columns hold only while the numbers fit: the largest serial used here is 40000, and the
    // largest x about 345, so -x still fills no more than eight characters.
    char text[160];
    std::snprintf(text, sizeof text, "%-6s%5d %-4s %3s %c%4d    %8.3f%8.3f%8.3f%s\n", kind, serial, name, residue,
                  chain, number, x, 0.5 * x, -x, tail);
    return text;
}

// One model of PDB text: chain A of `residues` ALA residues (five atoms
// each) followed by waters, chain C of polymer residues, chain W of waters
// only; every seventh atom has an ANISOU record. `short_by` atoms are left
// out of chain C (a ragged model).
std::string pdb_model(int residues, int short_by = 0) {
    // With 4000 residues a full model has 20000 + 1500 + 10000 + 3000 = 34500 atoms. The counts
    // must keep the first model at or above kParallelAtoms, which the test asserts.
    static const char* const kNames[] = {"N", "CA", "C", "O", "CB"};
    static const char* const kElements[] = {"N", "C", "C", "O", "C"};
    std::string text;
    int serial = 1;
    const auto atom = [&](const char* kind, const char* name, const char* residue, char chain, int number,
                          const char* element) {
        char tail[64];
        std::snprintf(tail, sizeof tail, "  1.00%6.2f          %2s", 10.0 + serial % 50, element);
        text += record(kind, serial, name, residue, chain, number, 0.01 * serial, tail);
        // The ANISOU line repeats the serial of its atom and does not use up one. Its first value
        // changes with the serial, so a tensor attached to the wrong atom would be visible in the
        // text.
        if (serial % 7 == 0) {
            char line[120];
            std::snprintf(line, sizeof line, "ANISOU%5d %-4s %3s %c%4d  %7d%7d%7d%7d%7d%7d      %2s\n", serial, name,
                          residue, chain, number, 100 + serial % 900, 200, 300, -4, 5, -6, element);
            text += line;
        }
        ++serial;
    };
    const auto polymer = [&](char chain, int count, int skip) {
        for (int r = 1; r <= count; ++r) {
            for (int a = 0; a < 5; ++a) {
                // Only the last residue loses atoms, from its end: a skip of 1 leaves out the CB
                // of the last residue of the chain, and 0 leaves out none.
                if (r == count && a >= 5 - skip) continue;
                atom("ATOM", kNames[a], "ALA", chain, r, kElements[a]);
            }
        }
        // This TER has no serial and doesn't advance the counter, unlike the TER records of the
        // writer, so written serials differ from those read.
        text += "TER\n";
    };
    const auto waters = [&](char chain, int first, int count) {
        for (int r = 0; r < count; ++r) atom("HETATM", "O", "HOH", chain, first + r, "O");
    };
    polymer('A', residues, 0);
    // Numbering from 5001 keeps the waters of chain A clear of its polymer residues, which end at
    // 4000 in the fixtures.
    waters('A', 5001, 1500);
    polymer('C', residues / 2, short_by);
    waters('W', 1, 3000);
    return text;
}

std::string models(int count, int residues, bool ragged) {
    std::string text;
    for (int m = 1; m <= count; ++m) {
        char line[32];
        std::snprintf(line, sizeof line, "MODEL     %4d\n", m);
        // Only the second model is cut, and by one atom: 34500 atoms in the first and 34499 in the
        // second. Serials start at 1 again in each model.
        text += line + pdb_model(residues, ragged && m == 2 ? 1 : 0) + "ENDMDL\n";
    }
    return text + "END\n";
}

core::Structure read_text(const std::string& text, core::Format format = core::Format::Pdb) {
    auto outcome = testing::read(text, {}, format);
    EXPECT_TRUE(outcome.has_value());
    return outcome ? outcome->structure : core::Structure();
}

// Polymer chain A (four atoms a residue), an empty chain B, chain C of
// waters only, chain D of polymer then waters: built in memory.
core::Structure with_empty_chain() {
    const auto residues = [](int count, bool hetero, const char* name) {
        std::vector<testing::ResidueSpec> list;
        for (int r = 0; r < count; ++r) {
            testing::ResidueSpec residue;
            residue.name = name;
            residue.number = 1 + r % 9000;
            residue.hetero = hetero;
            residue.atoms = hetero ? std::vector{testing::atom("O", "O")}
                                   : std::vector{testing::atom("N", "N"), testing::atom("CA", "C"),
                                                 testing::atom("C", "C"), testing::atom("O", "O")};
            list.push_back(residue);
        }
        return list;
    };
    // Atom counts are 6000 * 4 = 24000 in A, none in B, 5000 in C and 1500 * 4 + 2000 = 8000 in D,
    // 37000 in all. The refusal test depends on these counts and on the order of the chains.
    testing::ChainSpec a{"A", residues(6000, false, "GLY")};
    testing::ChainSpec b{"B", {}};
    testing::ChainSpec c{"C", residues(5000, true, "HOH")};
    testing::ChainSpec d{"D", residues(1500, false, "ALA")};
    for (auto& water : residues(2000, true, "HOH")) d.residues.push_back(water);
    return testing::structure({a, b, c, d});
}

// The serials of the ATOM, HETATM and TER records of the first model.
std::vector<int> first_model_serials(std::string_view text) {
    // ANISOU lines are passed over because they repeat the serial of their atom. A text without
    // ENDMDL is read to its end.
    std::vector<int> serials;
    for (const std::string& line : testing::lines_of(text)) {
        if (line == "ENDMDL") break;
        if (line.starts_with("ATOM") || line.starts_with("HETATM") || line.starts_with("TER"))
            serials.push_back(std::stoi(line.substr(6, 5)));
    }
    return serials;
}

// Holds a function and not a structure, so the large structures are built when a test runs and not
// when the tests are registered. Lambdas fit the plain pointer only as long as they capture
// nothing.
struct Fixture {
    const char* name;
    core::Structure (*make)();
};

class ParallelPdb : public ::testing::TestWithParam<Fixture> {};

TEST_P(ParallelPdb, TextAndWarningsAreThoseOfTheCallingThreadAlone) {
    const core::Structure structure = GetParam().make();
    const PdbOptions options;
    const core::ExecutionContext context = workers(4);
    const StretchPlan plan = plan_stretches(
        structure.model_snapshot(0) ? structure.model_snapshot(0)->first.data() : structure.data(), WriteDialect::Pdb);
    // A smaller fixture would be written by the calling thread in both cases, and the comparison
    // below would prove nothing.
    ASSERT_GE(plan.atoms(), kParallelAtoms);
    if (pool_can_help()) {
        EXPECT_GT(stretch_helpers(plan, context), 0u);
    }

    const auto alone = write(structure, options);
    const auto helped = write(structure, options, &context);
    ASSERT_TRUE(alone.has_value());
    ASSERT_TRUE(helped.has_value());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of tens of thousands of
    // lines.
    EXPECT_TRUE(alone->text == helped->text);
    // Stops the test on different sizes, because the loop uses one index for both lists.
    ASSERT_EQ(alone->warnings.size(), helped->warnings.size());
    for (std::size_t i = 0; i < alone->warnings.size(); ++i)
        EXPECT_EQ(finding_text(alone->warnings[i]), finding_text(helped->warnings[i]));

    const std::vector<int> serials = first_model_serials(alone->text);
    ASSERT_FALSE(serials.empty());
    // Atoms and TER records together must count 1, 2, 3 without a gap. A stretch that starts from
    // a wrong serial, say one that missed the TER of an earlier chain, fails at its first record.
    for (std::size_t i = 0; i < serials.size(); ++i) ASSERT_EQ(serials[i], static_cast<int>(i) + 1) << i;

    // A file gets the same bytes, a buffer at a time.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("korvalin-stretches-" + std::to_string(::getpid()) + ".pdb");
    // The process id in the path keeps test processes running side by side apart. With 34500 atoms
    // or more of about 80 characters each, the text is larger than 1 << 20 = 1048576 bytes, so it
    // can't pass through in one such piece.
    auto sink = core::OutputSink::create(path, 1 << 20);
    ASSERT_TRUE(sink.has_value());
    {
        // The block ends the life of out before the sink is finished, and the file is opened for
        // reading only after that.
        core::TextOutput out(*sink);
        ASSERT_TRUE(render_selected(out, structure, options, nullptr, &context).has_value());
    }
    ASSERT_TRUE(sink->finish().has_value());
    // Binary mode, so that the bytes are compared without any translation of line ends.
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    std::filesystem::remove(path);
    EXPECT_TRUE(bytes.str() == alone->text);
}

// The names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(PdbStretches, ParallelPdb,
                         ::testing::Values(Fixture{"Frames", [] { return read_text(models(2, 4000, false)); }},
                                           Fixture{"Ragged", [] { return read_text(models(2, 4000, true)); }},
                                           Fixture{"EmptyChainAndWaterChains", with_empty_chain}),
                         [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

// Guards the parameters above: if the reader began to store both inputs in the same form, the
// Frames and Ragged cases would still pass but no longer cover different layouts.
TEST(PdbStretches, FixturesAreWhatTheTestsAssume) {
    const core::Structure frames = read_text(models(2, 4000, false));
    EXPECT_TRUE(!frames.data().coordinates.is_shared() && !frames.data().coordinates.is_ragged());
    EXPECT_FALSE(frames.data().anisotropy.empty());
    EXPECT_TRUE(read_text(models(2, 4000, true)).data().coordinates.is_ragged());
}

TEST(PdbStretches, PlanCutsWholeResiduesWhereChunksStart) {
    const core::Structure structure = with_empty_chain();
    const core::StructureData& data = structure.data();
    const StretchPlan plan = plan_stretches(data, WriteDialect::Pdb);
    ASSERT_GE(plan.count(), 4u);
    EXPECT_TRUE(plan.ordered);
    // The first stretch is left out, as only the cuts between stretches are of interest. For each
    // cut, the number of atoms before it must equal the index of the first atom of its residue,
    // and a chunk must begin at that same atom.
    for (std::size_t k = 1; k < plan.count(); ++k) {
        const StretchStart& start = plan.starts[k];
        const auto first = data.topology.residues.atoms(core::ResidueIndex(start.residue))->first;
        EXPECT_EQ(first, start.atoms);
        EXPECT_EQ(core::find_chunk(data.chunks.span(), first)->first_atom(), first);
    }
    // Atoms, then one TER serial for each of chains A and D, which have
    // polymer residues; none for the empty chain B or the water chain C.
    EXPECT_EQ(plan.atoms(), data.atom_count());
    // The last entry holds the serial that would come next after the whole model: 37000 atoms, 2
    // TER records and 1 make 37003. PQR output reserves no serials for TER, which gives 37001.
    EXPECT_EQ(plan.starts.back().serial, std::int64_t{data.atom_count()} + 2 + 1);
    EXPECT_EQ(plan_stretches(data, WriteDialect::Pqr).starts.back().serial, std::int64_t{data.atom_count()} + 1);
}

TEST(PdbStretches, SmallModelsAndOneWorkerStayOnTheCallingThread) {
    const core::Structure large = with_empty_chain();
    const StretchPlan plan = plan_stretches(large.data(), WriteDialect::Pdb);
    // The plan is large enough to be shared, so the zero comes from the single worker. Below it is
    // the reverse: four workers, but a model too small. Neither check depends on the size of the
    // shared pool.
    EXPECT_EQ(stretch_helpers(plan, workers(1)), 0u);
    const core::Structure small = testing::structure({testing::chain_of(500)});
    EXPECT_EQ(stretch_helpers(plan_stretches(small.data(), WriteDialect::Pdb), workers(4)), 0u);
}

// A value missing in a late stretch: the records before it and its finding
// are the same whoever formats the stretches.
TEST(PdbStretches, ARefusalInALateStretchKeepsTheTextBeforeIt) {
    const core::Structure structure = with_empty_chain();
    const core::StructureData& data = structure.data();
    const std::span<const core::Vec3f> all = *structure.model_positions(0);
    // Drops the last 3000 of 37000 positions, so atom index 34000 is the first without one. It
    // lies among the polymer atoms of chain D, which run from 29000 to 34999. The span only views
    // memory of the structure, which must outlive it.
    const std::span<const core::Vec3f> short_block = all.first(all.size() - 3000);
    const PdbOptions options;
    ModelRecords model;
    // The model keeps the addresses of data and options, so both have to live until the last
    // render call.
    model.data = &data;
    model.options = &options;
    model.coordinates = short_block;
    const auto render = [&](const core::ExecutionContext* context) {
        std::string text;
        core::TextOutput out(text);
        auto written = write_atom_records(out, model, context);
        EXPECT_FALSE(written.has_value());
        // Returns the text even though the write failed, since the records before the missing
        // value are what is compared.
        return std::pair{text, written ? std::string() : finding_text(written.error())};
    };
    const core::ExecutionContext context = workers(4);
    const auto alone = render(nullptr);
    const auto helped = render(&context);
    EXPECT_TRUE(alone.first == helped.first);
    EXPECT_EQ(alone.second, helped.second);
    // A successful write would give an empty finding in both runs, and those would be equal; this
    // makes sure there was a refusal and that it is about the coordinates.
    EXPECT_NE(alone.second.find("coordinates"), std::string::npos);
    // 34000 atom lines and the TER of chain A make 34001. Chain D gets no TER, as the writing
    // stops inside its polymer part, and chain C has only waters.
    EXPECT_EQ(testing::lines_of(alone.first).size(), short_block.size() + 1);  // and the TER record of chain A
}

// PQR and PDBQT lines: a large structure read from each dialect.
std::string variant_text(core::Format format, int atoms) {
    std::string text;
    for (int i = 1; i <= atoms; ++i) {
        // Four atoms share a residue, so 40000 atoms make 10000 residues. Numbers start over after
        // 9000 to stay within four columns: atom 36001 is in residue 9001, which is written as 1,
        // and the last residue as 1000.
        const int residue = 1 + (i - 1) / 4;
        const char* tail = format == core::Format::Pqr ? " -0.3000 1.8240" : "  1.00 10.00    -0.350 NA";
        text += record("ATOM", i, i % 4 == 0 ? "CA" : "N", "ALA", 'A', 1 + (residue - 1) % 9000, 0.001 * i, tail);
    }
    return text + "END\n";
}

class ParallelVariant : public ::testing::TestWithParam<core::Format> {};

TEST_P(ParallelVariant, LinesAreThoseOfTheCallingThreadAlone) {
    const core::Format format = GetParam();
    // 40000 is the largest round count used here whose serials still have five digits in the
    // column.
    const core::Structure structure = read_text(variant_text(format, 40000), format);
    const WriteDialect dialect = format == core::Format::Pqr ? WriteDialect::Pqr : WriteDialect::Pdbqt;
    const core::ExecutionContext context = workers(4);
    if (pool_can_help()) {
        EXPECT_GT(stretch_helpers(plan_stretches(structure.data(), dialect), context), 0u);
    }
    const auto render = [&](const core::ExecutionContext* with) {
        std::string text;
        core::TextOutput out(text);
        EXPECT_TRUE(write_variant_to(structure, {}, dialect, out, with).has_value());
        return text;
    };
    const std::string alone = render(nullptr);
    EXPECT_TRUE(alone == render(&context));
    // PQR adds one line, END. PDBQT adds three: ROOT, ENDROOT and TORSDOF. Neither has a TER line,
    // so the other 40000 lines are the atoms.
    EXPECT_EQ(testing::lines_of(alone).size(), dialect == WriteDialect::Pqr ? 40000u + 1 : 40000u + 3);
}

INSTANTIATE_TEST_SUITE_P(PdbStretches, ParallelVariant, ::testing::Values(core::Format::Pqr, core::Format::Pdbqt),
                         [](const ::testing::TestParamInfo<core::Format>& info) {
                             // Any format but Pqr is named Pdbqt, so a third format in the list
                             // would need a name of its own to keep the test names unique.
                             return info.param == core::Format::Pqr ? "Pqr" : "Pdbqt";
                         });

}  // namespace
}  // namespace korvalin::pdb::writer
