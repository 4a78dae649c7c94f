/*
 * Exports atom positions as a DLPack tensor and checks its shape, values, lifetime and refusals.
 * Structures come from a small builder helper, and a process-wide count of live tensors shows
 * whether each one is freed.
 */
#include <vector>

#include <gtest/gtest.h>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure_data.hpp"
#include "interop/tensor/dlpack.hpp"

namespace korvalin::interop::tensor {
namespace {

// Atom i sits at (i, 2, 3), so x identifies the atom. Chunks and coordinates are stored
// separately, which lets a test replace one of them.
core::StructureData atoms(std::uint32_t count) {
    core::StructureData data;
    core::ChunkBuilder builder;
    for (std::uint32_t i = 0; i < count; ++i) {
        core::AtomRecord atom;
        atom.position = core::Vec3f{static_cast<float>(i), 2, 3};
        builder.push(atom);
    }
    core::BuiltChunks built = std::move(builder).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    return data;
}

TEST(DlpackTensor, CopiesPositionsAndFreesOnce) {
    // The count is compared with its starting value, so tensors held elsewhere do not disturb the
    // test.
    const std::uint64_t before = live_tensor_count();
    {
        auto made = DlpackTensor::coordinates(core::Structure(atoms(2)));
        ASSERT_TRUE(made);
        const DLTensor& t = made->get()->dl_tensor;
        EXPECT_EQ(t.ndim, 2);
        EXPECT_EQ(t.shape[0], 2);
        EXPECT_EQ(t.shape[1], 3);
        EXPECT_EQ(t.device.device_type, kDLCPU);
        EXPECT_EQ(t.dtype.code, kDLFloat);
        // The data is row by row with three floats per atom, so index 3 is the x of atom 1.
        EXPECT_EQ(static_cast<const float*>(t.data)[3], 1.0f);
        EXPECT_EQ(live_tensor_count(), before + 1);
    }
    EXPECT_EQ(live_tensor_count(), before);
    // Deleting a null tensor must be harmless.
    delete_managed(nullptr);
}

TEST(DlpackTensor, EmptyStructureAndMissingCoordinates) {
    auto empty = DlpackTensor::coordinates(core::Structure());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->get()->dl_tensor.shape[0], 0);
    // Zero atoms still give a non-null data pointer.
    EXPECT_NE(empty->get()->dl_tensor.data, nullptr);
    core::StructureData short_block = atoms(3);
    // Three atoms with only two positions must be refused.
    std::vector<core::Vec3f> two(2, core::Vec3f{0, 0, 0});
    short_block.coordinates = core::CoordinateStore::shared(core::CoordinateBlock::from_positions(two));
    auto refused = DlpackTensor::coordinates(core::Structure(std::move(short_block)));
    ASSERT_FALSE(refused);
    const core::Diagnostic d = refused.error().to_diagnostic();
    EXPECT_EQ(d.code, core::Code::error(5102));
}

}  // namespace
}  // namespace korvalin::interop::tensor
