// The BinaryCIF read road of the facade: the biotite fixtures read through
// the dispatch, with and without `coordinates_only`, to the structures of
// the mmCIF files they were made from, at one worker and at all of them.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cif/reader/reader_fixtures.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "engine/facade/dispatch.hpp"
#include "test_paths.hpp"

namespace korvalin::engine::facade {
namespace {

// Loads each BinaryCIF fixture and its mmCIF partner as raw bytes, sends both through
// dispatch_read with the same options and context, and compares text dumps of the two results. The
// file is opened in binary mode so that no byte is translated on the way. Every pair is read four
// times, for both settings of coordinates_only and both worker settings.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(BinaryCifRoad, FixturesReadAsTheirMmcifFiles) {
    const std::string dir = KORVALIN_TEST_DATA_DIR;
    // Several binary files may share one text partner: the compressed and the plain two_chains
    // fixtures must give the same structure.
    for (const auto& [bcif, cif] :
         std::vector<std::pair<std::string, std::string>>{{"canonical_small.bcif", "canonical_small.cif"},
                                                          {"small.bcif", "canonical_small.cif"},
                                                          {"two_chains.bcif", "two_chains.cif"},
                                                          {"two_chains.compressed.bcif", "two_chains.cif"}}) {
        for (bool coordinates_only : {false, true}) {
            core::ReadOptions options;
            options.mode = core::ParseMode::Recover;
            options.coordinates_only = coordinates_only;
            for (std::size_t workers : {std::size_t{1}, std::size_t{0}}) {
                auto builder = core::ExecutionContext::builder();
                // Zero stands for leaving the builder's own default in place; it is never passed
                // on as a worker count.
                if (workers != 0) builder.workers(workers);
                const core::ExecutionContext context = builder.finish();
                const auto binary = dispatch_read(core::InputBuffer::from_vector(file_bytes(dir + "/bcif/" + bcif)),
                                                  bcif, options, context);
                const auto text = dispatch_read(core::InputBuffer::from_vector(file_bytes(dir + "/cif/" + cif)), cif,
                                                options, context);
                // The text read must succeed, or two failures with equal dumps would pass as
                // agreement. A failed binary read then shows up as a difference in the dumps.
                ASSERT_TRUE(text.has_value());
                EXPECT_EQ(cif::reader::testing::dump_read(binary), cif::reader::testing::dump_read(text))
                    << bcif << " coordinates_only=" << coordinates_only << " workers=" << workers;
            }
        }
    }
}

}  // namespace
}  // namespace korvalin::engine::facade
