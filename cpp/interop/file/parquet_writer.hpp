// Apache Parquet, written one record batch at a time: "PAR1", row groups of
// at most 1,048,576 rows (batches accumulate in the open row group), data
// pages of at most 20,000 rows, PLAIN values, RLE/bit-packed levels, no
// compression; the footer holds the standard Arrow-to-Parquet schema (root
// "arrow_schema"), column statistics cut to 64 bytes and one key-value
// entry, "ARROW:schema" (the Arrow schema as a Base64 IPC message).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "interop/arrow/array.hpp"
#include "interop/arrow/schema.hpp"
#include "interop/file/byte_sink.hpp"

namespace korvalin::interop::file {

struct ParquetLeaf;

class ParquetFileWriter {
public:
    static constexpr std::int64_t kRowGroupRows = 1'048'576;
    static constexpr std::int64_t kPageRows = 20'000;

    // Writes the magic. Fails for a field type Parquet export does not carry.
    static std::expected<ParquetFileWriter, std::string> open(ByteSink& sink, arrow::SchemaRef schema);

    ParquetFileWriter(ParquetFileWriter&&) noexcept;
    ~ParquetFileWriter();

    std::expected<void, std::string> write(const arrow::RecordBatch& batch);
    // The last row group and the footer.
    std::expected<void, std::string> finish();

private:
    ParquetFileWriter(ByteSink& sink, arrow::SchemaRef schema);
    std::expected<void, std::string> flush_row_group();

    ByteSink* sink_;
    arrow::SchemaRef schema_;
    std::vector<std::unique_ptr<ParquetLeaf>> leaves_;
    std::string field_elements_;  // the encoded schema elements below the root
    std::size_t schema_elements_ = 0;
    std::int64_t group_rows_ = 0;
    std::int64_t total_rows_ = 0;
    std::vector<std::string> row_groups_;  // encoded RowGroup structs
};

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace korvalin::interop::file
