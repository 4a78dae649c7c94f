/*
 * Tests four small utilities: shared vectors that copy on write, the block pool, float text and
 * the FNV-1a hash. The SharedVec tests compare data pointers, since equal contents alone would not
 * show whether a buffer was copied, moved or kept. The BlockPool test fills its blocks with
 * patterns and moves them between threads, then repeats a copy-on-write check. The float and hash
 * tests compare results with fixed expected values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "core/util/block_pool.hpp"
#include "core/util/float_format.hpp"
#include "core/util/fnv.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

TEST(SharedVec, CopiesReferencesUntilFirstWrite) {
    SharedVec<int> a{1, 2, 3};
    SharedVec<int> b = a;
    EXPECT_TRUE(a.shares_storage_with(b));
    EXPECT_TRUE(a.is_shared());
    // The first write through mut() while the storage is shared gives b its own copy, so a still
    // reads 1 at index 0.
    b.mut()[0] = 9;
    EXPECT_FALSE(a.shares_storage_with(b));
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(b[0], 9);
    // A sole owner writes in place.
    const int* before = b.data();
    b.mut()[1] = 8;
    EXPECT_EQ(b.data(), before);
}

TEST(SharedVec, IntoVectorMovesWhenUnshared) {
    SharedVec<int> a{4, 5};
    const int* p = a.data();
    std::vector<int> v = std::move(a).into_vector();
    // The same address shows that the vector took over the buffer. A copy would have needed a
    // second allocation while the first was still alive.
    EXPECT_EQ(v.data(), p);
    SharedVec<int> c{1};
    SharedVec<int> d = c;
    // Here d still refers to the storage, so the elements have to be copied out even though c is
    // an rvalue; d must keep its one element.
    std::vector<int> w = std::move(c).into_vector();
    EXPECT_EQ(w, std::vector<int>{1});
    EXPECT_EQ(d.size(), 1u);
}

// Pooled blocks of every size around the classes' bounds hold their whole
// size apart from each other; a block given back on another thread than
// the one that took it serves that thread; payloads in pooled blocks are
// shared and copied on write as before.
TEST(BlockPool, BlocksHoldTheirSizeAcrossClassesAndThreads) {
    const std::vector<std::size_t> sizes{1, 40, 64, 65, 128, 129, 1000, 1224, 2048, 2049, 5000};
    // Later rounds take the same sizes again after earlier blocks were given back, so reused
    // blocks go through the same checks as new ones.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::pair<unsigned char*, std::size_t>> held;
        for (const std::size_t size : sizes) {
            for (int k = 0; k < 20; ++k) {
                auto* block = static_cast<unsigned char*>(block_pool::take(size));
                // Each block is filled with the low byte of its index. 11 sizes times 20 blocks
                // make 220, below 256, so no two blocks share a pattern and an overlap shows up as
                // a wrong byte.
                std::memset(block, static_cast<int>(held.size() & 0xFF), size);
                held.emplace_back(block, size);
            }
        }
        for (std::size_t i = 0; i < held.size(); ++i) {
            const auto [block, size] = held[i];
            for (std::size_t b = 0; b < size; ++b) ASSERT_EQ(block[b], static_cast<unsigned char>(i & 0xFF)) << size;
        }
        // Half given back here, half on a thread that then takes blocks of
        // those sizes itself and exits with them on its lists.
        const std::size_t half = held.size() / 2;
        // give is passed the size that take was asked for, which is why every pointer is held
        // together with its size.
        for (std::size_t i = 0; i < half; ++i) block_pool::give(held[i].first, held[i].second);
        // The thread may use held and sizes by reference because this thread does nothing but wait
        // in join until it ends.
        std::thread other([&] {
            for (std::size_t i = half; i < held.size(); ++i) block_pool::give(held[i].first, held[i].second);
            std::set<void*> distinct;
            std::vector<std::pair<void*, std::size_t>> taken;
            for (const std::size_t size : sizes) {
                void* block = block_pool::take(size);
                // All blocks of this loop are out at the same time, so an address that comes up
                // twice would mean one block was handed to two holders.
                EXPECT_TRUE(distinct.insert(block).second);
                std::memset(block, 0, size);
                taken.emplace_back(block, size);
            }
            for (const auto& [block, size] : taken) block_pool::give(block, size);
        });
        other.join();
    }
    SharedVec<int> a{1, 2, 3};
    SharedVec<int> b = a;
    b.mut().push_back(4);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(b.size(), 4u);
    // The write through b moved it to its own storage, which leaves a as the sole owner.
    EXPECT_FALSE(a.is_shared());
}

struct FloatCase {
    double value;
    const char* plain;
    const char* debug;
};

class FloatFormat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatFormat, MatchesTheSystemText) {
    const auto& c = GetParam();
    EXPECT_EQ(format_float(c.value), c.plain);
    EXPECT_EQ(format_float_debug(c.value), c.debug);
}

// The plain text writes out every digit, while the debug text turns to an exponent at both ends:
// 0.0001 stays as it is but 1e-5 does not, and 1.5e16 is already past the upper bound. Whole
// numbers get ".0" in the debug text only, and negative zero keeps its sign in both.
INSTANTIATE_TEST_SUITE_P(Cases, FloatFormat,
                         ::testing::Values(FloatCase{5.0, "5", "5.0"}, FloatCase{0.1, "0.1", "0.1"},
                                           FloatCase{-0.0, "-0", "-0.0"}, FloatCase{1.5, "1.5", "1.5"},
                                           FloatCase{1e20, "100000000000000000000", "1e20"},
                                           FloatCase{1.5e16, "15000000000000000", "1.5e16"},
                                           FloatCase{1e-5, "0.00001", "1e-5"}, FloatCase{0.0001, "0.0001", "0.0001"},
                                           FloatCase{std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
                                           FloatCase{std::numeric_limits<double>::infinity(), "inf", "inf"},
                                           FloatCase{-std::numeric_limits<double>::infinity(), "-inf", "-inf"}));

TEST(FloatFormat, SinglePrecisionUsesItsOwnShortestDigits) {
    // The float must be formatted as a float: widened to double first, 0.1f would read
    // 0.10000000149011612.
    EXPECT_EQ(format_float(0.1f), "0.1");
    EXPECT_EQ(format_float(1.0f / 3.0f), "0.33333334");
    // Shortest digits also where the exact value has more: 1e20f is
    // 100000002004087734272 and 1e23 is 99999999999999991611392.
    EXPECT_EQ(format_float(1e20f), "100000000000000000000");
    EXPECT_EQ(format_float(1e23), "100000000000000000000000");
    EXPECT_EQ(format_float(-1.25e-7f), "-0.000000125");
    EXPECT_EQ(format_float(123.456), "123.456");
    EXPECT_EQ(format_float_debug(2.0f), "2.0");
}

TEST(Fnv1a64, KnownValues) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    // FNV-1a xors a byte in before it multiplies. FNV-1 multiplies first and gives another value
    // even for this single byte, so the case tells the two apart.
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

}  // namespace korvalin::core
