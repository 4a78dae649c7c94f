/*
 * Checks the MessagePack emitter of BinaryCIF data by pushing small categories, columns and raw
 * values through a Writer and examining the bytes or the error that comes out. The same write
 * functions run against several byte targets: a vector, a recorder that can refuse writes, a
 * counter and a file sink, so their results can be compared with each other. Values travel in
 * Consuming holders, which one write uses up, so repeated writes start from a fresh holder. Many
 * checks cover both the named form, with maps and keys, and the compact form, with arrays and no
 * keys.
 */
#include "bcif/messagepack/emit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>

#include "bcif/writer/diagnostics.hpp"
#include "core/io/output_sink.hpp"
#include "pack.hpp"
#include "test_paths.hpp"

namespace korvalin::bcif::messagepack {
namespace {

using codec::ByteArray;
using codec::DataType;
using codec::EncodedData;
using codec::Encoding;
using container::EncodedCategory;
using container::EncodedColumn;
using testing::Bytes;
using testing::Packer;

// The row count is implied by the payload: three values become twelve bytes under a single
// ByteArray step, so no further encoding hides the numbers.
EncodedData int32_data(std::initializer_list<std::int32_t> values) {
    return EncodedData{{Encoding{ByteArray{DataType::Int32}}}, testing::words<std::int32_t>(values)};
}

EncodedData uint8_data(Bytes bytes) { return EncodedData{{Encoding{ByteArray{DataType::Uint8}}}, std::move(bytes)}; }

// Shared fixture with one column that has no mask and one that has, so a single write covers both
// the nil and the data branch of "mask". Each column holds three values to agree with the row
// count of 3. It returns a new object per call, which lets tests consume one copy and compare
// against another.
EncodedCategory sample_category() {
    EncodedCategory category{"_atom_site", 3, {}};
    category.columns.push_back(EncodedColumn{"id", int32_data({1, 2, 3}), std::nullopt});
    category.columns.push_back(EncodedColumn{"charge", int32_data({0, -1, 0}), uint8_data({0, 0, 2})});
    return category;
}

// Records every write; refuses every write from the `fail_at`-th (0-based).
class RecordingTarget final : public core::ByteWriter {
public:
    // The default limit cannot be reached by a vector of strings, so a target built without an
    // argument accepts everything.
    explicit RecordingTarget(std::size_t fail_at = SIZE_MAX) : fail_at_(fail_at) {}
    std::expected<void, core::IoError> write_all(std::string_view bytes) override {
        // The number of stored writes doubles as the index of the current one. A refused write is
        // not stored, so the size stays at fail_at_ and later writes are refused as well.
        if (writes.size() >= fail_at_) return std::unexpected(core::IoError::from_errno(28));
        writes.emplace_back(bytes);
        return {};
    }
    std::expected<void, core::IoError> flush() override { return {}; }
    Bytes bytes() const {
        Bytes out;
        for (const std::string& w : writes) out.insert(out.end(), w.begin(), w.end());
        return out;
    }
    // One element per write_all call, which preserves the boundaries between writes and lets a
    // test see how the output was cut up, not just its bytes.
    std::vector<std::string> writes;

private:
    std::size_t fail_at_;
};

// Runs one write into a fresh vector and returns what arrived. The check is EXPECT and not ASSERT
// because ASSERT returns without a value and cannot be used in a function that returns Bytes.
// After a failed write the caller therefore still gets the partial bytes.
template <typename Write>
Bytes emitted(bool named, Write&& write) {
    Bytes out;
    VectorWriter target(out);
    Writer writer(target, named);
    EXPECT_TRUE(write(writer).has_value());
    return out;
}

// Takes the category by value and moves it into the holder, so the caller's own copy is untouched
// by the consuming write.
Bytes category_bytes(EncodedCategory category, bool named = true) {
    return emitted(named, [&](Writer& w) {
        Consuming<EncodedCategory> holder(std::move(category));
        return write_category(holder, w);
    });
}

Bytes column_bytes(EncodedColumn column, bool named = true) {
    return emitted(named, [&](Writer& w) {
        Consuming<EncodedColumn> holder(std::move(column));
        return write_column(holder, w);
    });
}

// Meant for ASCII needles: where char is signed, a needle byte above 0x7F turns negative and does
// not equal the same unsigned byte in the haystack.
bool contains(const Bytes& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(Emit, NamedCategoryMatchesAnIndependentPacker) {
    const Bytes expected = testing::packed([](Packer& pk) {
        testing::category(pk, "_atom_site", 3, 2, [](Packer& p) {
            p.pack_map(3);
            testing::str(p, "name");
            testing::str(p, "id");
            testing::str(p, "data");
            // The number before the payload is the BinaryCIF type code: 3 goes with the Int32
            // columns and 4 with the Uint8 mask below. They have to agree with the DataType values
            // used in the fixture.
            testing::byte_array_data(p, 3, testing::words<std::int32_t>({1, 2, 3}));
            testing::str(p, "mask");
            p.pack_nil();
            p.pack_map(3);
            testing::str(p, "name");
            testing::str(p, "charge");
            testing::str(p, "data");
            testing::byte_array_data(p, 3, testing::words<std::int32_t>({0, -1, 0}));
            testing::str(p, "mask");
            testing::byte_array_data(p, 4, {0, 0, 2});
        });
    });
    EXPECT_EQ(category_bytes(sample_category()), expected);

    // A column without mask carries "mask": nil, which peers require.
    const Bytes bare = column_bytes(EncodedColumn{"id", int32_data({1}), std::nullopt});
    // 0x83 is a map of three entries: name, data and mask. The final 0xC0 is nil, which also shows
    // that the mask is written last. A masked column keeps the same header, as the entry count
    // does not depend on the mask.
    EXPECT_EQ(bare.front(), 0x83);
    EXPECT_TRUE(contains(bare, "mask"));
    EXPECT_EQ(bare.back(), 0xC0);
    EXPECT_EQ(column_bytes(EncodedColumn{"id", int32_data({1}), uint8_data({0})}).front(), 0x83);

    // No columns: the three-entry map ends with an empty array.
    const Bytes empty = category_bytes(EncodedCategory{"_x", 0, {}});
    EXPECT_EQ(empty.front(), 0x83);
    EXPECT_EQ(empty.back(), 0x90);
}

// A one-block file holding `category`, in the writer's form.
WriteResult file_around(Writer& w, EncodedCategory category) {
    const bool named = w.named_fields();
    // The compact form replaces each map by an array of the same length and drops the keys, so
    // fields are known by position. The key step then reports success without writing, which lets
    // one list of steps serve both forms.
    const auto record = [&](std::uint32_t n) { return named ? w.map_header(n) : w.array_header(n); };
    const auto key = [&](std::string_view k) { return named ? w.str(k) : WriteResult{}; };
    Consuming<EncodedCategory> holder(std::move(category));
    // The steps are stored as callables so that nothing is written until the loop reaches them.
    // They run in list order, and the first failure ends the file there.
    for (auto step : std::initializer_list<std::function<WriteResult()>>{
             [&] { return record(3); }, [&] { return key("version"); }, [&] { return w.str("0.3.0"); },
             [&] { return key("encoder"); }, [&] { return w.str("test"); }, [&] { return key("dataBlocks"); },
             [&] { return w.array_header(1); }, [&] { return record(2); }, [&] { return key("header"); },
             [&] { return w.str("B"); }, [&] { return key("categories"); }, [&] { return w.array_header(1); },
             [&] { return write_category(holder, w); }}) {
        if (auto r = step(); !r) return r;
    }
    return {};
}

TEST(Emit, BothFormsReadBackAsTheCategory) {
    for (bool named : {true, false}) {
        const Bytes file = emitted(named, [](Writer& w) { return file_around(w, sample_category()); });
        auto document = container::BinaryDocument::parse(file, core::Limits{});
        ASSERT_TRUE(document.has_value()) << document.error().to_string();
        ASSERT_EQ(document->file().data_blocks.size(), 1u);
        // Both forms must parse to the same model, so the expected value does not depend on the
        // flag. A fresh fixture is needed because the written one was consumed.
        EXPECT_EQ(document->file().data_blocks[0].categories, std::vector<EncodedCategory>{sample_category()})
            << (named ? "named" : "compact");
    }
}

// The header of a value written alone: its first bytes up to the payload.
Bytes head_of(const Bytes& written, std::size_t payload) {
    // The payload length must not exceed the written size, since the end of the header is found by
    // counting back from the end.
    return Bytes(written.begin(), written.end() - static_cast<std::ptrdiff_t>(payload));
}

TEST(Emit, HeadersTakeTheirShortestForm) {
    struct Case {
        std::size_t payload;
        Bytes head;
    };
    // Each size sits at a boundary of the binary length field: 255 still fits one byte (0xC4), 256
    // needs two big-endian bytes, 01 00 (0xC5), and 65536 needs four (0xC6).
    for (const Case& c :
         {Case{255, {0xC4, 0xFF}}, Case{256, {0xC5, 0x01, 0x00}}, Case{65536, {0xC6, 0x00, 0x01, 0x00, 0x00}}}) {
        const Bytes bytes(c.payload, 7);
        EXPECT_EQ(head_of(emitted(true, [&](Writer& w) { return w.bin(bytes); }), c.payload), c.head);
    }
    // A string of up to 31 bytes keeps its length in the marker, 0xA0 + 31 = 0xBF. At 32 the
    // length moves to its own byte after 0xD9.
    for (const Case& c : {Case{31, {0xBF}}, Case{32, {0xD9, 0x20}}}) {
        const std::string name(c.payload, 'n');
        EXPECT_EQ(head_of(emitted(true, [&](Writer& w) { return w.str(name); }), c.payload), c.head);
    }
    using Width = std::pair<std::uint64_t, std::size_t>;
    // 127 is its own one-byte encoding, 128 takes a marker and one byte, and 65536 takes a marker
    // and four bytes.
    for (const auto& [rows, width] : std::vector<Width>{{127, 1}, {128, 2}, {65536, 5}}) {
        EXPECT_EQ(emitted(true, [&](Writer& w) { return w.unsigned_integer(rows); }).size(), width) << rows;
        // The row count sits between the "rowCount" key and the "columns" key.
        const Bytes category = category_bytes(EncodedCategory{"_x", rows, {}});
        // The terms are the map header, "name", "_x", "rowCount", the row count, "columns" and the
        // empty array header, each short string costing one byte more than its text. For 127 rows
        // this gives 28 bytes.
        EXPECT_EQ(category.size(), 1 + 5 + 3 + 9 + width + 8 + 1) << rows;
    }
}

TEST(Emit, CounterCountsWhatAVectorReceivesForEveryForm) {
    const EncodedColumn masked{"charge", int32_data({0, -1, 0}), uint8_data(Bytes(300, 1))};
    for (bool named : {true, false}) {
        // The callable runs twice, first into a vector and then into the counter, so it must build
        // its own holder on each call. A holder captured from outside would already be spent on
        // the second run.
        const auto check = [&](auto write) {
            const Bytes bytes = emitted(named, write);
            ByteCounter counter(0);
            Writer writer(counter, named);
            ASSERT_TRUE(write(writer).has_value());
            EXPECT_EQ(counter.count(), bytes.size()) << (named ? "named" : "compact");
        };
        check([](Writer& w) {
            Consuming<EncodedCategory> holder(sample_category());
            return write_category(holder, w);
        });
        check([](Writer& w) {
            Consuming<EncodedCategory> holder(EncodedCategory{"_empty", 0, {}});
            return write_category(holder, w);
        });
        // The masked column is const and is copied into the holder, so it is still whole for the
        // second run and the other form. Its 300-byte mask needs a two-byte length.
        check([&](Writer& w) {
            Consuming<EncodedColumn> holder(masked);
            return write_column(holder, w);
        });
        check([&](Writer& w) {
            Consuming<EncodedColumn> holder(EncodedColumn{"id", int32_data({5}), std::nullopt});
            return write_column(holder, w);
        });
        check([](Writer& w) {
            Consuming<EncodedData> holder(uint8_data(Bytes(70000, 3)));
            return write_data(holder, w);
        });
        check([](Writer& w) { return write_category_head("_atom_site", 65536, 20, w); });
    }
}

TEST(Emit, HoldersAreWrittenOnce) {
    Bytes out;
    VectorWriter target(out);
    Writer writer(target, true);
    Consuming<EncodedCategory> holder(sample_category());
    ASSERT_TRUE(write_category(holder, writer).has_value());
    EXPECT_TRUE(holder.used());
    EXPECT_TRUE(holder.empty());
    // The unchanged size proves that the second call is refused before it emits even a header.
    const std::size_t written = out.size();
    auto again = write_category(holder, writer);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "encoded value was already serialized");
    EXPECT_EQ(out.size(), written);

    Consuming<std::vector<EncodedColumn>> columns(sample_category().columns);
    ASSERT_TRUE(write_columns(columns, writer).has_value());
    auto list_again = write_columns(columns, writer);
    ASSERT_FALSE(list_again.has_value());
    EXPECT_EQ(list_again.error().message(), "encoded sequence was already serialized");

    Consuming<EncodedData> data(uint8_data({1}));
    ASSERT_TRUE(write_data(data, writer).has_value());
    EXPECT_EQ(write_data(data, writer).error().message(), "encoded value was already serialized");
}

TEST(Emit, PiecesAreWrittenWholeAndARefusedWriteStops) {
    RecordingTarget full;
    Writer complete(full, true);
    Consuming<EncodedColumn> column(EncodedColumn{"id", uint8_data(Bytes(70000, 9)), std::nullopt});
    ASSERT_TRUE(write_column(column, complete).has_value());
    // The payload is one write of its own, after its header; a nil mask ends the column.
    EXPECT_EQ(full.writes.back(), std::string("\xC0"));
    // Counting from the end: the nil is last, two writes before it hold the "mask" key, then come
    // the payload and its header. Splitting or merging writes in the emitter shifts these indexes.
    EXPECT_EQ(full.writes[full.writes.size() - 4], std::string(70000, '\x09'));
    // 70000 is 0x00011170, written big-endian after 0xC6. The explicit length 5 is needed because
    // the text contains a zero byte, at which the string would otherwise end.
    EXPECT_EQ(full.writes[full.writes.size() - 5], std::string("\xC6\x00\x01\x11\x70", 5));

    RecordingTarget reference;
    Writer whole(reference, true);
    Consuming<EncodedCategory> first(sample_category());
    ASSERT_TRUE(write_category(first, whole).has_value());
    // Refuses the first, the second, an inner and the very last write. The last index is taken
    // from the reference run, so it follows changes in how the output is divided.
    for (std::size_t fail_at : {std::size_t{0}, std::size_t{1}, std::size_t{7}, reference.writes.size() - 1}) {
        RecordingTarget refusing(fail_at);
        Writer writer(refusing, true);
        Consuming<EncodedCategory> holder(sample_category());
        auto result = write_category(holder, writer);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), "invalid value write: error while writing multi-byte MessagePack value");
        // The bytes before the refusal stay, nothing is written after it.
        EXPECT_EQ(refusing.writes.size(), fail_at);
        const Bytes kept = refusing.bytes();
        const Bytes all = reference.bytes();
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.begin()));
        // The holder is spent even when the write fails, so a caller cannot retry with it.
        EXPECT_TRUE(holder.empty());
    }
}

TEST(Emit, FileSinkReceivesTheVectorsBytes) {
    const std::filesystem::path dir = std::filesystem::path(KORVALIN_TEST_OUTPUT_ROOT) / "bcif";
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / "emit_category.bcif";
    auto sink = core::OutputSink::create(path, 1000);
    ASSERT_TRUE(sink.has_value());
    Writer writer(*sink, true);
    Consuming<EncodedCategory> holder(sample_category());
    ASSERT_TRUE(write_category(holder, writer).has_value());
    // The file is read back after finish, so the comparison sees completed output.
    ASSERT_TRUE(sink->finish().has_value());
    // A finished sink refuses further bytes; the file keeps what it had.
    Consuming<EncodedCategory> late(sample_category());
    auto refused = write_category(late, writer);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "invalid value write: error while writing multi-byte MessagePack value");
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps the stream from translating bytes. The vector is filled from the iterator
    // pair, up to the end of the file.
    const Bytes stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(stored, category_bytes(sample_category()));
}

TEST(Emit, CounterRefusesToPassTheLargestCount) {
    const std::uint64_t top = ~std::uint64_t{0};
    // Starting two below the maximum makes the limit reachable: "ab" lands exactly on it and is
    // accepted, while one more byte would wrap the count to zero.
    ByteCounter counter(top - 2);
    EXPECT_TRUE(counter.write_all("ab").has_value());
    EXPECT_EQ(counter.count(), top);
    auto over = counter.write_all("c");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(), "serialized size exceeds usize");
    // A refused write leaves the count as it was, and the one-byte nil sent through a Writer meets
    // the same refusal.
    EXPECT_EQ(counter.count(), top);
    Writer writer(counter, false);
    EXPECT_FALSE(writer.nil().has_value());
}

TEST(Emit, WriterFindings) {
    // A finding carried as a writer error keeps only its one-line text.
    const core::Diagnostic capacity = core::Diagnostic(core::Code::error(4101)).with_context("row", "7");
    EXPECT_EQ(writer_error(capacity).message(), "error[KORVALIN-E4101]: atom count exceeds legacy format capacity");

    const core::Diagnostic memory = writer::memory_diagnostic(100000040, 100000000);
    EXPECT_EQ(memory.code, core::Code::error(7901));
    EXPECT_EQ(memory.message(), "BinaryCIF atom-column workspace exceeds the output policy");
    // The two amounts travel as decimal text in the context, in this order, and appear neither in
    // the message nor in to_string.
    EXPECT_EQ(memory.context, (std::vector<core::ContextItem>{{"required", "100000040"}, {"limit", "100000000"}}));
    EXPECT_EQ(memory.to_string(), "error[KORVALIN-E7901]: BinaryCIF atom-column workspace exceeds the output policy");

    const core::Diagnostic projection = writer::projection_diagnostic(cif::write::CifWriteError::row_count_overflow());
    EXPECT_EQ(projection.code, core::Code::error(4105));
    EXPECT_EQ(projection.message(),
              "structure cannot be projected to canonical BinaryCIF: canonical atom-site row count exceeds the "
              "platform range");
    EXPECT_EQ(projection.context,
              (std::vector<core::ContextItem>{{"reason", "canonical atom-site row count exceeds the platform range"}}));

    // A projection failure inside the file ends as E1401 carrying the inner
    // finding's one-line text and nothing else of it.
    const core::Diagnostic carried = writer::encoding_diagnostic(writer_error(projection));
    EXPECT_EQ(carried.code, core::Code::error(1401));
    EXPECT_EQ(carried.message(),
              "error[KORVALIN-E4105]: structure cannot be projected to canonical BinaryCIF: canonical atom-site row "
              "count exceeds the platform range");
    EXPECT_TRUE(carried.context.empty());
}

}  // namespace
}  // namespace korvalin::bcif::messagepack
