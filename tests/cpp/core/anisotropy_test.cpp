/*
 * Checks the table that maps atoms to anisotropic tensors, built either by pushing rows or from
 * two ready columns. Both ways end in atoms sorted and free of repeats, and for_atom looks tensors
 * up by atom index. A separate flag records whether such data was available, independent of how
 * many tensors there are.
 */
#include <gtest/gtest.h>

#include "core/anisotropy/anisotropy_table.hpp"

namespace korvalin::core {

TEST(AnisotropyTable, FirstTensorOfAnAtomWins) {
    AnisotropyTableBuilder builder;
    builder.push({{1, 1, 1, 0, 0, 0}, AtomIndex(9)});
    builder.push({{2, 2, 2, 0, 0, 0}, AtomIndex(3)});
    builder.push({{3, 3, 3, 0, 0, 0}, AtomIndex(9)});
    // Finishing consumes the builder, hence the move.
    const AnisotropyTable table = std::move(builder).finish_with_availability(true);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.atoms(), (SharedVec<AtomIndex>{AtomIndex(3), AtomIndex(9)}));
    EXPECT_EQ(table.for_atom(9), (AnisotropicTensor{1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(table.for_atom(3), (AnisotropicTensor{2, 2, 2, 0, 0, 0}));
    // The three misses fall between the stored atoms, past the last and before the first, which
    // covers each way a search can end without a match.
    EXPECT_EQ(table.for_atom(4), std::nullopt);
    EXPECT_EQ(table.for_atom(10), std::nullopt);
    EXPECT_EQ(table.for_atom(0), std::nullopt);
    const AnisotropyTable copy = table;
    EXPECT_TRUE(copy.shares_storage_with(table));
}

TEST(AnisotropyTable, AvailabilityIsKeptWithoutTensors) {
    // A default table and a finished one without rows are both empty; only the flag tells them
    // apart.
    const AnisotropyTable none;
    EXPECT_FALSE(none.available());
    EXPECT_EQ(none.for_atom(0), std::nullopt);
    const AnisotropyTable empty = AnisotropyTableBuilder().finish_with_availability(true);
    EXPECT_TRUE(empty.available());
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.for_atom(5), std::nullopt);
}

TEST(AnisotropyTable, ColumnsInAtomOrderAreTakenOver) {
    std::vector<AtomIndex> atoms{AtomIndex(2), AtomIndex(5)};
    std::vector<AnisotropicTensor> tensors{{1, 1, 1, 0, 0, 0}, {2, 2, 2, 0, 0, 0}};
    // Taken before the move, since the vector may not be read for it afterwards. The same address
    // in the table proves that the column was adopted and not copied.
    const AnisotropicTensor* storage = tensors.data();
    const AnisotropyTable table = AnisotropyTableBuilder::finish_columns(std::move(atoms), std::move(tensors), true);
    EXPECT_TRUE(table.available());
    EXPECT_EQ(table.tensors().data(), storage);
    EXPECT_EQ(table.for_atom(5), (AnisotropicTensor{2, 2, 2, 0, 0, 0}));

    // Out of order or repeated: sorted, the first tensor of an atom kept.
    const AnisotropyTable sorted =
        AnisotropyTableBuilder::finish_columns({AtomIndex(9), AtomIndex(3), AtomIndex(9)},
                                               {{1, 1, 1, 0, 0, 0}, {2, 2, 2, 0, 0, 0}, {3, 3, 3, 0, 0, 0}}, false);
    // The flag is passed through as given, even though tensors are present.
    EXPECT_FALSE(sorted.available());
    EXPECT_EQ(sorted.atoms(), (SharedVec<AtomIndex>{AtomIndex(3), AtomIndex(9)}));
    EXPECT_EQ(sorted.for_atom(9), (AnisotropicTensor{1, 1, 1, 0, 0, 0}));
    // Equal neighbours are in order but not strictly ascending, so the columns must still be
    // reduced.
    const AnisotropyTable repeated = AnisotropyTableBuilder::finish_columns(
        {AtomIndex(4), AtomIndex(4)}, {{1, 1, 1, 0, 0, 0}, {2, 2, 2, 0, 0, 0}}, true);
    EXPECT_EQ(repeated.size(), 1u);
    EXPECT_EQ(repeated.for_atom(4), (AnisotropicTensor{1, 1, 1, 0, 0, 0}));
}

}  // namespace korvalin::core
