/*
 * Writes a structure's atom table to an Arrow IPC or a Parquet file. Both public functions hand
 * one shared template three callbacks, to open, write and finish their format, and these turn the
 * writer's own errors into TableFileError. The template streams the table batch by batch into a
 * replacing file and commits it last, so a failure on the way returns before the target path is
 * replaced.
 */
#include "interop/file/atom_files.hpp"

#include "interop/columnar/atoms.hpp"
#include "interop/file/byte_sink.hpp"
#include "interop/file/ipc_writer.hpp"
#include "interop/file/parquet_writer.hpp"

namespace korvalin::interop::file {
namespace {

using columnar::TableFileError;

// The atom table's batches, rebuilt over the file schema, handed to `write`
// one at a time; then `finish`, then the file is moved into place.
template <class Open, class Write, class Finish>
std::expected<void, TableFileError> write_atoms(const core::Structure& structure, const std::filesystem::path& path,
                                                FileMetadata metadata, Open open, Write write, Finish finish) {
    columnar::AtomTable table(structure);
    arrow::SchemaRef schema = columnar::schema_with_metadata(table, std::move(metadata));
    // Declared before the writer, which is opened on it, so the file is destroyed after the
    // writer.
    auto file = ReplacingFile::create(path);
    if (!file) return std::unexpected(TableFileError::io(std::move(file.error())));
    // The schema is passed on as a copy of the reference, because the loop below needs it again
    // for each batch.
    auto writer = open(*file, schema);
    if (!writer) return std::unexpected(std::move(writer.error()));
    for (std::size_t k = 0; k < table.batch_count(); ++k) {
        auto batch = table.batch(k);
        if (!batch) return std::unexpected(TableFileError::arrow(batch.error()));
        // The table's batches do not carry the caller's metadata in their schema; rebuilding them
        // over the file schema gives the writer batches that match the one it was opened with. The
        // columns are reused as they are.
        auto rebuilt = arrow::RecordBatch::make(schema, batch->columns());
        if (!rebuilt) return std::unexpected(TableFileError::arrow(rebuilt.error()));
        if (auto done = write(*writer, *rebuilt); !done) return std::unexpected(std::move(done.error()));
    }
    // Must come before commit, as both formats end in a footer that readers need. A table with no
    // batches skips the loop but is still finished and committed.
    if (auto done = finish(*writer); !done) return std::unexpected(std::move(done.error()));
    if (auto done = file->commit(); !done) return std::unexpected(TableFileError::io(std::move(done.error())));
    return {};
}

}  // namespace

std::expected<void, TableFileError> write_atoms_ipc(const core::Structure& structure, const std::filesystem::path& path,
                                                    FileMetadata metadata) {
    using Result = std::expected<void, TableFileError>;
    // Returns a bare std::unexpected, which converts to the result type of the open callback as
    // well as to that of the other two.
    auto arrow_error = [](const arrow::ArrowError& e) { return std::unexpected(TableFileError::arrow(e)); };
    return write_atoms(
        structure, path, std::move(metadata),
        [&](ByteSink& sink, arrow::SchemaRef schema) -> std::expected<IpcFileWriter, TableFileError> {
            auto writer = IpcFileWriter::open(sink, std::move(schema));
            if (!writer) return arrow_error(writer.error());
            // The writer is moved out of one expected type into another, since the error types
            // differ.
            return std::move(*writer);
        },
        [&](IpcFileWriter& writer, const arrow::RecordBatch& batch) -> Result {
            if (auto done = writer.write(batch); !done) return arrow_error(done.error());
            return {};
        },
        [&](IpcFileWriter& writer) -> Result {
            if (auto done = writer.finish(); !done) return arrow_error(done.error());
            return {};
        });
}

std::expected<void, TableFileError> write_atoms_parquet(const core::Structure& structure,
                                                        const std::filesystem::path& path, FileMetadata metadata) {
    using Result = std::expected<void, TableFileError>;
    // The Parquet writer reports its errors as plain text, so they are wrapped by a different
    // constructor function than the Arrow errors above.
    auto parquet_error = [](std::string text) { return std::unexpected(TableFileError::parquet(std::move(text))); };
    return write_atoms(
        structure, path, std::move(metadata),
        [&](ByteSink& sink, arrow::SchemaRef schema) -> std::expected<ParquetFileWriter, TableFileError> {
            auto writer = ParquetFileWriter::open(sink, std::move(schema));
            if (!writer) return parquet_error(std::move(writer.error()));
            return std::move(*writer);
        },
        [&](ParquetFileWriter& writer, const arrow::RecordBatch& batch) -> Result {
            if (auto done = writer.write(batch); !done) return parquet_error(std::move(done.error()));
            return {};
        },
        [&](ParquetFileWriter& writer) -> Result {
            if (auto done = writer.finish(); !done) return parquet_error(std::move(done.error()));
            return {};
        });
}

}  // namespace korvalin::interop::file
