/*
 * Turns a schema and its record batches into messages and writes them to a ByteSink. For each
 * message add_array collects the nodes and buffers in an IpcBody, record_batch_table describes
 * them in a FlatBuffer, and write_message sends the head, the pieces and the padding, returning
 * the Block that finish lists in the footer. The calls run open, write for each batch, then
 * finish. The footer's offsets are sink positions, so the sink must be empty at open, and
 * committing it is left to its owner.
 */
#include "interop/file/ipc_writer.hpp"

#include <cstring>
#include <deque>
#include <string_view>
#include <span>

#include "interop/file/flatbuffer.hpp"

namespace korvalin::interop::file {
namespace {

using arrow::ArrayData;
using arrow::DataType;
using arrow::TypeId;
using Offset = FlatBufferBuilder::Offset;

// These values are fixed by Arrow's FlatBuffers schema and cannot be renumbered; V5 is stored as 4
// because versions count from 0.
constexpr std::int16_t kMetadataV5 = 4;
enum Header : std::uint8_t { kSchema = 1, kDictionaryBatch = 2, kRecordBatch = 3 };
enum TypeTag : std::uint8_t { kInt = 2, kFloatingPoint = 3, kUtf8 = 5, kBool = 6, kFixedSizeList = 16, kUtf8View = 24 };

Offset empty_table(FlatBufferBuilder& fb) {
    fb.begin_table();
    return fb.end_table();
}

Offset int_type(FlatBufferBuilder& fb, std::int32_t bits, bool is_signed) {
    fb.begin_table();
    fb.add<std::int32_t>(0, bits);
    fb.add<std::uint8_t>(1, is_signed ? 1 : 0);
    return fb.end_table();
}

// The type table of a field's (value) type and its union tag.
std::pair<std::uint8_t, Offset> type_table(FlatBufferBuilder& fb, DataType type) {
    switch (type.id()) {
        case TypeId::UInt8: return {kInt, int_type(fb, 8, false)};
        case TypeId::UInt16: return {kInt, int_type(fb, 16, false)};
        case TypeId::UInt32: return {kInt, int_type(fb, 32, false)};
        case TypeId::UInt64: return {kInt, int_type(fb, 64, false)};
        case TypeId::Int8: return {kInt, int_type(fb, 8, true)};
        case TypeId::Int16: return {kInt, int_type(fb, 16, true)};
        case TypeId::Int32: return {kInt, int_type(fb, 32, true)};
        case TypeId::Int64: return {kInt, int_type(fb, 64, true)};
        case TypeId::Float32:
        case TypeId::Float64: {
            fb.begin_table();
            // The precision: 1 is single, 2 is double.
            fb.add<std::int16_t>(0, type.id() == TypeId::Float32 ? 1 : 2);
            return {kFloatingPoint, fb.end_table()};
        }
        // A dictionary field is declared with the type of its values; field_table describes its
        // keys in a separate encoding table.
        case TypeId::Utf8:
        case TypeId::Dictionary: return {kUtf8, empty_table(fb)};
        case TypeId::Boolean: return {kBool, empty_table(fb)};
        case TypeId::Utf8View: return {kUtf8View, empty_table(fb)};
        case TypeId::FixedSizeList3F32: {
            fb.begin_table();
            fb.add<std::int32_t>(0, 3);
            return {kFixedSizeList, fb.end_table()};
        }
    }
    return {kUtf8, empty_table(fb)};
}

Offset key_values(FlatBufferBuilder& fb, const arrow::Metadata& metadata) {
    std::vector<Offset> items;
    for (const auto& [key, value] : metadata) {
        // Both strings come before begin_table, since text pushed after it would land among the
        // table's own bytes.
        Offset k = fb.string(key);
        Offset v = fb.string(value);
        fb.begin_table();
        fb.add_offset(0, k);
        fb.add_offset(1, v);
        items.push_back(fb.end_table());
    }
    return fb.offsets(items);
}

// Builds the field from the inside out: child, name, type, metadata and dictionary encoding first,
// then the table that points to them. `next_dictionary` runs on through the whole schema, so
// dictionary fields get the ids 0, 1, 2 in field order, which is how IpcFileWriter::write numbers
// its dictionary batches.
Offset field_table(FlatBufferBuilder& fb, const arrow::Field& field, std::int64_t& next_dictionary) {
    std::vector<Offset> children;
    if (field.type == DataType::fixed_size_list_f32x3()) {
        children.push_back(field_table(fb, {"item", DataType::float32(), false, {}}, next_dictionary));
    }
    Offset name = fb.string(field.name);
    auto [tag, type] = type_table(fb, field.type);
    Offset child_vector = fb.offsets(children);
    // 0 can stand for an absent object, because an offset is the builder's size after a push and
    // so is never 0.
    Offset metadata = field.metadata.empty() ? 0 : key_values(fb, field.metadata);
    Offset dictionary = 0;
    if (field.type == DataType::dictionary()) {
        Offset index = int_type(fb, 32, true);
        fb.begin_table();
        fb.add<std::int64_t>(0, next_dictionary++);
        fb.add_offset(1, index);
        fb.add<std::uint8_t>(2, 0);
        dictionary = fb.end_table();
    }
    fb.begin_table();
    fb.add_offset(0, name);
    fb.add<std::uint8_t>(1, field.nullable ? 1 : 0);
    fb.add<std::uint8_t>(2, tag);
    fb.add_offset(3, type);
    if (dictionary != 0) fb.add_offset(4, dictionary);
    fb.add_offset(5, child_vector);
    if (metadata != 0) fb.add_offset(6, metadata);
    return fb.end_table();
}

Offset schema_table(FlatBufferBuilder& fb, const arrow::Schema& schema) {
    std::vector<Offset> fields;
    std::int64_t next_dictionary = 0;
    for (const arrow::Field& field : schema.fields) fields.push_back(field_table(fb, field, next_dictionary));
    Offset field_vector = fb.offsets(fields);
    Offset metadata = schema.metadata.empty() ? 0 : key_values(fb, schema.metadata);
    fb.begin_table();
    fb.add<std::int16_t>(0, 0);  // little-endian
    fb.add_offset(1, field_vector);
    if (metadata != 0) fb.add_offset(2, metadata);
    return fb.end_table();
}

// Wraps a header table in a Message and finishes the buffer. `body_length` must be the padded
// length that write_message will write, since readers use it to find the end of the body.
std::string message(FlatBufferBuilder& fb, std::uint8_t header_type, Offset header, std::int64_t body_length) {
    fb.begin_table();
    fb.add<std::int16_t>(0, kMetadataV5);
    fb.add<std::uint8_t>(1, header_type);
    fb.add_offset(2, header);
    fb.add<std::int64_t>(3, body_length);
    return fb.finish(fb.end_table());
}

std::size_t pad_to(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The continuation marker, the padded metadata length and the padded
// metadata: 8 + length is a multiple of 64.
std::string encapsulate(const std::string& metadata) {
    // 200 bytes of metadata give pad_to(208, 64) - 8 = 248: the head takes 256 bytes and the
    // stored length is 248, without the 8 bytes in front.
    std::size_t padded = pad_to(8 + metadata.size(), 64) - 8;
    std::string out(8 + padded, '\0');
    std::uint32_t marker = 0xFFFFFFFFu;
    auto length = static_cast<std::int32_t>(padded);
    std::memcpy(out.data(), &marker, 4);
    std::memcpy(out.data() + 4, &length, 4);
    std::memcpy(out.data() + 8, metadata.data(), metadata.size());
    return out;
}

// The nodes, buffers and body of a record batch or dictionary batch.
// Zero bytes for padding.
alignas(64) constexpr char kZeros[64] = {};

}  // namespace

// The body is written piece by piece: views of the arrays' own buffers (the
// batch keeps them alive while it is written) and the few buffers rebuilt
// here (bitmaps and offsets moved to start at 0), each at an 8-byte offset.
struct IpcBody {
    // A deque, because push_back leaves its elements in place; in a vector, growth would move
    // short strings and leave views in `pieces` dangling.
    std::deque<std::string> owned;
    std::vector<std::string_view> pieces;
    std::size_t size = 0;
    std::vector<std::int64_t> buffers;  // offset, length pairs
    std::vector<std::int64_t> nodes;    // length, null count pairs
    std::vector<std::int64_t> variadic_counts;

    void buffer(const void* data, std::size_t length) {
        // After 13 bytes of body three zeros follow, and the next buffer starts at 16. The
        // recorded length leaves the padding out. An empty buffer still gets its offset and
        // length, because readers match buffers to columns by position.
        if (std::size_t pad = pad_to(size, 8) - size; pad > 0) {
            pieces.emplace_back(kZeros, pad);
            size += pad;
        }
        buffers.push_back(static_cast<std::int64_t>(size));
        buffers.push_back(static_cast<std::int64_t>(length));
        if (length > 0) pieces.emplace_back(static_cast<const char*>(data), length);
        size += length;
    }
    void buffer(std::string data) {
        // The string is moved into `owned` first, so that the view taken from it lasts as long as
        // the body.
        owned.push_back(std::move(data));
        buffer(owned.back().data(), owned.back().size());
    }
};

namespace {

// Bits [offset, offset + length) of a bitmap, moved to start at bit 0.
std::string bits_from(const std::uint8_t* bits, std::int64_t offset, std::int64_t length) {
    // Offset 3 and length 10 give two bytes: source bit 3 becomes bit 0, and bits 10 to 15 stay
    // zero.
    std::string out(static_cast<std::size_t>((length + 7) / 8), '\0');
    if (offset % 8 == 0) {
        std::memcpy(out.data(), bits + offset / 8, out.size());
        // The copied last byte may hold bits of later rows: for length 10 the mask is (1 << 2) - 1
        // = 3, which keeps two bits.
        if (length % 8 != 0) out.back() = static_cast<char>(out.back() & ((1 << (length % 8)) - 1));
        return out;
    }
    for (std::int64_t i = 0; i < length; ++i) {
        if (arrow::bit_set(bits, offset + i)) out[static_cast<std::size_t>(i >> 3)] |= static_cast<char>(1 << (i & 7));
    }
    return out;
}

// Adds the node and buffers of one array (and of its items).
void add_array(IpcBody& body, const ArrayData& data) {
    // The order is fixed by the format: the node, the validity bitmap, the type's own buffers,
    // then the items. A message has no place for an array offset, so the buffers of a slice are
    // cut or rebuilt to begin at its first row.
    const std::int64_t n = data.length, offset = data.offset;
    const std::uint8_t* validity = arrow::buffer_bytes(data.buffers[0]);
    std::int64_t nulls = data.null_count;
    // A negative count means that the nulls were not counted yet, while the node needs the real
    // number.
    if (nulls < 0) {
        nulls = 0;
        if (validity != nullptr) {
            for (std::int64_t i = 0; i < n; ++i) nulls += arrow::bit_set(validity, offset + i) ? 0 : 1;
        }
    }
    body.nodes.push_back(n);
    body.nodes.push_back(nulls);
    // Without nulls the bitmap is left out, but its place is still taken by an empty buffer.
    if (nulls > 0 && validity != nullptr) body.buffer(bits_from(validity, offset, n));
    else body.buffer(nullptr, 0);
    const DataType type = data.type;
    switch (type.id()) {
        case TypeId::Boolean: body.buffer(bits_from(arrow::buffer_bytes(data.buffers[1]), offset, n)); break;
        case TypeId::FixedSizeList3F32: {
            // The items of the rows, as a Float32 array of three per row.
            ArrayData items = *data.children.at(0);
            // A slice of 4 rows at row 5 takes 12 items, starting 15 further on. `items` is a
            // copy, so the batch's own child keeps its offset and length.
            items.offset += 3 * offset;
            items.length = 3 * n;
            add_array(body, items);
            break;
        }
        case TypeId::Utf8: {
            const auto* offsets = reinterpret_cast<const std::int32_t*>(arrow::buffer_bytes(data.buffers[1])) + offset;
            std::vector<std::int32_t> rebased(static_cast<std::size_t>(n) + 1);
            // Offsets 10, 13, 20 become 0, 3, 10, and the text buffer below is cut to the 10 bytes
            // from byte 10. There is one more offset than rows, so an empty array still writes a
            // single 0.
            for (std::int64_t i = 0; i <= n; ++i) rebased[static_cast<std::size_t>(i)] = offsets[i] - offsets[0];
            body.buffer(std::string(reinterpret_cast<const char*>(rebased.data()), rebased.size() * 4));
            body.buffer(arrow::buffer_bytes(data.buffers[2]) + offsets[0],
                        static_cast<std::size_t>(offsets[n] - offsets[0]));
            break;
        }
        case TypeId::Utf8View: {
            // A view takes 16 bytes, and a long text is named in it by data buffer and position.
            // The views can be cut to the slice, but the data buffers must go out whole and in
            // their order.
            body.buffer(arrow::buffer_bytes(data.buffers[1]) + 16 * offset, static_cast<std::size_t>(16 * n));
            for (std::size_t i = 2; i < data.buffers.size(); ++i) {
                body.buffer(arrow::buffer_bytes(data.buffers[i]), data.buffers[i] ? data.buffers[i]->size() : 0);
            }
            // The number of data buffers differs from column to column, so a reader needs it to
            // know where the next column's buffers begin.
            body.variadic_counts.push_back(static_cast<std::int64_t>(data.buffers.size() - 2));
            break;
        }
        // Fixed-width values, and for dictionary columns the keys; their texts travel in the
        // dictionary batch.
        default: {
            const std::size_t width = type.byte_width();
            body.buffer(arrow::buffer_bytes(data.buffers[1]) + width * static_cast<std::size_t>(offset),
                        width * static_cast<std::size_t>(n));
        }
    }
}

// A RecordBatch table over the body's nodes and buffers.
Offset record_batch_table(FlatBufferBuilder& fb, std::int64_t length, const IpcBody& body) {
    // Nodes and buffers are both structs of two 64-bit integers, so the pairs are copied as they
    // stand and the struct count is half the number of integers.
    std::vector<std::uint8_t> nodes(body.nodes.size() * 8), buffers(body.buffers.size() * 8);
    std::memcpy(nodes.data(), body.nodes.data(), nodes.size());
    std::memcpy(buffers.data(), body.buffers.data(), buffers.size());
    Offset node_vector = fb.structs(nodes, body.nodes.size() / 2);
    Offset buffer_vector = fb.structs(buffers, body.buffers.size() / 2);
    Offset variadic = body.variadic_counts.empty() ? 0 : fb.scalars_i64(body.variadic_counts);
    fb.begin_table();
    fb.add<std::int64_t>(0, length);
    fb.add_offset(1, node_vector);
    fb.add_offset(2, buffer_vector);
    // Field 3, the body compression, is left out, which tells readers that the buffers are plain.
    if (variadic != 0) fb.add_offset(4, variadic);
    return fb.end_table();
}

arrow::ArrowError io_failure(const std::string& text) { return arrow::ArrowError::external("IO error: " + text); }

}  // namespace

// A schema message has no body, hence the length 0. The Parquet writer stores this same message in
// its footer.
std::string schema_message(const arrow::Schema& schema) {
    FlatBufferBuilder fb;
    Offset header = schema_table(fb, schema);
    return encapsulate(message(fb, kSchema, header, 0));
}

std::expected<IpcFileWriter, arrow::ArrowError> IpcFileWriter::open(ByteSink& sink, arrow::SchemaRef schema) {
    IpcFileWriter writer(sink, std::move(schema));
    std::string magic("ARROW1", 6);
    magic.resize(64, '\0');  // the first message starts at byte 64
    if (auto done = sink.write(magic); !done) return std::unexpected(io_failure(done.error()));
    // `schema` has been moved into the writer, so the message is made from the writer's copy.
    if (auto done = sink.write(schema_message(*writer.schema_)); !done) {
        return std::unexpected(io_failure(done.error()));
    }
    return writer;
}

std::expected<IpcFileWriter::Block, arrow::ArrowError> IpcFileWriter::write_message(const std::string& metadata,
                                                                                    const IpcBody& body) {
    // The position is taken before anything is sent, as the footer must point at the start of the
    // head.
    Block block{static_cast<std::int64_t>(sink_->position()), 0, 0};
    std::string head = encapsulate(metadata);
    block.metadata_length = static_cast<std::int32_t>(head.size());
    // This must equal the body length already inside `metadata`: for a body of 100 bytes both
    // sides compute 128.
    const std::size_t padded = pad_to(body.size, 64);
    block.body_length = static_cast<std::int64_t>(padded);
    if (auto done = sink_->write(head); !done) return std::unexpected(io_failure(done.error()));
    for (std::string_view piece : body.pieces) {
        if (auto done = sink_->write(piece); !done) return std::unexpected(io_failure(done.error()));
    }
    // The padding is at most 63 bytes, so kZeros is long enough.
    if (auto done = sink_->write(std::string_view(kZeros, padded - body.size)); !done) {
        return std::unexpected(io_failure(done.error()));
    }
    return block;
}

std::expected<void, arrow::ArrowError> IpcFileWriter::write(const arrow::RecordBatch& batch) {
    const auto& fields = schema_->fields;
    // Only the number of columns is compared. The caller must see to the types, because add_array
    // lays out the buffers by each array's own type and not by the schema.
    if (batch.columns().size() != fields.size()) {
        return std::unexpected(arrow::ArrowError::invalid_argument("record batch does not match the file schema"));
    }
    // This pass goes first so that a later batch with a changed dictionary is refused before any
    // of its bytes are written; `d` counts the dictionary columns met so far.
    std::size_t d = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!(fields[i].type == DataType::dictionary())) continue;
        const auto& values = batch.column(i).data().dictionary;
        if (!dictionaries_written_) {
            dictionaries_.push_back(values);
            continue;
        }
        // Pointers are compared, not texts: later batches must share the first batch's dictionary
        // object, and an equal copy is refused.
        if (dictionaries_.at(d++) != values) {
            return std::unexpected(arrow::ArrowError::invalid_argument(
                "Dictionary replacement detected when writing IPC file format. Arrow IPC files only support a "
                "single non-delta dictionary for a given field across all batches."));
        }
    }
    if (!dictionaries_written_) {
        // The position `k` is the dictionary's id. These batches come before the first record
        // batch, so a reader has the texts before it meets a key.
        for (std::size_t k = 0; k < dictionaries_.size(); ++k) {
            IpcBody body;
            add_array(body, *dictionaries_[k]);
            FlatBufferBuilder fb;
            Offset data = record_batch_table(fb, dictionaries_[k]->length, body);
            fb.begin_table();
            fb.add<std::int64_t>(0, static_cast<std::int64_t>(k));
            fb.add_offset(1, data);
            // Not a delta: the batch holds the whole dictionary.
            fb.add<std::uint8_t>(2, 0);
            Offset header = fb.end_table();
            auto body_length = static_cast<std::int64_t>(pad_to(body.size, 64));
            auto block = write_message(message(fb, kDictionaryBatch, header, body_length), body);
            if (!block) return std::unexpected(std::move(block.error()));
            dictionary_blocks_.push_back(*block);
        }
        dictionaries_written_ = true;
    }
    // The columns share one body, and their nodes and buffers follow one another in schema order.
    IpcBody body;
    for (const arrow::Array& column : batch.columns()) add_array(body, column.data());
    FlatBufferBuilder fb;
    Offset header = record_batch_table(fb, batch.num_rows(), body);
    auto body_length = static_cast<std::int64_t>(pad_to(body.size, 64));
    auto block = write_message(message(fb, kRecordBatch, header, body_length), body);
    if (!block) return std::unexpected(std::move(block.error()));
    batch_blocks_.push_back(*block);
    return {};
}

std::expected<void, arrow::ArrowError> IpcFileWriter::finish() {
    // The marker followed by a zero length is how a reader of the stream recognises the end.
    std::string end(8, '\0');
    std::uint32_t marker = 0xFFFFFFFFu;
    std::memcpy(end.data(), &marker, 4);
    if (auto done = sink_->write(end); !done) return std::unexpected(io_failure(done.error()));
    auto blocks = [](const std::vector<Block>& list) {
        // A block takes 24 bytes: offset at 0, metadata length at 8, four zero bytes, body length
        // at 16. Copying member by member keeps the gap zero, whatever the struct's own padding
        // holds.
        std::vector<std::uint8_t> bytes(list.size() * 24, 0);
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::memcpy(bytes.data() + 24 * i, &list[i].offset, 8);
            std::memcpy(bytes.data() + 24 * i + 8, &list[i].metadata_length, 4);
            std::memcpy(bytes.data() + 24 * i + 16, &list[i].body_length, 8);
        }
        return bytes;
    };
    FlatBufferBuilder fb;
    // The schema is repeated so that a reader can begin at the end of the file. schema_table
    // numbers the dictionaries from 0 again, so the ids agree with the batches already written.
    Offset schema = schema_table(fb, *schema_);
    Offset dictionaries = fb.structs(blocks(dictionary_blocks_), dictionary_blocks_.size());
    Offset batches = fb.structs(blocks(batch_blocks_), batch_blocks_.size());
    fb.begin_table();
    fb.add<std::int16_t>(0, kMetadataV5);
    fb.add_offset(1, schema);
    fb.add_offset(2, dictionaries);
    fb.add_offset(3, batches);
    std::string footer = fb.finish(fb.end_table());
    // The length counts the footer alone. A reader takes the last 10 bytes, 4 of length and 6 of
    // magic, and steps back from there.
    auto length = static_cast<std::int32_t>(footer.size());
    std::string tail(4, '\0');
    std::memcpy(tail.data(), &length, 4);
    tail += "ARROW1";
    if (auto done = sink_->write(footer); !done) return std::unexpected(io_failure(done.error()));
    if (auto done = sink_->write(tail); !done) return std::unexpected(io_failure(done.error()));
    return {};
}

}  // namespace korvalin::interop::file
