/*
 * Checks square matrices built from ready-made cell bytes. Typed values are turned into a raw
 * buffer, from_cells accepts or refuses it against side, storage and denominator, and the accepted
 * matrix is read back by cell, by flat index and as the mean of a block.
 */
#include "modelcif/pae/pae_matrix.hpp"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace korvalin::modelcif {
namespace {

// Copies the object bytes as they lie in memory, so the cells are in the host's byte order.
template <class T>
std::vector<std::uint8_t> bytes_of(std::vector<T> values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

TEST(PaeMatrix, FixedPointCellsDivideByTheDenominator) {
    auto m = PaeMatrix::from_cells(2, PaeStorage::Uint16, bytes_of<std::uint16_t>({10, 20, 30, 45}), 10, 31.75, 0.0);
    ASSERT_TRUE(m);
    // Row 1, column 1 is flat cell 3, and 45 / 10 gives 4.5.
    EXPECT_EQ(m->get_f64(1, 1), 4.5);
    EXPECT_EQ(m->get_f64(2, 0), std::nullopt);
    EXPECT_EQ(m->get_f64(0, 2), std::nullopt);
    EXPECT_FLOAT_EQ(m->decode_at(1), 2.0f);
    EXPECT_EQ(m->block_mean(0, 2, 0, 2), (1.0 + 2.0 + 3.0 + 4.5) / 4);
    EXPECT_EQ(m->block_mean(1, 2, 0, 1), 3.0);
    // An empty range has no mean, and a range past the side is refused, not clipped.
    EXPECT_EQ(m->block_mean(0, 0, 0, 2), std::nullopt);
    EXPECT_EQ(m->block_mean(0, 3, 0, 2), std::nullopt);
}

TEST(PaeMatrix, FloatCellsWidenExactly) {
    // 0x3C00 is 1.0, 0x4248 is 3.140625, 0x0001 the smallest subnormal.
    auto half = PaeMatrix::from_cells(2, PaeStorage::Float16, bytes_of<std::uint16_t>({0x3C00, 0x4248, 0x0001, 0xC000}),
                                      0, std::nullopt, 0.01);
    ASSERT_TRUE(half);
    // Float cells accept the denominator 0 and report 1; integer cells refuse it.
    EXPECT_EQ(half->denominator(), 1u);
    EXPECT_EQ(half->get_f64(0, 1), 3.140625);
    EXPECT_EQ(half->get_f64(1, 0), std::ldexp(1.0, -24));
    EXPECT_EQ(half->get_f64(1, 1), -2.0);
    auto single = PaeMatrix::from_cells(1, PaeStorage::Float32, bytes_of<float>({0.1f}), 1, std::nullopt, 0.0);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->get_f64(0, 0), static_cast<double>(0.1f));
}

TEST(PaeMatrix, RefusesInconsistentCells) {
    // Four one-byte cells are needed, but three are given.
    EXPECT_FALSE(PaeMatrix::from_cells(2, PaeStorage::Uint8, {1, 2, 3}, 1, std::nullopt, 0.0));
    EXPECT_FALSE(PaeMatrix::from_cells(1, PaeStorage::Uint8, {1}, 0, std::nullopt, 0.0));
    auto empty = PaeMatrix::from_cells(0, PaeStorage::Uint8, {}, 1, std::nullopt, 0.0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->block_mean(0, 0, 0, 0), std::nullopt);
    EXPECT_EQ(cell_outside_text(3, 3, 3), "cell (3, 3) is outside a 3 x 3 matrix");
}

}  // namespace
}  // namespace korvalin::modelcif
