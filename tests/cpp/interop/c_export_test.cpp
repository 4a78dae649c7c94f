/*
 * Exercises the export of schemas, arrays, record batches and streams through the Arrow C structs,
 * reading the results as a foreign consumer would. Small builders supply a two-column schema and
 * batch, and scripted or throwing readers stand behind the streams. Ownership is the common
 * thread: an exported struct holds what it needs until its release callback runs, and that
 * callback then sets release to null. Each test therefore releases what it receives, and several
 * check that the data outlives the object it came from.
 */
#include "interop/arrow/c_export.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace korvalin::interop::arrow {
namespace {

// Reads the metadata block of the Arrow C interface: a pair count, then for each pair a key
// length, the key bytes, a value length and the value bytes, with 32-bit lengths in native byte
// order and no terminators. The pair k, v alone takes 4 + 4 + 1 + 4 + 1 = 14 bytes. A null pointer
// means no pairs.
std::vector<std::pair<std::string, std::string>> decode_metadata(const char* bytes) {
    std::vector<std::pair<std::string, std::string>> out;
    if (bytes == nullptr) return out;
    auto read_int = [&bytes] {
        std::int32_t v;
        // Copying with memcpy is needed because a length can sit at any offset: after a one-byte
        // key the next one starts at byte 9. The lambda moves the shared cursor on.
        std::memcpy(&v, bytes, sizeof v);
        bytes += sizeof v;
        return v;
    };
    std::int32_t n = read_int();
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t kl = read_int();
        std::string key(bytes, kl);
        bytes += kl;
        std::int32_t vl = read_int();
        std::string value(bytes, vl);
        bytes += vl;
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

// The fields differ in both nullability and metadata, so the tests meet each with and without.
// SchemaIsAStructOfFieldsWithFormatsFlagsAndMetadata relies on these exact values.
SchemaRef two_field_schema() {
    auto schema = std::make_shared<Schema>();
    schema->fields.push_back({"x", DataType::float64(), false, {{"k", "v"}, {"korvalin:export_cost", "copy"}}});
    schema->fields.push_back({"n", DataType::uint32(), true, {}});
    return schema;
}

RecordBatch sample_batch() {
    std::vector<double> x{1.5, 2.5, 3.5, 4.5};
    std::vector<std::uint32_t> n{7, 8, 9, 10};
    // The result is dereferenced unchecked, so the columns must keep matching two_field_schema in
    // number, type and length.
    return *RecordBatch::make(two_field_schema(), {Array::copy_of<double>(DataType::float64(), x),
                                                   Array::copy_of<std::uint32_t>(DataType::uint32(), n)});
}

TEST(ArrowExport, SchemaIsAStructOfFieldsWithFormatsFlagsAndMetadata) {
    ArrowSchema c{};
    export_schema(*two_field_schema(), &c);
    EXPECT_STREQ(c.format, "+s");
    EXPECT_EQ(c.metadata, nullptr);
    ASSERT_EQ(c.n_children, 2);
    EXPECT_STREQ(c.children[0]->format, "g");
    EXPECT_STREQ(c.children[0]->name, "x");
    EXPECT_EQ(c.children[0]->flags, 0);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(decode_metadata(c.children[0]->metadata), (Pairs{{"k", "v"}, {"korvalin:export_cost", "copy"}}));
    EXPECT_STREQ(c.children[1]->format, "I");
    EXPECT_EQ(c.children[1]->flags, ARROW_FLAG_NULLABLE);
    EXPECT_EQ(c.children[1]->metadata, nullptr);
    c.release(&c);
    EXPECT_EQ(c.release, nullptr);
}

TEST(ArrowExport, FormatsOfEveryNumericType) {
    // Letter case alone separates unsigned from signed integers, "C" from "c" for instance, so a
    // case-blind comparison would miss a mix-up.
    const std::pair<DataType, const char*> cases[] = {
        {DataType::uint8(), "C"},   {DataType::uint16(), "S"},  {DataType::uint32(), "I"}, {DataType::uint64(), "L"},
        {DataType::int8(), "c"},    {DataType::int16(), "s"},   {DataType::int32(), "i"},  {DataType::int64(), "l"},
        {DataType::float32(), "f"}, {DataType::float64(), "g"},
    };
    for (const auto& [type, format] : cases) {
        ArrowSchema c{};
        export_field({"f", type, false, {}}, &c);
        EXPECT_STREQ(c.format, format) << type.name();
        c.release(&c);
    }
}

TEST(ArrowExport, MovedOutChildIsReleasedByItsNewOwnerOnly) {
    ArrowSchema c{};
    export_schema(*two_field_schema(), &c);
    // A C struct is moved by copying it and then clearing release in the source. If both copies
    // kept the callback, the parent's release would free the child and the call through moved
    // would free it again.
    ArrowSchema moved = *c.children[1];
    c.children[1]->release = nullptr;  // moved: the parent must leave it alone
    c.release(&c);
    EXPECT_STREQ(moved.name, "n");  // still valid after the parent is gone
    moved.release(&moved);
    EXPECT_EQ(moved.release, nullptr);
}

TEST(ArrowExport, BatchIsAStructArraySharingTheColumnBuffers) {
    RecordBatch batch = sample_batch();
    ArrowArray c{};
    export_record_batch(batch, &c);
    EXPECT_EQ(c.length, 4);
    // A struct array has one buffer, the validity bitmap, while a numeric column has two, validity
    // and values. The bitmap pointer may be null since there are no nulls. Comparing the value
    // pointers proves that the column was shared and not copied.
    EXPECT_EQ(c.n_buffers, 1);
    EXPECT_EQ(c.buffers[0], nullptr);
    ASSERT_EQ(c.n_children, 2);
    const ArrowArray& x = *c.children[0];
    EXPECT_EQ(x.n_buffers, 2);
    EXPECT_EQ(x.null_count, 0);
    EXPECT_EQ(x.buffers[0], nullptr);
    EXPECT_EQ(x.buffers[1], batch.column(0).data().buffers[1]->data());
    EXPECT_EQ(static_cast<const double*>(x.buffers[1])[3], 4.5);
    c.release(&c);
    EXPECT_EQ(c.release, nullptr);
}

TEST(ArrowExport, ExportedArrayKeepsItsBufferAliveAfterTheBatchIsGone) {
    ArrowArray c{};
    {
        RecordBatch batch = sample_batch().slice(1, 2);
        export_record_batch(batch, &c);
    }
    EXPECT_EQ(c.length, 2);
    const ArrowArray& n = *c.children[1];
    // Slicing moves the offset and leaves the buffer pointer at its start, so a consumer must add
    // the offset itself: values[1] is 8 and values[2] is 9.
    EXPECT_EQ(n.offset, 1);
    EXPECT_EQ(n.length, 2);
    const auto* values = static_cast<const std::uint32_t*>(n.buffers[1]);
    EXPECT_EQ(values[n.offset], 8u);
    EXPECT_EQ(values[n.offset + 1], 9u);
    c.release(&c);
}

TEST(ArrowExport, EmptyArrayGetsANonNullDataPointer) {
    auto array = Array::copy_of<float>(DataType::float32(), std::span<const float>());
    ArrowArray c{};
    export_array(array, &c);
    EXPECT_EQ(c.length, 0);
    // Even with no elements the data pointer must not be null, for consumers that refuse a null
    // data buffer.
    EXPECT_NE(c.buffers[1], nullptr);
    c.release(&c);
}

TEST(ArrowExport, RecordBatchChecksColumnsAgainstTheSchema) {
    auto schema = two_field_schema();
    auto x = Array::copy_of<double>(DataType::float64(), std::vector<double>{1, 2});
    auto n3 = Array::copy_of<std::uint32_t>(DataType::uint32(), std::vector<std::uint32_t>{1, 2, 3});
    auto n2 = Array::copy_of<std::uint32_t>(DataType::uint32(), std::vector<std::uint32_t>{1, 2});
    // Three separate rules are broken in turn: a column is missing, the second column is Float64
    // where UInt32 is expected, and the lengths are 2 and 3.
    EXPECT_FALSE(RecordBatch::make(schema, {x}));
    EXPECT_FALSE(RecordBatch::make(schema, {x, x}));
    EXPECT_FALSE(RecordBatch::make(schema, {x, n3}));
    auto ok = RecordBatch::make(schema, {x, n2});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->num_rows(), 2);
    EXPECT_EQ(RecordBatch::make(schema, {x}).error().kind, ArrowError::Kind::InvalidArgument);
}

// One Int64 needs 8 bytes and the buffer holds a single 4-byte value, so the constructor must fail
// instead of letting a later read run past the end.
TEST(ArrowExport, ArrayRefusesABufferTooShortForItsLength) {
    auto too_short =
        Array::primitive(DataType::int64(), Buffer::copy_of<std::int32_t>(std::vector<std::int32_t>{1}), 1);
    ASSERT_FALSE(too_short);
    EXPECT_TRUE(too_short.error().to_string().starts_with("Invalid argument error: "));
}

TEST(ArrowError, DisplayFormAndErrno) {
    EXPECT_EQ(ArrowError::invalid_argument("row window lies outside the table").to_string(),
              "Invalid argument error: row window lies outside the table");
    EXPECT_EQ(ArrowError::invalid_argument("x").errno_code(), EINVAL);
    EXPECT_EQ(ArrowError::memory("x").errno_code(), ENOMEM);
}

// A reader of scripted results: batches, then an error or the end.
class ScriptedReader final : public RecordBatchReader {
public:
    explicit ScriptedReader(std::vector<std::expected<std::optional<RecordBatch>, ArrowError>> script, int* drops)
        : script_(std::move(script)), drops_(drops) {}
    ~ScriptedReader() override { ++*drops_; }
    SchemaRef schema() const override { return two_field_schema(); }
    // Steps through the script, errors included, and past its end returns an empty optional on
    // each call. The destructor counts through drops_, so that int must outlive the reader.
    std::expected<std::optional<RecordBatch>, ArrowError> next() override {
        if (at_ >= script_.size()) return std::optional<RecordBatch>();
        return script_[at_++];
    }

private:
    std::vector<std::expected<std::optional<RecordBatch>, ArrowError>> script_;
    std::size_t at_ = 0;
    int* drops_;
};

TEST(ArrowStream, CallbacksDeliverSchemaBatchesEndAndRelease) {
    int drops = 0;
    // The count is shared by the whole process, so the test compares against the value at the
    // start and not against zero.
    std::size_t live_before = live_stream_count();
    ArrowArrayStream s = export_stream(std::make_unique<ScriptedReader>(
        std::vector<std::expected<std::optional<RecordBatch>, ArrowError>>{sample_batch()}, &drops));
    EXPECT_EQ(live_stream_count(), live_before + 1);
    EXPECT_EQ(s.get_last_error(&s), nullptr);

    ArrowSchema schema{};
    ASSERT_EQ(s.get_schema(&s, &schema), 0);
    EXPECT_EQ(schema.n_children, 2);
    schema.release(&schema);

    ArrowArray batch{};
    ASSERT_EQ(s.get_next(&s, &batch), 0);
    ASSERT_NE(batch.release, nullptr);
    EXPECT_EQ(batch.length, 4);
    batch.release(&batch);

    ArrowArray end{};
    // A junk pointer that is not called shows that get_next itself clears release at the end,
    // rather than leaving the caller's zeros in place.
    end.release = reinterpret_cast<void (*)(ArrowArray*)>(1);
    ASSERT_EQ(s.get_next(&s, &end), 0);
    EXPECT_EQ(end.release, nullptr);  // a released array marks the end

    // Reaching the end does not destroy the reader; release does, exactly once.
    EXPECT_EQ(drops, 0);
    s.release(&s);
    EXPECT_EQ(s.release, nullptr);
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(live_stream_count(), live_before);
}

TEST(ArrowStream, ErrorIsReturnedAsErrnoWithItsText) {
    int drops = 0;
    ArrowArrayStream s = export_stream(std::make_unique<ScriptedReader>(
        std::vector<std::expected<std::optional<RecordBatch>, ArrowError>>{
            std::unexpected(ArrowError::invalid_argument("bad batch"))},
        &drops));
    ArrowArray out{};
    EXPECT_EQ(s.get_next(&s, &out), EINVAL);
    // On failure the output stays released, so the caller has nothing to free. The message is read
    // before the stream is released because the stream owns it.
    EXPECT_EQ(out.release, nullptr);
    EXPECT_STREQ(s.get_last_error(&s), "Invalid argument error: bad batch");
    s.release(&s);
    EXPECT_EQ(drops, 1);
}

// A reader whose every call throws the exception it was given.
template <typename Exception>
class ThrowingReader final : public RecordBatchReader {
public:
    SchemaRef schema() const override { throw Exception("schema went wrong"); }
    std::expected<std::optional<RecordBatch>, ArrowError> next() override { throw Exception("batch went wrong"); }
};

// A C++ exception must not escape into a C caller, so the callbacks catch it and return EIO,
// keeping its text for get_last_error. The second failure replaces the text of the first, so the
// message has to be read right after the call that failed.
TEST(ArrowStream, ExceptionsInsideCallbacksBecomeErrnoWithText) {
    ArrowArrayStream s = export_stream(std::make_unique<ThrowingReader<std::runtime_error>>());
    ArrowSchema schema{};
    EXPECT_EQ(s.get_schema(&s, &schema), EIO);
    EXPECT_EQ(schema.release, nullptr);
    EXPECT_STREQ(s.get_last_error(&s), "External error: schema went wrong");
    ArrowArray out{};
    EXPECT_EQ(s.get_next(&s, &out), EIO);
    EXPECT_STREQ(s.get_last_error(&s), "External error: batch went wrong");
    s.release(&s);
}

TEST(ArrowStream, BatchOutlivesTheReleasedStream) {
    int drops = 0;
    ArrowArrayStream s = export_stream(std::make_unique<ScriptedReader>(
        std::vector<std::expected<std::optional<RecordBatch>, ArrowError>>{sample_batch()}, &drops));
    ArrowArray batch{};
    ASSERT_EQ(s.get_next(&s, &batch), 0);
    // By now the reader is gone, so the batch has to hold its own share of the buffers.
    s.release(&s);
    EXPECT_EQ(static_cast<const double*>(batch.children[0]->buffers[1])[0], 1.5);
    batch.release(&batch);
}

}  // namespace
}  // namespace korvalin::interop::arrow
