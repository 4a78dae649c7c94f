#pragma once

// Buffered destination files for every structure writer. A sink compresses on
// the fly when the destination's extension is "gz" or "zst" (any case), and
// reports every failure as an E7901 diagnostic naming the path.
//
// Bytes reach the destination through a `ReplacementFile`: a regular file
// (or one that does not exist yet) is written to a private temporary file in
// the destination's directory, which replaces it only when `finish`
// succeeds, keeping the replaced file's permission bits; a symbolic link is
// written at its target and stays; a character device or a FIFO is written
// into directly, so bytes already sent there stay sent when a later step
// fails. A failed, abandoned or poisoned sink removes its temporary file, so
// a failed write never destroys the regular file it would replace. A
// process killed while it writes leaves its temporary file behind; the next
// write to the same destination removes it once its writer no longer exists
// (see replacement_file.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/cancellation.hpp"
#include "core/io/compression.hpp"
#include "core/io/io_error.hpp"

namespace korvalin::core {

// The compression chosen by the extension of the path's last component.
Compression compression_for(const std::filesystem::path& path);

// The path as display text (invalid UTF-8 replaced by U+FFFD).
std::string path_display(const std::filesystem::path& path);

// Refuses a memory limit of 0.
std::expected<void, Diagnostic> validate_options(const std::filesystem::path& path, std::uint64_t memory_limit);

// E7901 with the context items "path" and "reason"; for a cancelled write
// (IoError::cancelled), E1904 "execution cancelled" with the path.
Diagnostic output_error(const std::filesystem::path& path, const IoError& error);
Diagnostic output_error_name(std::string_view path, const IoError& error);

// Writing to a finished sink fails with this text.
inline constexpr std::string_view kStreamFinished = "output stream is finished";

// The standard byte-writer interface shared by sinks and in-memory outputs.
class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    virtual std::expected<void, IoError> write_all(std::string_view bytes) = 0;
    virtual std::expected<void, IoError> flush() = 0;
};

class OutputSink final : public ByteWriter {
public:
    // Opens a sink for `path`; the buffered writer holds at most
    // min(memory_limit, 65536) plain bytes.
    static std::expected<OutputSink, Diagnostic> create(const std::filesystem::path& path, std::uint64_t memory_limit);

    OutputSink(OutputSink&&) noexcept;
    OutputSink& operator=(OutputSink&&) noexcept;
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;
    // Dropping an unfinished sink discards its temporary file; the destination
    // is left as it was.
    ~OutputSink() override;

    // Writes as many bytes as it takes (always all of them on success).
    std::expected<std::size_t, IoError> write(std::string_view bytes);
    std::expected<void, IoError> write_all(std::string_view bytes) override;
    std::expected<void, IoError> flush() override;

    // Closes the encoder, flushes, and moves the finished file over the
    // destination. Afterwards the sink is finished whatever the outcome.
    std::expected<void, Diagnostic> finish();

    // Every write to the destination, and `finish` right before it replaces
    // the destination, looks at `token`: once it is set, the sink fails with
    // IoError::cancelled() (E1904 "execution cancelled" from `finish`), its
    // temporary file is removed and the destination keeps its file.
    void watch(CancellationToken token);

    // The destination path as display text, as used in every diagnostic.
    const std::string& path_text() const noexcept;
    // The first write or flush error, which every later write repeats; none
    // while all writes have succeeded. A writer whose output failed reports
    // this through output_error rather than its own wording of the failure.
    const std::optional<IoError>& failure() const noexcept;
    Compression compression() const noexcept;
    bool is_finished() const noexcept;
    // Capacity of the plain-byte buffer.
    std::size_t buffer_capacity() const noexcept;

private:
    struct State;
    explicit OutputSink(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace korvalin::core
