/*
 * Writes checksummed records to temporary files while keeping disk use within the capacity of a
 * shared TemporaryStorage. Space is reserved before the bytes are written and given back if the
 * write fails. SpillFile creates the file and appends records, and finish() syncs and closes it
 * and hands over the SpillArtifact. The artifact owns the file on disk and its reserved bytes:
 * when it is destroyed, the file is removed and the bytes are released.
 */
#include "core/execution/spill.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <random>
#include <system_error>
#include <thread>

#include "core/execution/context.hpp"
#include "core/execution/temporary_storage.hpp"
#include "core/util/fnv.hpp"

namespace korvalin::core {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr int kNameAttempts = 64;

IoError io_error_of(const std::error_code& ec) { return IoError::from_errno(ec.value()); }

// Puts the lowest byte first whatever the host's byte order, so 0x0102 is stored as 02 01 followed
// by six zero bytes.
std::array<std::uint8_t, 8> le64(std::uint64_t v) {
    std::array<std::uint8_t, 8> out;
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

/// Full flush of the file's data to the device.
int full_sync(int fd) {
    // Where F_FULLFSYNC exists it is tried first, with fsync as the fallback when it is refused.
    // An interrupted sync starts over; any other error returns -1 with errno set.
    for (;;) {
#ifdef F_FULLFSYNC
        if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
        if (::fsync(fd) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

SpillError SpillError::capacity_exceeded(std::uint64_t requested, std::uint64_t available) {
    SpillError e = of(Kind::CapacityExceeded);
    e.requested = requested;
    e.available = available;
    return e;
}

SpillError SpillError::io(const IoError& error) {
    SpillError e = of(Kind::Io);
    e.io_text = error.message();
    return e;
}

std::string SpillError::message() const {
    switch (kind) {
        case Kind::Disabled: return "temporary disk storage is disabled";
        case Kind::InvalidKey: return "spill key must be one portable file name";
        case Kind::CapacityExceeded:
            return "spill requested " + std::to_string(requested) + " bytes with " + std::to_string(available) +
                   " bytes available";
        case Kind::RecordNotAddressable:
            return "spill record of " + std::to_string(length) + " bytes is not addressable";
        case Kind::RecordTooLarge:
            return "spill record has " + std::to_string(length) + " bytes but limit is " + std::to_string(limit);
        case Kind::InvalidHeader: return "spill file header is invalid";
        case Kind::CorruptRecord: return "spill record is truncated or corrupt";
        case Kind::Io: return io_text;
    }
    return io_text;
}

// Dots and slashes are refused, so a key cannot name another directory, and the dots that
// SpillFile::create adds clearly end the key part of the file name.
bool is_valid_spill_key(std::string_view key) {
    if (key.empty() || key.size() > kSpillKeyMaxLength) return false;
    for (char c : key) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::expected<void, SpillError> reserve_temporary_bytes(TemporaryStorage& storage, std::uint64_t bytes) {
    std::uint64_t current = storage.reserved.load();
    for (;;) {
        // Testing `bytes` against the capacity first keeps the subtraction from wrapping. With a
        // capacity of 1000 and 900 reserved, a request for 200 fails because 900 is above 800, and
        // 100 is reported as available.
        if (bytes > storage.capacity || current > storage.capacity - bytes) {
            const std::uint64_t available = storage.capacity > current ? storage.capacity - current : 0;
            return std::unexpected(SpillError::capacity_exceeded(bytes, available));
        }
        // A failed exchange reloads `current`, so the capacity test runs again on the new value.
        if (storage.reserved.compare_exchange_weak(current, current + bytes)) return {};
    }
}

// Callers must pass exactly what they reserved, as the counter would wrap below zero.
void release_temporary_bytes(TemporaryStorage& storage, std::uint64_t bytes) noexcept {
    storage.reserved.fetch_sub(bytes);
}

std::string random_name_characters(std::size_t count) {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Each thread has its own generator, so no lock is needed. The process and thread ids are
    // mixed into the seed along with the device's values.
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(),
                           device(),
                           device(),
                           device(),
                           static_cast<unsigned>(::getpid()),
                           static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
        return std::mt19937_64(seed);
    }();
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(kAlphabet[pick(generator)]);
    return out;
}

// Covers the payload alone; the length stored beside it in the record header is not part of the
// hash.
std::uint64_t spill_record_hash(std::span<const std::uint8_t> payload) noexcept {
    Fnv1a64 hash;
    for (std::uint8_t b : payload) hash.update_byte(b);
    return hash.value();
}

// ---------------------------------------------------------------------------

SpillArtifact::SpillArtifact(SpillArtifact&& other) noexcept
    : path_(std::move(other.path_)),
      storage_(std::move(other.storage_)),
      len_(std::exchange(other.len_, 0)),
      records_(std::exchange(other.records_, 0)) {}

SpillArtifact& SpillArtifact::operator=(SpillArtifact&& other) noexcept {
    if (this != &other) {
        // Removes the file held so far and releases its bytes before taking over the other one.
        reset();
        path_ = std::move(other.path_);
        storage_ = std::move(other.storage_);
        len_ = std::exchange(other.len_, 0);
        records_ = std::exchange(other.records_, 0);
    }
    return *this;
}

SpillArtifact::~SpillArtifact() { reset(); }

void SpillArtifact::reset() noexcept {
    // A non-null storage pointer marks ownership. Moving from an artifact clears it, so a
    // moved-from one deletes nothing and a second reset() does no harm.
    if (!storage_) return;
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a noexcept function needs
    // here.
    std::filesystem::remove(path_, ignored);
    release_temporary_bytes(*storage_, len_);
    storage_.reset();
    len_ = 0;
}

// ---------------------------------------------------------------------------

std::expected<SpillFile, SpillError> SpillFile::create(std::shared_ptr<TemporaryStorage> storage,
                                                       std::string_view key) {
    if (!storage) return std::unexpected(SpillError::of(SpillError::Kind::Disabled));
    if (!is_valid_spill_key(key)) return std::unexpected(SpillError::of(SpillError::Kind::InvalidKey));
    std::error_code ec;
    std::filesystem::create_directories(storage->directory, ec);
    if (ec) return std::unexpected(SpillError::io(io_error_of(ec)));
    // The header is paid for before the file exists, so each failure below has to give these bytes
    // back itself; no artifact exists yet to do it.
    if (auto r = reserve_temporary_bytes(*storage, kSpillHeaderBytes); !r) return std::unexpected(r.error());

    // The key alone would collide between processes (every process counts its
    // keys from 0) and with files left by a crashed run, so the name adds the
    // process id and random characters, and creation is exclusive.
    const std::string stem = std::string(key) + "." + std::to_string(::getpid()) + ".";
    std::filesystem::path path;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        path = storage->directory / (stem + random_name_characters(8) + ".korvalin-spill");
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        // Only a name that is already taken is worth another random suffix. Other errors, such as
        // a missing permission, end the loop at once.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const IoError error = IoError::last();
        release_temporary_bytes(*storage, kSpillHeaderBytes);
        return std::unexpected(SpillError::io(error));
    }
    FileHandle file(fd);
    const auto* magic = reinterpret_cast<const std::uint8_t*>(kSpillMagic.data());
    if (auto w = file.write_all({magic, kSpillMagic.size()}); !w) {
        // The handle is closed first, then the partly written file is removed and its reservation
        // released.
        file.close();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        release_temporary_bytes(*storage, kSpillHeaderBytes);
        return std::unexpected(SpillError::io(w.error()));
    }
    storage->written.fetch_add(kSpillHeaderBytes);
    // From here the artifact takes over cleanup. Its length starts at the header size, matching
    // the bytes already reserved.
    return SpillFile(SpillArtifact(std::move(path), std::move(storage), kSpillHeaderBytes, 0), std::move(file));
}

std::expected<void, SpillError> SpillFile::append(std::span<const std::uint8_t> payload) {
    TemporaryStorage* storage = artifact_.storage_.get();
    if (storage == nullptr || !file_.valid()) return std::unexpected(SpillError::of(SpillError::Kind::InvalidHeader));
    const std::uint64_t n = payload.size();
    // Saturates instead of wrapping to a small total. The reservation then refuses it, since the
    // file's own header already takes up part of any capacity.
    const std::uint64_t total = n > kU64Max - kSpillRecordHeaderBytes ? kU64Max : n + kSpillRecordHeaderBytes;
    if (auto r = reserve_temporary_bytes(*storage, total); !r) return std::unexpected(r.error());

    std::array<std::uint8_t, kSpillRecordHeaderBytes> header;
    const auto length = le64(n);
    const auto hash = le64(spill_record_hash(payload));
    // The record header holds the payload length in its first 8 bytes and the hash from byte 8 on,
    // both lowest byte first.
    std::copy(length.begin(), length.end(), header.begin());
    std::copy(hash.begin(), hash.end(), header.begin() + 8);

    auto written = file_.write_all(header);
    if (written) written = file_.write_all(payload);
    if (!written) {
        // Leave no partial record behind: cut back to the last whole record.
        (void)::ftruncate(file_.fd(), static_cast<off_t>(artifact_.len_));
        (void)file_.seek_end();
        release_temporary_bytes(*storage, total);
        return std::unexpected(SpillError::io(written.error()));
    }
    // The length grows only after both writes succeed. It serves as the cut-back point for a
    // failed append and as the amount reset() releases, so it must equal the bytes reserved for
    // this file.
    artifact_.len_ += total;
    artifact_.records_ += 1;
    // A running total of bytes written: reset() lowers `reserved` but not this.
    storage->written.fetch_add(total);
    return {};
}

// Callable only on an rvalue, since it uses up the file. The returned artifact still owns the
// path, so the data lasts only as long as that artifact.
std::expected<SpillArtifact, SpillError> SpillFile::finish() && {
    if (!artifact_.storage_ || !file_.valid()) {
        return std::unexpected(SpillError::of(SpillError::Kind::InvalidHeader));
    }
    if (full_sync(file_.fd()) != 0) {
        // Taken before close() and reset(), whose system calls could overwrite errno. The reset
        // deletes the file, so a failed sync leaves no artifact behind.
        const IoError error = IoError::last();
        file_.close();
        artifact_.reset();
        return std::unexpected(SpillError::io(error));
    }
    file_.close();
    return std::move(artifact_);
}

// A context without temporary storage passes a null pointer, which comes back as the Disabled
// error.
std::expected<SpillFile, SpillError> create_spill_file(const ExecutionContext& context, std::string_view key) {
    return SpillFile::create(context.temporary_storage(), key);
}

}  // namespace korvalin::core
