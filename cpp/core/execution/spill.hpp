#pragma once
// Spill files: append-only files of checksummed records in a context's
// temporary storage, for data too large for the memory budget.
//
// Layout (integers u64 little-endian): the magic "PDBXSP01", then records back
// to back, each a 16-byte header (payload length n, FNV-1a 64 of the payload)
// followed by the n payload bytes. Records of equal width w make record k
// start at byte 8 + k × (w + 16).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/io/file_handle.hpp"
#include "core/io/io_error.hpp"

namespace korvalin::core {

class ExecutionContext;
struct TemporaryStorage;

inline constexpr std::string_view kSpillMagic = "PDBXSP01";
inline constexpr std::uint64_t kSpillHeaderBytes = 8;
inline constexpr std::uint64_t kSpillRecordHeaderBytes = 16;
inline constexpr std::size_t kSpillKeyMaxLength = 96;

struct SpillError {
    enum class Kind : std::uint8_t {
        Disabled = 0,
        InvalidKey = 1,
        CapacityExceeded = 2,
        RecordNotAddressable = 3,
        RecordTooLarge = 4,
        InvalidHeader = 5,
        CorruptRecord = 6,
        Io = 7,
    };

    Kind kind = Kind::Disabled;
    std::uint64_t requested = 0;  // CapacityExceeded
    std::uint64_t available = 0;  // CapacityExceeded
    std::uint64_t length = 0;     // RecordNotAddressable, RecordTooLarge
    std::size_t limit = 0;        // RecordTooLarge
    std::string io_text;          // Io: the error's own text

    static SpillError of(Kind kind) {
        SpillError e;
        e.kind = kind;
        return e;
    }
    static SpillError capacity_exceeded(std::uint64_t requested, std::uint64_t available);
    static SpillError io(const IoError& error);

    /// "temporary disk storage is disabled", "spill requested 8 bytes with 0
    /// bytes available", ... (the fixed display texts).
    std::string message() const;

    friend bool operator==(const SpillError&, const SpillError&) = default;
};

/// True for 1 to 96 characters of ASCII letters, digits, "_" and "-".
bool is_valid_spill_key(std::string_view key);

/// Reserves `bytes` of the storage's capacity (atomically, never past it).
std::expected<void, SpillError> reserve_temporary_bytes(TemporaryStorage& storage, std::uint64_t bytes);
/// Returns `bytes` to the storage's capacity.
void release_temporary_bytes(TemporaryStorage& storage, std::uint64_t bytes) noexcept;

/// Random ASCII letters and digits from a per-thread generator seeded from the
/// operating system, so that separate processes pick different names.
std::string random_name_characters(std::size_t count);

/// A finished spill file: no open handle; deleted (and its bytes returned to
/// the storage) when dropped.
class SpillArtifact {
public:
    SpillArtifact(SpillArtifact&& other) noexcept;
    SpillArtifact& operator=(SpillArtifact&& other) noexcept;
    SpillArtifact(const SpillArtifact&) = delete;
    SpillArtifact& operator=(const SpillArtifact&) = delete;
    ~SpillArtifact();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t len() const { return len_; }
    std::uint64_t records() const { return records_; }
    const std::shared_ptr<TemporaryStorage>& storage() const { return storage_; }

private:
    friend class SpillFile;
    SpillArtifact(std::filesystem::path path, std::shared_ptr<TemporaryStorage> storage, std::uint64_t len,
                  std::uint64_t records)
        : path_(std::move(path)), storage_(std::move(storage)), len_(len), records_(records) {}
    void reset() noexcept;

    std::filesystem::path path_;
    std::shared_ptr<TemporaryStorage> storage_;
    std::uint64_t len_ = 0;
    std::uint64_t records_ = 0;
};

/// A spill file open for appending. Every byte is reserved against the
/// storage's capacity before it is written; dropping an unfinished file
/// deletes it and returns its bytes.
class SpillFile {
public:
    /// Creates a spill file in `storage` (null: `Disabled`). The file name is the
    /// key, then the process id and random characters (so that concurrent
    /// processes and leftovers of a crashed run never collide), then
    /// ".korvalin-spill"; it is created exclusively.
    static std::expected<SpillFile, SpillError> create(std::shared_ptr<TemporaryStorage> storage, std::string_view key);

    SpillFile(SpillFile&&) noexcept = default;
    SpillFile& operator=(SpillFile&&) noexcept = default;
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    /// An unfinished file is deleted by its artifact part.
    ~SpillFile() = default;

    /// Appends one record. A failed write leaves no partial record behind.
    std::expected<void, SpillError> append(std::span<const std::uint8_t> payload);
    /// Flushes to stable storage and closes; the reservation passes to the artifact.
    std::expected<SpillArtifact, SpillError> finish() &&;

    const std::filesystem::path& path() const { return artifact_.path(); }
    std::uint64_t len() const { return artifact_.len(); }
    std::uint64_t records() const { return artifact_.records(); }

private:
    SpillFile(SpillArtifact artifact, FileHandle file) : artifact_(std::move(artifact)), file_(std::move(file)) {}

    // Declared first so that the file is closed before the artifact deletes it.
    SpillArtifact artifact_;
    FileHandle file_;
};

/// `SpillFile::create` on the context's temporary storage.
std::expected<SpillFile, SpillError> create_spill_file(const ExecutionContext& context, std::string_view key);

/// The FNV-1a 64-bit hash of a spill record payload.
std::uint64_t spill_record_hash(std::span<const std::uint8_t> payload) noexcept;

}  // namespace korvalin::core
