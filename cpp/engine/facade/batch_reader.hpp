#pragma once
// Streaming the atom rows of one large structure file in bounded batches
// instead of building a whole Structure. `open_structure_batches` checks the
// budget, opens the file (gzip and zstd input are decompressed once into a
// spill file), settles the format and builds the batch source of PDB, mmCIF
// or BinaryCIF; every other format is refused rather than read whole. Everything
// runs on the calling thread; a reader is used by one thread at a time.
//
// Memory is bounded before any row is read: every read-ahead buffer is a
// window of W = min(available budget / 4, 4 MiB) bytes, reserved against the
// context's budget (one for PDB, two for mmCIF) and given back when the
// reader is dropped.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/execution/context.hpp"
#include "core/io/format.hpp"
#include "core/io/read_options.hpp"
#include "core/io/source.hpp"
#include "core/io/structure_batch_pool.hpp"

namespace korvalin::engine::facade {

// The PDB batch source: whole lines cut from windows of the file, parsed
// into rows. The model serial and the stop state carry from window to
// window; a failed batch leaves the reading position where it was.
class PdbBatchSource final : public core::BatchSource {
public:
    PdbBatchSource(std::unique_ptr<core::SourceBytes> source, std::size_t window, core::ReadOptions options,
                   core::StructureBatchPool pool = {});

    // Sizing: no room for a zero bound; rows = min(max_rows, (max_bytes -
    // 65536) / 128, 2^32 - 1), and a demand below one row (65664 bytes) is an
    // error naming it. A window ending inside a line is cut after its last
    // line feed; a line longer than the window fails with "record requires
    // {window + 1} bytes but budget permits {window}". Windows without atom
    // records are skipped; the end of the text ends the input.
    core::BatchOutcome next_batch(std::uint64_t max_rows, std::uint64_t max_bytes,
                                  const core::ExecutionContext& context) override;

private:
    std::unique_ptr<core::SourceBytes> source_;
    std::size_t window_;
    core::ReadOptions options_;
    core::StructureBatchPool pool_;
    std::uint64_t offset_ = 0;
    std::int32_t model_serial_ = 1;
    std::uint8_t stop_ = 0;
    std::uint64_t first_row_ = 0;
    std::uint64_t batch_index_ = 0;
    bool exhausted_ = false;
    // The whole lines of the last window read (borrowed from the source's
    // buffer, valid until the next window is asked for), where it started
    // and whether it reached the end of the file.
    std::string_view held_;
    std::uint64_t held_offset_ = 0;
    bool held_last_ = false;
};

// An opened structure file, drained batch by batch.
class StructureBatchReader {
public:
    StructureBatchReader(core::Format format, std::size_t window, std::unique_ptr<core::BatchSource> source,
                         std::optional<core::MemoryReservation> held = std::nullopt);

    // A batch of at most `max_rows` rows within `max_bytes`, no room, the end
    // of the input, or a failure. The bounds apply to this call only. A
    // cancelled context fails with E1904 "execution cancelled" before reading.
    core::BatchOutcome next_batch(std::uint64_t max_rows, std::uint64_t max_bytes,
                                  const core::ExecutionContext& context);

    core::Format format() const noexcept { return format_; }
    // W, the byte length of every read-ahead window.
    std::size_t window() const noexcept { return window_; }

private:
    core::Format format_;
    std::size_t window_;
    std::unique_ptr<core::BatchSource> source_;
    std::optional<core::MemoryReservation> held_;  // the mmCIF token buffer
};

// Opens `path` for batches. Failures, in the order checked:
//   available budget below 16384   "record requires 16384 bytes but budget
//                                  permits {available}" (E7001)
//   open or prefix read failed     E7101 "structural source I/O failed"
//                                  ("operation", "reason")
//   a stream (pipe, FIFO, device)  spooled as a compressed file is, so
//                                  without temporary storage E1902 "a
//                                  structure read from a stream requires
//                                  bounded spill: temporary disk storage is
//                                  disabled" before anything is read; its
//                                  wait for bytes ends with E1904 once
//                                  `wait` (else the context's token) is set
//   the window's reservation, the spill file, the second open, the length
//                                  as the windowed openers report them
//   the format                     as `detect_format` reports it
//   no batch reader for the format E1001 "format has no bounded structural
//                                  batch reader" ("format", the word)
//   the mmCIF token buffer         the memory-budget error (E7001)
// Whatever was reserved before a failure is given back.
std::expected<StructureBatchReader, core::StructureBatchError> open_structure_batches(
    const std::string& path, const core::ReadOptions& options, const core::ExecutionContext& context,
    const core::CancellationToken* wait = nullptr);

}  // namespace korvalin::engine::facade
