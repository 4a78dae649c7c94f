#pragma once
// Where the bytes of one input go while it is read, copied or decoded. Every
// reader's input takes this one road, so every reader gets the same bounds:
// the read's limits, and from the call's context its memory budget, the
// temporary storage it grants and its cancellation token.
//
// The bytes are held in memory and charged to the budget; where the context
// grants temporary storage, an input that grows past `spill_from` bytes (or
// past what the budget has left) moves into an unnamed file in that storage
// instead, its bytes charged to the storage's capacity. No temporary file is
// ever made anywhere else. An input that passes what the budget allows, with
// no storage to move to, stops at once with E7001 naming it and the budget;
// one that passes the storage's capacity with E1902; the token is looked at
// for every chunk.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/cancellation.hpp"
#include "core/execution/memory.hpp"
#include "core/execution/temporary_storage.hpp"
#include "core/io/byte_buffer.hpp"
#include "core/io/byte_reader.hpp"
#include "core/io/collect.hpp"
#include "core/io/file_handle.hpp"
#include "core/io/limits.hpp"
#include "core/mmap/mapped_file.hpp"

namespace korvalin::core {

class ExecutionContext;

/// What one input may take while it is read, copied or decoded.
struct InputBounds {
    Limits limits;
    /// The budget the bytes held in memory are charged to; null: not charged.
    std::shared_ptr<MemoryState> memory;
    /// Where a large input may move; null: nowhere (it stays in memory).
    std::shared_ptr<TemporaryStorage> storage;
    std::optional<CancellationToken> cancellation;
    /// The budget is the automatic one: an input whose size is not known
    /// beforehand (a pipe, a FIFO, a device) may then take at most half of
    /// the memory the system had available when it began.
    bool automatic_budget = false;
    /// Past how many bytes an input moves into granted storage.
    std::uint64_t spill_from = kSmallInputBytes;

    /// The context's budget, storage and token.
    static InputBounds of(const ExecutionContext& context, const Limits& limits = {});
    /// A budget of its own (`budget` bytes, or the automatic budget when
    /// none is given), no storage, and `cancellation`.
    static InputBounds with_budget(const Limits& limits, std::optional<std::uint64_t> budget = std::nullopt,
                                   std::optional<CancellationToken> cancellation = std::nullopt);

    bool is_cancelled() const noexcept { return cancellation && cancellation->is_cancelled(); }
};

/// E1904 "execution cancelled", naming the input when a path is given.
Diagnostic input_cancelled(std::optional<std::string_view> path = std::nullopt);

/// What the bytes of an input hold of the budget and of the storage while
/// they live; given back when the last holder drops it.
class InputCharge {
public:
    InputCharge() = default;
    InputCharge(const InputCharge&) = delete;
    InputCharge& operator=(const InputCharge&) = delete;
    ~InputCharge();

private:
    friend class InputSink;
    MemoryReservation memory_;
    std::shared_ptr<TemporaryStorage> storage_;
    std::uint64_t stored_ = 0;
};

/// The bytes an input sink gathered: in memory, in a mapped file of the
/// granted storage, or (for a caller that asked for a descriptor) an open
/// file at its start, a memory file or a file of the storage.
struct SunkBytes {
    std::variant<ByteBuffer, MappedFile, FileHandle> bytes;
    std::shared_ptr<const InputCharge> charge;
};

class InputSink {
public:
    /// What the caller takes in the end: bytes in memory or a mapping (Bytes),
    /// or an open file it reads through its descriptor (Descriptor).
    enum class Form : std::uint8_t { Bytes, Descriptor };

    /// A sink for the input named `path`, under `limit` (bytes past its bound
    /// fail as the limit says). I/O failures are E7101 with `failure`.
    InputSink(const InputBounds& bounds, std::string_view path, const OutputLimit& limit,
              std::string_view failure = "input could not be read", Form form = Form::Bytes);
    InputSink(InputSink&&) noexcept;
    InputSink& operator=(InputSink&&) = delete;
    InputSink(const InputSink&) = delete;
    InputSink& operator=(const InputSink&) = delete;
    ~InputSink();

    /// The input's size is known: room for all of it is taken now (memory,
    /// or the storage when it is granted and the size reaches `spill_from`),
    /// so an input the budget cannot hold fails before anything is read.
    std::expected<void, Diagnostic> expect(std::uint64_t total);
    /// The input's size is not known beforehand: with the automatic budget
    /// it may take at most half of the memory available now.
    void unknown_size();

    /// Space for up to `want` more bytes (never more than one byte past the
    /// limit's bound); empty only when `want` is 0.
    std::expected<std::span<std::uint8_t>, Diagnostic> room(std::size_t want);
    /// The first `n` bytes of the last `room` were filled.
    std::expected<void, Diagnostic> commit(std::size_t n);
    /// `room` and `commit` for bytes held elsewhere.
    std::expected<void, Diagnostic> append(std::span<const std::uint8_t> bytes);

    std::uint64_t size() const noexcept { return total_; }
    const OutputLimit& limit() const noexcept { return limit_; }
    const InputBounds& bounds() const noexcept { return bounds_; }
    /// The bytes of memory the sink may take in all (its budget's share).
    std::uint64_t memory_room() const noexcept { return memory_allowed(); }
    const std::string& path() const noexcept { return path_; }

    /// The bytes, after the limit's last check.
    std::expected<SunkBytes, Diagnostic> finish() &&;

    /// E7101 with the sink's failure message for `error` (E1904 for a
    /// cancelled wait).
    Diagnostic failure_of(const IoError& error) const;

private:
    enum class Mode : std::uint8_t { Buffer, MemoryFile, Stored };

    // The bytes of memory the budget and the unknown-size share allow in all.
    std::uint64_t memory_allowed() const noexcept;
    // Charges memory up to `bytes` in all; false when that does not fit.
    bool charge_memory(std::uint64_t bytes);
    std::expected<void, Diagnostic> over_budget() const;
    // `expect` for bytes held in memory (or moved into storage when the
    // budget cannot hold them).
    std::expected<void, Diagnostic> place_in_memory(std::uint64_t total);
    // Moves what is held so far into a file of the granted storage, with
    // room reserved there for `expected` bytes in all.
    std::expected<void, Diagnostic> to_storage(std::uint64_t expected = 0);
    // Storage reserved for `bytes` in all.
    std::expected<void, Diagnostic> store_up_to(std::uint64_t bytes);
    std::expected<void, Diagnostic> write_out(std::span<const std::uint8_t> bytes);

    InputBounds bounds_;
    std::string path_;
    OutputLimit limit_;
    std::string failure_;
    Form form_;
    Mode mode_ = Mode::Buffer;
    std::uint64_t total_ = 0;
    std::optional<std::uint64_t> share_;  // the unknown-size share of memory
    ByteBuffer buffer_;
    ByteBuffer scratch_;  // the room of MemoryFile and Stored
    bool in_scratch_ = false;
    FileHandle file_;
    std::shared_ptr<InputCharge> charge_;
};

/// Every byte of `reader` into `sink`, asking for `chunk` bytes a read; read
/// failures are the sink's (`failure_of`). With `whole_at`, the size a
/// regular file's status gave, a read that comes short once the sink holds
/// that many bytes ends the file without one more read to see its end.
std::expected<void, Diagnostic> drain(ByteReader& reader, InputSink& sink, std::size_t chunk = kCopyChunkBytes,
                                      std::optional<std::uint64_t> whole_at = std::nullopt);

}  // namespace korvalin::core
