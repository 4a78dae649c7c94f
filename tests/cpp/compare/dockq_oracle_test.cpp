// DockQ of a real complex against the values DockQ 2.1.3 gives (written by
// tools/generate_dockq_oracle.py): 1hvr chains A and B, the model's chain B
// turned 10 degrees and moved 2 A.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "compare/scoring/docking_quality.hpp"
#include "core/execution/context.hpp"
#include "core/io/format.hpp"
#include "core/io/read_options.hpp"
#include "pdb/reader/entry.hpp"
#include "test_paths.hpp"

namespace korvalin::compare {
namespace {

// A file that cannot be opened gives an empty string here; the caller's later checks have to
// notice.
std::string slurp(const std::string& name) {
    std::ifstream in(std::string(KORVALIN_TEST_DATA_DIR) + "/compare/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parses as PDB on one worker, with default read options.
core::Structure read(const std::string& name) {
    const auto ctx = core::ExecutionContext::builder().workers(1).finish();
    auto got = pdb::reader::read_text(slurp(name), core::ReadOptions{}, core::Format::Pdb, ctx);
    EXPECT_TRUE(got.has_value()) << name;
    return got->structure;
}

TEST(DockqOracle, MatchesThePeerOnARealComplex) {
    std::map<std::string, double> expected;
    // Each data line is a name and a number; blank lines and lines starting with '#' are skipped.
    std::istringstream oracle(slurp("1hvr_dockq.txt"));
    for (std::string line; std::getline(oracle, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string key;
        double value = 0;
        fields >> key >> value;
        expected[key] = value;
    }
    // Must stop the test on a mismatch: operator[] below would insert 0 for a missing name and
    // compare against that.
    ASSERT_EQ(expected.size(), 4u);
    // The model comes first and the native structure second, with chains named by their author
    // identifiers.
    const auto got = dockq_in_namespace(read("1hvr_model.pdb"), read("1hvr_native.pdb"), "A", "B",
                                        core::contract::Namespace::Auth, {});
    ASSERT_TRUE(got.has_value());
    // A ratio of contact counts should agree to rounding; the RMSD values come from a fit and get
    // a tolerance.
    EXPECT_DOUBLE_EQ(got->fnat, expected["fnat"]);
    EXPECT_NEAR(got->interface_rmsd, expected["iRMSD"], 0.01);
    EXPECT_NEAR(got->ligand_rmsd, expected["LRMSD"], 0.01);
    EXPECT_NEAR(got->score, expected["DockQ"], 0.001);
}

}  // namespace
}  // namespace korvalin::compare
