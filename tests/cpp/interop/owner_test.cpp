/*
 * Checks that an exported buffer points at existing memory while holding a share of the structure,
 * and that fields carry their export cost as metadata.
 */
#include "interop/columnar/owner.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "interop/columnar/extension.hpp"

namespace korvalin::interop::columnar {
namespace {

TEST(SnapshotAllocation, BufferPointsIntoTheStructureAndKeepsItAlive) {
    std::vector<float> memory{1.f, 2.f, 3.f};
    // A weak pointer observes the structure data without keeping it alive.
    std::weak_ptr<const core::StructureData> data;
    // The lambda ends the life of the local owner, so afterwards the buffer's share is what keeps
    // the data alive.
    arrow::Buffer buffer = [&] {
        auto owner = std::make_shared<const SnapshotAllocation>(SnapshotAllocation{core::Structure()});
        data = owner->structure.shared_data();
        // Starting at the second float shows that the buffer takes the given address and makes no
        // copy.
        return f32_buffer(memory.data() + 1, 2, owner);
    }();
    EXPECT_EQ(buffer.data(), memory.data() + 1);
    EXPECT_EQ(buffer.size(), 2 * sizeof(float));
    EXPECT_FALSE(data.expired());
    // Replacing the buffer drops the last share.
    buffer = arrow::Buffer::copy_of<float>(std::vector<float>{});
    EXPECT_TRUE(data.expired());
}

TEST(ExportCost, WordsAndFieldMetadata) {
    EXPECT_EQ(export_cost_word(ExportCost::ZeroCopy), "zero-copy");
    EXPECT_EQ(export_cost_word(ExportCost::Decode), "decode");
    EXPECT_EQ(export_cost_word(ExportCost::Copy), "copy");
    auto f = field("element", arrow::DataType::uint8(), false, extension_name::element, ExportCost::Decode);
    EXPECT_EQ(f.metadata,
              (arrow::Metadata{{"korvalin:export_cost", "decode"}, {"ARROW:extension:name", "korvalin.element"}}));
    auto g = field("x", arrow::DataType::float32(), true, std::nullopt, ExportCost::ZeroCopy);
    EXPECT_TRUE(g.nullable);
    // Without an extension name, the export cost is the one metadata entry.
    EXPECT_EQ(g.metadata, (arrow::Metadata{{"korvalin:export_cost", "zero-copy"}}));
}

}  // namespace
}  // namespace korvalin::interop::columnar
