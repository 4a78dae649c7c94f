// Export to the Arrow C data and C stream interfaces (dictionary fields and
// arrays carry their values under `dictionary`). Every exported struct
// owns what it points to (or shares of it) and frees it in its release
// callback; the consumer calls release once, or moves the struct and marks
// the source released.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

#include "interop/arrow/array.hpp"
#include "interop/arrow/c_abi.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"

namespace korvalin::interop::arrow {

// The schema as a struct ("+s") with one child per field.
void export_schema(const Schema& schema, ArrowSchema* out);
void export_field(const Field& field, ArrowSchema* out);

// The array, sharing its buffers (no values are copied).
void export_array(const Array& array, ArrowArray* out);
// The batch as a struct array with one child per column.
void export_record_batch(const RecordBatch& batch, ArrowArray* out);

// A pull-based source of record batches of one schema.
class RecordBatchReader {
public:
    virtual ~RecordBatchReader() = default;
    // A share of the batches' schema.
    virtual SchemaRef schema() const = 0;
    // The next batch, nothing at the end of the stream, or an error.
    virtual std::expected<std::optional<RecordBatch>, ArrowError> next() = 0;
};

// Hands the reader to a C stream: get_schema exports the reader's schema,
// get_next the next batch (a released array at the end; on an error the
// errno of the error, its text kept for get_last_error), release drops the
// reader. The callbacks never throw.
ArrowArrayStream export_stream(std::unique_ptr<RecordBatchReader> reader);

// Streams made by export_stream and not yet released (for leak checks).
std::size_t live_stream_count() noexcept;

}  // namespace korvalin::interop::arrow
