// The Arrow IPC file format, written one record batch at a time: "ARROW1"
// and padding to byte 64, the schema message, one dictionary batch per
// dictionary field before the first record batch, the record batches, the
// end-of-stream marker, the footer, its length and "ARROW1". Messages use
// metadata version V5 and are padded to 64 bytes; bodies are not compressed.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "interop/arrow/array.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"
#include "interop/file/byte_sink.hpp"

namespace korvalin::interop::file {

// The schema as one encapsulated IPC message: the continuation marker, the
// metadata length, the Message flatbuffer and its padding.
std::string schema_message(const arrow::Schema& schema);

// The body of one message, as the writer assembles it.
struct IpcBody;

class IpcFileWriter {
public:
    // Writes the magic and the schema message. The sink must outlive the writer.
    static std::expected<IpcFileWriter, arrow::ArrowError> open(ByteSink& sink, arrow::SchemaRef schema);

    // Writes the batch (of the writer's schema); before the first one, the
    // dictionaries of its dictionary columns. A later batch whose
    // dictionary differs fails: a file holds one dictionary per field.
    std::expected<void, arrow::ArrowError> write(const arrow::RecordBatch& batch);
    // The end-of-stream marker, the footer and the closing magic.
    std::expected<void, arrow::ArrowError> finish();

private:
    struct Block {
        std::int64_t offset;
        std::int32_t metadata_length;
        std::int64_t body_length;
    };

    IpcFileWriter(ByteSink& sink, arrow::SchemaRef schema) : sink_(&sink), schema_(std::move(schema)) {}
    std::expected<Block, arrow::ArrowError> write_message(const std::string& metadata, const IpcBody& body);

    ByteSink* sink_;
    arrow::SchemaRef schema_;
    std::vector<std::shared_ptr<const arrow::ArrayData>> dictionaries_;
    std::vector<Block> dictionary_blocks_;
    std::vector<Block> batch_blocks_;
    bool dictionaries_written_ = false;
};

}  // namespace korvalin::interop::file
