/*
 * Checks the columnar table exports on small structures built in memory: which rows a batch
 * covers, what the schema metadata holds, and which error a bad batch index gives. The atom tests
 * start from one structure of four atoms in one chunk, swap its coordinates or metadata, and move
 * the result into a new table. The contact and bond tests look at tables with one batch or none.
 * Failures come back as values, so the tests compare message texts.
 */
#include <array>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure_data.hpp"
#include "interop/columnar/atoms.hpp"
#include "interop/columnar/bond.hpp"
#include "interop/columnar/contact.hpp"
#include "interop/columnar/stream.hpp"
#include "interop/columnar/table_file.hpp"

namespace korvalin::interop::columnar {
namespace {

// Two residues of two atoms in one chain.
core::Structure small_structure() {
    core::StructureData data;
    core::ChunkBuilder builder;
    for (std::uint32_t r = 0; r < 2; ++r) {
        core::ResidueRecord residue;
        residue.name = *data.symbols.intern("ALA");
        // The two numbers are a half-open range of atoms: residue 0 owns atoms 0 to 2, residue 1
        // owns 2 to 4. They must agree with the residue index that each atom gets below.
        EXPECT_TRUE(data.topology.residues.push(residue, 2 * r, 2 * r + 2));
        for (std::uint32_t a = 0; a < 2; ++a) {
            core::AtomRecord atom;
            atom.position = core::Vec3f{1, 2, 3};
            atom.residue = core::ResidueIndex(r);
            atom.name = *data.symbols.intern("CA");
            builder.push(atom);
        }
    }
    core::ChainRecord chain;
    chain.label = *data.symbols.intern("A");
    EXPECT_TRUE(data.topology.chains.push(chain, 0, 2));
    // Finishing consumes the builder and yields chunks and coordinates as separate parts, which
    // lets the tests below replace the coordinates and keep the topology.
    core::BuiltChunks built = std::move(builder).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    return core::Structure(std::move(data));
}

TEST(AtomTable, RaggedEnsembleFailsEveryBatchAndTheStreamEndsAfterTheError) {
    core::Structure one = small_structure();
    core::StructureData outer = one.data();
    // The topology still has its one chunk, hence one batch, but a ragged store has no coordinates
    // for that chunk of the outer structure. Batch 0 fails for that reason, batch 1 on its index
    // alone.
    outer.coordinates = core::CoordinateStore::ragged({one, one});
    AtomTable table{core::Structure(std::move(outer))};
    ASSERT_EQ(table.batch_count(), 1u);
    EXPECT_EQ(table.batch(0).error().message, "chunk coordinates absent");
    EXPECT_EQ(table.batch(1).error().message, "atom chunk index is out of bounds");
    LazyBatchReader<AtomTable> reader(table);
    // The first call returns the error of batch 0. The second succeeds with an empty optional,
    // which marks the end: the failed batch is not tried again.
    EXPECT_FALSE(reader.next());
    auto after = reader.next();
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
    EXPECT_EQ(reader.size_hint(), (std::pair<std::size_t, std::size_t>(0, 0)));
}

TEST(AtomTable, PerModelCoordinatesExportEveryModelAfterTheOther) {
    core::Structure one = small_structure();
    core::StructureData data = one.data();
    std::vector<core::Vec3f> second(4, core::Vec3f{9, 9, 9});
    data.coordinates = core::CoordinateStore::per_model(
        {*one.data().coordinates.current_block(), core::CoordinateBlock::from_positions(second)});
    // One model numbered 4; the second has no number and counts as 2.
    ASSERT_TRUE(data.topology.models.push(4, 0, 1));
    AtomTable table{core::Structure(std::move(data))};
    // Four atoms in two models give 8 rows. The single chunk gives one batch for each model, rows
    // 0 to 4 and 4 to 8.
    ASSERT_EQ(table.row_count(), 8u);
    ASSERT_EQ(table.batch_count(), 2u);
    EXPECT_EQ(table.batch_rows(1), (std::pair<std::size_t, std::size_t>(4, 8)));
    EXPECT_EQ(table.batch_rows(2), (std::pair<std::size_t, std::size_t>(0, 0)));
    const std::size_t model_column = table.schema()->fields.size() - 1;
    EXPECT_EQ(table.schema()->fields[model_column].name, "model");
    for (auto [k, x, number] : {std::tuple{0u, 1.0f, 4}, std::tuple{1u, 9.0f, 2}}) {
        auto batch = table.batch(k);
        ASSERT_TRUE(batch);
        EXPECT_EQ(batch->num_rows(), 4);
        // In an Arrow array of floats, buffer 0 is the validity bitmap and buffer 1 the values, so
        // element 0 is the x of the batch's first atom.
        const auto& items = *batch->column(5).data().children.at(0);
        EXPECT_EQ(static_cast<const float*>(items.buffers[1]->data())[0], x);
        EXPECT_EQ(batch->column(model_column).values<std::int32_t>()[3], number);
        // Row 3 holds 3 in both batches: the column counts atoms within the model, not rows of the
        // table, which would give 7 in the second.
        EXPECT_EQ(batch->column(0).values<std::uint32_t>()[3], 3u);
    }
    EXPECT_EQ(table.batch(2).error().message, "atom chunk index is out of bounds");
    // A window across the models' boundary: the last row of the first model
    // and the first of the second.
    auto window = RowWindow<AtomTable>::create(table, 3, 5);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->first_batch, 0u);
    EXPECT_EQ(window->batch_count, 2u);
}

TEST(AtomTable, SchemaMetadataNamesTheEntry) {
    core::StructureData data = small_structure().data();
    data.metadata.id = "1ABC";
    data.metadata.method = "X-RAY DIFFRACTION";
    std::array<std::uint8_t, 32> digest{};
    digest[0] = 0x0f;
    digest[31] = 0xa0;
    data.metadata.input_sha256 = digest;
    AtomTable table{core::Structure(std::move(data))};
    const arrow::Metadata& m = table.schema()->metadata;
    auto value = [&](std::string_view key) -> std::string {
        for (const auto& [k, v] : m) {
            if (k == key) return v;
        }
        return "(absent)";
    };
    EXPECT_EQ(value("korvalin:entry_id"), "1ABC");
    EXPECT_EQ(value("korvalin:method"), "X-RAY DIFFRACTION");
    EXPECT_EQ(value("korvalin:input_name"), "(absent)");
    // 32 bytes make 64 hex digits: 0f, thirty zero bytes as 60 digits, then a0. The first byte
    // shows that a leading zero is kept.
    EXPECT_EQ(value("korvalin:input_sha256"), "sha256:0f" + std::string(60, '0') + "a0");
    EXPECT_EQ(value("korvalin:atom_count"), "4");
    EXPECT_EQ(value("korvalin:units").size(), 95u);
}

TEST(TableFile, CallerMetadataReplacesAndAddsKeys) {
    AtomTable table(small_structure());
    auto schema = schema_with_metadata(table, {{"korvalin:table", "mine"}, {"x", "y"}});
    EXPECT_EQ(schema->fields.size(), table.schema()->fields.size());
    // Counting the key shows that the caller's value takes the place of the table's own and is not
    // added as a duplicate. One key replaced and one added make the total grow by one.
    int tables = 0;
    for (const auto& [k, v] : schema->metadata) {
        if (k == "korvalin:table") {
            ++tables;
            EXPECT_EQ(v, "mine");
        }
    }
    EXPECT_EQ(tables, 1);
    EXPECT_EQ(schema->metadata.size(), table.schema()->metadata.size() + 1);
    EXPECT_EQ(schema_with_metadata(table, {})->metadata, table.schema()->metadata);
    auto d = TableFileError::parquet("disk full").to_diagnostic();
    EXPECT_EQ(d.message(), "Parquet export failed: disk full");
}

TEST(ContactArrowTable, OneBatchOfCopiedValues) {
    auto contacts = std::make_shared<ContactTable>(ContactTable{{0, 1, 2}, {3, 4, 5}, {1.5f, 2.25f, 0.1f}});
    ContactArrowTable table(contacts);
    ASSERT_EQ(table.batch_count(), 1u);
    auto batch = table.batch(0);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->num_rows(), 3);
    auto distances = batch->column(2).values<float>();
    EXPECT_EQ(std::vector<float>(distances.begin(), distances.end()), contacts->distance);
    for (const auto& field : table.schema()->fields) EXPECT_EQ(*field.metadata_value("korvalin:export_cost"), "copy");
    EXPECT_EQ(table.batch(1).error().message, "contact table batch index is out of bounds");
    // Without contacts there are no batches, so index 0 is already out of bounds, yet a stream can
    // still be made.
    ContactArrowTable empty(std::make_shared<ContactTable>());
    EXPECT_EQ(empty.batch_count(), 0u);
    EXPECT_EQ(empty.batch(0).error().message, "contact table batch index is out of bounds");
    ArrowArrayStream stream = empty.arrow_stream();
    stream.release(&stream);
}

TEST(BondTable, BatchIndexErrors) {
    BondTable table(small_structure());
    // The structure has no bonds, hence no batches. Index 0 gets the bounds error, but 2^48 gets
    // an overflow error of its own, so the overflow must be noticed before the bounds are.
    EXPECT_EQ(table.batch_count(), 0u);
    EXPECT_EQ(table.batch(0).error().message, "table batch index is out of bounds");
    EXPECT_EQ(table.batch(std::uint64_t{1} << 48).error().message, "table batch index overflows");
}

}  // namespace
}  // namespace korvalin::interop::columnar
