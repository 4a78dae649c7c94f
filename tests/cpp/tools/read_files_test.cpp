// read_files detects each file's format (compression included) and prints the
// counts the library reads.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "core/io/format.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure_data.hpp"
#include "pdb/reader/entry.hpp"
#include "test_paths.hpp"

namespace korvalin {
namespace {

// Runs the built read_files command once over five fixtures and checks its table row by row,
// against counts written down here and against an atom count made through the library's own
// readers. The case list sets the order of the command's arguments and so the order in which rows
// are expected. run() captures the output, and atoms_read() repeats format detection and reading
// on the path each row prints.
struct Expected {
    const char* file;  // under tests/data
    const char* format;
    std::uint64_t atoms, models, chains, residues;
};

// The whole output of a command.
std::string run(const std::string& command) {
    std::string out;
    // popen captures standard output only, and the exit status from pclose is dropped, so a
    // command that fails shows up as missing rows.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

// The atoms the library reads, a ragged ensemble's models added up.
std::uint64_t atoms_read(const std::string& path) {
    const core::ReadOptions options;
    const auto context = core::ExecutionContext::builder().workers(1).finish();
    auto input = core::InputBuffer::open(path, options.limits);
    // Each failure here returns 0, a count no case expects, so a file that cannot be read fails
    // the comparison.
    if (!input) return 0;
    const auto format = core::detect_format(core::Format::Auto, *input, path);
    if (!format) return 0;
    auto read = *format == core::Format::Mmcif ? cif::reader::read(*input, options, context)
                                               : pdb::reader::read_as(*input, options, *format, context);
    if (!read) return 0;
    const core::StructureData& data = *read->structure.operator->();
    std::uint64_t atoms = data.atom_count();
    for (const core::Structure& model : data.coordinates.ragged_models()) atoms += model->atom_count();
    return atoms;
}

TEST(ReadFiles, PrintsEachFormatWithTheCountsTheLibraryReads) {
    const std::vector<Expected> cases = {
        {"pdb/two_chains.pdb", "pdb", 13, 1, 3, 4},
        {"pdb/small.pqr", "pqr", 6, 1, 1, 2},
        {"pdb/ligand.pdbqt.gz", "pdbqt", 4, 1, 1, 1},
        {"cif/two_chains.cif", "mmcif", 6, 1, 2, 3},
        // A ragged ensemble: its models' totals.
        {"pdb/ragged_models.pdb", "pdb", 5, 2, 2, 2},
    };
    // Two repeats must still give one row per file: an extra row would be taken for the next
    // file's.
    std::string command = std::string(KORVALIN_BUILD_DIR) + "/bench/read_files --repeat 2";
    for (const Expected& c : cases) command += std::string(" ") + KORVALIN_TEST_DATA_DIR + "/" + c.file;
    std::istringstream out(run(command));
    std::string line;
    ASSERT_TRUE(std::getline(out, line));  // the header
    EXPECT_EQ(line.substr(0, 4), "file");
    for (const Expected& c : cases) {
        ASSERT_TRUE(std::getline(out, line)) << c.file;
        std::istringstream fields(line);
        std::string path, format, worst;
        std::uint64_t atoms = 0, models = 0, chains = 0, residues = 0, findings = 0;
        // A row that ends before its time leaves -1 here, which the last check rejects.
        double ms = -1;
        // Fields are split at white space; findings and worst are read only to reach the time
        // behind them.
        fields >> path >> format >> atoms >> models >> chains >> residues >> findings >> worst >> ms;
        EXPECT_TRUE(path.ends_with(c.file)) << line;
        EXPECT_EQ(format, c.format) << line;
        EXPECT_EQ(atoms, c.atoms) << line;
        EXPECT_EQ(atoms, atoms_read(path)) << line;
        EXPECT_EQ(models, c.models) << line;
        EXPECT_EQ(chains, c.chains) << line;
        EXPECT_EQ(residues, c.residues) << line;
        EXPECT_GE(ms, 0.0) << line;
    }
}

}  // namespace
}  // namespace korvalin
