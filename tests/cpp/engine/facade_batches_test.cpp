// Opening structure files for bounded batches and draining them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "core/execution/context.hpp"
#include "core/io/output_sink.hpp"
#include "engine/facade/batch_reader.hpp"
#include "facade_fixture.hpp"

namespace korvalin::engine::facade {
namespace {

using testing::Site;

// Opens small PDB, mmCIF and gzip inputs as batch readers and checks window size, memory
// accounting, request limits, cancellation and row order. A context with a fixed budget goes into
// open_structure_batches, and the reader then answers next_batch calls with a lease on rows, no
// room, an error or the end. One helper follows those answers to the end and gathers the serials;
// another puts a single answer into words, so that a test can spell out the expected sequence.
// Contexts built here have no scratch bytes, and get temporary storage only when a spill directory
// is given.
core::ExecutionContext context_with(std::uint64_t budget, const std::filesystem::path& spill = {}) {
    core::ExecutionContextBuilder builder;
    builder.memory_budget(*core::MemoryBudget::create(budget)).scratch_bytes(0);
    if (!spill.empty()) builder.temporary_storage(spill, 1u << 26);
    return builder.finish();
}

// Sites differ only in residue number and x: a count of 3 gives residues 1, 2, 3 at x 0, 1, 2. The
// tests rely on the atoms written from them having serials 1 to count.
std::vector<Site> many_sites(int count) {
    std::vector<Site> sites;
    for (int i = 0; i < count; ++i) {
        sites.push_back({"CA", "C", "GLY", "A", i + 1, 1.0 * i, 2.0, 3.0});
    }
    return sites;
}

// Every row's serial, batch after batch, until the end of the input.
std::vector<std::uint32_t> drain(StructureBatchReader& reader, std::uint64_t rows = 8192,
                                 std::uint64_t bytes = 4'194'304) {
    // Requests run under a default context, separate from the one whose budget the reader was
    // opened with.
    const core::ExecutionContext context;
    std::vector<std::uint32_t> serials;
    // The bound turns a reader that never reports its end into a test failure instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
        core::BatchOutcome outcome = reader.next_batch(rows, bytes, context);
        if (std::holds_alternative<core::EndOfBatches>(outcome)) return serials;
        // ADD_FAILURE is used because the ASSERT macros need a function returning void. The
        // serials gathered so far still go back, so the caller's comparison shows how far the
        // reader came.
        if (auto* error = std::get_if<core::StructureBatchError>(&outcome)) {
            ADD_FAILURE() << error->message();
            return serials;
        }
        auto* lease = std::get_if<core::BatchLease>(&outcome);
        if (!lease) {
            ADD_FAILURE() << "no room";
            return serials;
        }
        // The serials are copied out because the lease ends with this turn of the loop.
        serials.insert(serials.end(), (*lease)->serial.begin(), (*lease)->serial.end());
    }
    ADD_FAILURE() << "no end";
    return serials;
}

std::string outcome_text(const core::BatchOutcome& outcome) {
    if (auto* error = std::get_if<core::StructureBatchError>(&outcome)) return error->message();
    if (auto* lease = std::get_if<core::BatchLease>(&outcome)) return std::to_string((*lease)->serial.size()) + " rows";
    return std::holds_alternative<core::NoBatchRoom>(outcome) ? "no room" : "end";
}

using BatchTest = testing::DirectoryTest;

TEST_F(BatchTest, OpeningSizesTheWindowFromTheBudget) {
    const std::string path = put("a.pdb", testing::pdb_atoms(many_sites(3)));
    // The limit is exact: one byte below 16384 is refused at opening, before any batch is asked
    // for.
    const auto too_small = open_structure_batches(path, {}, context_with(16383));
    ASSERT_FALSE(too_small.has_value());
    EXPECT_EQ(too_small.error().message(), "record requires 16384 bytes but budget permits 16383");
    EXPECT_EQ(too_small.error().to_diagnostic().code, core::Code::error(7001));

    // The smallest budget gives a window of a quarter of its size, 16384 / 4 = 4096.
    const auto smallest = open_structure_batches(path, {}, context_with(16384));
    ASSERT_TRUE(smallest.has_value()) << smallest.error().message();
    EXPECT_EQ(smallest->window(), 4096u);
    // A quarter of 64 MiB would be 16 MiB, but the window is 4 MiB, and a budget of 16 GiB gives
    // no more.
    const auto large = open_structure_batches(path, {}, context_with(64ull << 20));
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->window(), 4u << 20);
    EXPECT_EQ(open_structure_batches(path, {}, context_with(1ull << 34))->window(), 4u << 20);
}

TEST_F(BatchTest, ReservationsAreGivenBackWithTheReader) {
    // Both readers are opened on this one context, so its usage counter shows what each of them
    // holds.
    const core::ExecutionContext context = context_with(64ull << 20);
    const std::uint64_t before = context.memory()->used();
    for (const auto& [name, text] : {std::pair{"a.pdb", testing::pdb_atoms(many_sites(3))},
                                     std::pair{"a.cif", testing::cif_file(many_sites(3))}}) {
        {
            auto reader = open_structure_batches(put(name, text), {}, context);
            ASSERT_TRUE(reader.has_value()) << reader.error().message();
            EXPECT_GT(context.memory()->used(), before);
        }
        // The inner scope has destroyed the reader by now. Usage must be back at the starting
        // value, or a long-lived context would lose budget with each file opened.
        EXPECT_EQ(context.memory()->used(), before) << name;
    }
}

TEST_F(BatchTest, EmptyAndCompressedFiles) {
    // An empty file is no error: it opens as PDB, with only its name to go by, and ends without a
    // row.
    auto empty = open_structure_batches(put("empty.pdb", ""), {}, context_with(64ull << 20));
    ASSERT_TRUE(empty.has_value()) << empty.error().message();
    EXPECT_EQ(empty->format(), core::Format::Pdb);
    EXPECT_TRUE(drain(*empty).empty());

    // Gzip content under a name that says nothing about it.
    const auto gz = dir_ / "atoms.pdb.gz";
    {
        // The sink is told of compression only through the .gz ending of the path, so the file
        // must be written under that name first and renamed afterwards.
        auto sink = core::OutputSink::create(gz, 1u << 20);
        ASSERT_TRUE(sink.has_value());
        ASSERT_TRUE(sink->write_all(testing::pdb_atoms(many_sites(5))).has_value());
        // The sink must be finished and out of scope before the rename, so that the whole gzip
        // stream is in the file.
        ASSERT_TRUE(sink->finish().has_value());
    }
    std::filesystem::rename(gz, dir_ / "atoms.dat");
    // This context also gets the test directory as temporary storage, unlike those used for the
    // plain files.
    auto reader = open_structure_batches((dir_ / "atoms.dat").string(), {}, context_with(64ull << 20, dir_));
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    EXPECT_EQ(reader->format(), core::Format::Pdb);
    EXPECT_EQ(drain(*reader), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(BatchTest, FormatsWithoutABatchReaderAreRefused) {
    for (const std::string word : {"mol2", "sdf", "mmtf", "pqr", "pdbqt"}) {
        const std::string path = put("molecule." + word, "x\n");
        core::ReadOptions named;
        named.format = *core::parse_format(word);
        // Each word is tried by both routes to a format: named in the options for a file called
        // plain.txt, then left automatic so that the name, such as molecule.sdf, decides. The
        // content, a single x, points to no format.
        for (const core::ReadOptions& options : {named, core::ReadOptions{}}) {
            auto refused = open_structure_batches(put("plain.txt", "x\n"), options, context_with(64ull << 20));
            // For the automatic options the result for plain.txt is replaced by that for the file
            // with the telling extension.
            if (options.format == core::Format::Auto)
                refused = open_structure_batches(path, options, context_with(64ull << 20));
            ASSERT_FALSE(refused.has_value()) << word;
            const core::Diagnostic d = refused.error().to_diagnostic();
            EXPECT_EQ(testing::summary(d), "E1001 format=" + word);
            EXPECT_EQ(d.message(), "format has no bounded structural batch reader");
        }
    }
    core::ReadOptions bcif;
    bcif.format = core::Format::BinaryCif;
    // BinaryCIF has its batch reader, which finds no container map here.
    auto refused = open_structure_batches(put("a.bcif", "x"), bcif, context_with(64ull << 20));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_diagnostic().to_string(),
              "error[KORVALIN-E1401]: BinaryCIF container value is not a map");
}

TEST_F(BatchTest, RequestSizing) {
    const std::string path = put("a.pdb", testing::pdb_atoms(many_sites(3)));
    const core::ExecutionContext context;
    auto reader = open_structure_batches(path, {}, context);
    ASSERT_TRUE(reader.has_value());
    // 65664 bytes is the least demand that can carry one row. Asking for one byte less is an
    // error, but it uses up no row: the later calls still deliver all three.
    EXPECT_EQ(outcome_text(reader->next_batch(8192, 65663, context)),
              "record requires 65664 bytes but demand permits 65663");
    // A request for zero rows is answered with no room, which is neither an error nor the end.
    EXPECT_EQ(outcome_text(reader->next_batch(0, 4'194'304, context)), "no room");
    // Exactly the least demand gives one row although 8192 were allowed, so the byte limit can cut
    // a batch before the row limit does.
    EXPECT_EQ(outcome_text(reader->next_batch(8192, 65664, context)), "1 rows");
    EXPECT_EQ(outcome_text(reader->next_batch(8192, 4'194'304, context)), "2 rows");
    EXPECT_EQ(outcome_text(reader->next_batch(8192, 4'194'304, context)), "end");
    // The end is lasting: asking again gives the same answer.
    EXPECT_EQ(outcome_text(reader->next_batch(8192, 4'194'304, context)), "end");
}

TEST_F(BatchTest, ACancelledContextStopsTheNextBatch) {
    for (const auto& [name, text] : {std::pair{"a.pdb", testing::pdb_atoms(many_sites(3))},
                                     std::pair{"a.cif", testing::cif_file(many_sites(3))}}) {
        // Each format needs a fresh context, since the previous one is left cancelled.
        const core::ExecutionContext context = core::ExecutionContextBuilder().finish();
        auto reader = open_structure_batches(put(name, text), {}, context);
        ASSERT_TRUE(reader.has_value());
        // A limit of one row leaves two unread, so the next call would have work to do if the
        // cancellation were not noticed.
        EXPECT_EQ(outcome_text(reader->next_batch(1, 4'194'304, context)), "1 rows");
        context.cancellation().cancel();
        core::BatchOutcome stopped = reader->next_batch(8192, 4'194'304, context);
        auto* error = std::get_if<core::StructureBatchError>(&stopped);
        ASSERT_NE(error, nullptr) << name;
        EXPECT_EQ(error->to_diagnostic().code, core::Code::error(1904));
        EXPECT_NE(error->message().find("execution cancelled"), std::string::npos) << error->message();
    }
}

TEST_F(BatchTest, PdbWindowsAreCutAtLineEnds) {
    // A 4096-byte window holds 50 whole 81-byte lines and part of the next.
    std::string text = "HEADER    TEST\n" + testing::pdb_atoms(many_sites(300));
    // The trailer is 200 lines of 39 bytes, 7800 in all, so the reader must pass more than one
    // full window without an atom and still reach the end.
    for (int i = 0; i < 200; ++i) text += "REMARK 999 TRAILING TEXT WITHOUT ATOMS\n";
    auto reader = open_structure_batches(put("a.pdb", text), {}, context_with(16384));
    ASSERT_TRUE(reader.has_value());
    std::vector<std::uint32_t> expected(300);
    for (std::uint32_t i = 0; i < 300; ++i) expected[i] = i + 1;
    EXPECT_EQ(drain(*reader), expected);

    auto small_batches = open_structure_batches(put("b.pdb", text), {}, context_with(16384));
    // A window holds about 50 atoms, so with 7 rows a batch the rest of each window must wait for
    // later calls, with none lost or repeated.
    EXPECT_EQ(drain(*small_batches, 7), expected);

    // This line is 5008 bytes with its newline and can't fit a 4096-byte window. The file still
    // opens; the error comes with the first batch and asks for one byte more than the window, not
    // for the length of the line.
    const std::string long_line = "REMARK " + std::string(5000, 'x') + "\n" + testing::pdb_atoms(many_sites(1));
    auto too_long = open_structure_batches(put("c.pdb", long_line), {}, context_with(16384));
    EXPECT_EQ(outcome_text(too_long->next_batch(8192, 4'194'304, core::ExecutionContext())),
              "record requires 4097 bytes but budget permits 4096");
}

TEST_F(BatchTest, BatchesOfBothFormatsAddUpToTheAtomRows) {
    const auto sites = many_sites(1000);
    std::vector<std::uint32_t> expected(1000);
    for (std::uint32_t i = 0; i < 1000; ++i) expected[i] = i + 1;
    for (const auto& [name, text] :
         {std::pair{"a.pdb", testing::pdb_atoms(sites)}, std::pair{"a.cif", testing::cif_file(sites)}}) {
        auto reader = open_structure_batches(put(name, text), {}, context_with(1u << 20));
        ASSERT_TRUE(reader.has_value()) << reader.error().message();
        // With at most 64 rows a batch, 1000 atoms need at least 16 batches, and the serials must
        // join up without a gap at each border.
        EXPECT_EQ(drain(*reader, 64), expected) << name;
    }
}

}  // namespace
}  // namespace korvalin::engine::facade
