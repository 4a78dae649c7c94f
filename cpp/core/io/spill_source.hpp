#pragma once
// A finished spill file of fixed-width records read back as byte windows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/memory.hpp"
#include "core/execution/spill.hpp"
#include "core/io/file_handle.hpp"
#include "core/io/source.hpp"

namespace korvalin::core {

/// E1902 "spill source {operation} failed: {reason}".
Diagnostic spill_source_io_error(std::string_view operation, const IoError& error);

/// Logical byte p lives in record p / W at payload position p mod W; record k
/// starts at byte 8 + k × (W + 16). Each record read is verified (width and
/// checksum); the last record read is kept, so windows inside it cost no I/O.
/// Dropping the source deletes the spill file.
class SpillWindowedFile final : public SourceBytes {
public:
    /// Reserves record width + window capacity bytes from the context's budget,
    /// opens the artifact read-only and allocates both buffers. On failure the
    /// artifact is dropped (its file deleted).
    static std::expected<SpillWindowedFile, Diagnostic> open(SpillArtifact artifact, std::uint64_t record_width,
                                                             std::uint64_t logical_len, std::uint64_t window_capacity,
                                                             const ExecutionContext& context);

    std::expected<SourceWindow, Diagnostic> window(std::uint64_t offset, std::size_t length) override;

    std::uint64_t logical_len() const { return logical_len_; }
    std::uint64_t record_width() const { return record_width_; }
    std::optional<std::uint64_t> cached_record() const { return cached_record_; }
    const SpillArtifact& artifact() const { return artifact_; }

private:
    SpillWindowedFile(SpillArtifact artifact, std::vector<std::uint8_t> window, std::vector<std::uint8_t> record,
                      MemoryReservation reservation, std::uint64_t record_width, std::uint64_t logical_len,
                      std::size_t window_capacity, FileHandle file);
    std::expected<void, Diagnostic> load(std::uint64_t k);

    std::optional<std::uint64_t> cached_record_;
    SpillArtifact artifact_;
    std::vector<std::uint8_t> window_;
    std::vector<std::uint8_t> record_;
    MemoryReservation reservation_;
    std::uint64_t record_width_;
    std::uint64_t logical_len_;
    std::size_t window_capacity_;
    FileHandle file_;
};

}  // namespace korvalin::core
