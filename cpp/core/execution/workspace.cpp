/*
 * Sets aside part of a storage's byte capacity, makes a fresh directory for it, and later measures
 * and deletes that directory. The reservation is taken before the directory is made and given back
 * only after it is removed. Nothing stops a writer from passing the limits: check_size() has to be
 * called to find an excess. A non-null storage_ marks the object that owns both directory and
 * reservation.
 */
#include "core/execution/workspace.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "core/execution/context.hpp"
#include "core/execution/temporary_storage.hpp"

namespace korvalin::core {

namespace {

constexpr int kNameAttempts = 65'536;
constexpr const char* kWorkspaceLimitText = "native workspace file capacity or regular-file requirement exceeded";

}  // namespace

std::expected<TemporaryWorkspace, SpillError> TemporaryWorkspace::create(std::shared_ptr<TemporaryStorage> storage,
                                                                         std::uint64_t capacity,
                                                                         std::uint64_t file_limit) {
    if (file_limit == 0) {
        return std::unexpected(SpillError::io(IoError::with_text("workspace file capacity must be positive")));
    }
    if (!storage) return std::unexpected(SpillError::of(SpillError::Kind::Disabled));
    if (capacity == 0) return std::unexpected(SpillError::capacity_exceeded(1, 0));
    if (auto r = reserve_temporary_bytes(*storage, capacity); !r) return std::unexpected(r.error());

    // From here on the reservation is held but no object owns it yet, so each error return below
    // goes through this to give the bytes back.
    auto fail = [&](IoError error) {
        release_temporary_bytes(*storage, capacity);
        return std::unexpected(SpillError::io(error));
    };
    std::error_code ec;
    std::filesystem::path base = storage->directory;
    // An absolute path keeps reset() and check_size() on the same directory if the process later
    // changes its working directory.
    if (base.is_relative()) {
        base = std::filesystem::current_path(ec) / base;
        if (ec) return fail(IoError::from_errno(ec.value()));
    }
    std::filesystem::create_directories(base, ec);
    if (ec) return fail(IoError::from_errno(ec.value()));
    // mkdir is exclusive: a name already taken (by another process or a crashed
    // run) is skipped and new random characters are drawn.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::filesystem::path directory = base / ("korvalin-tool-" + random_name_characters(6));
        if (::mkdir(directory.c_str(), 0777) == 0) {
            return TemporaryWorkspace(capacity, file_limit, std::move(storage), std::move(directory));
        }
        if (errno != EEXIST) return fail(IoError::last());
    }
    return fail(IoError::with_text("too many temporary files exist"));
}

// The moved-from shared_ptr is null, which makes the other object's reset() do nothing, so the
// directory is removed and its bytes released once.
TemporaryWorkspace::TemporaryWorkspace(TemporaryWorkspace&& other) noexcept
    : capacity_(std::exchange(other.capacity_, 0)),
      file_limit_(other.file_limit_),
      storage_(std::move(other.storage_)),
      directory_(std::move(other.directory_)) {}

TemporaryWorkspace& TemporaryWorkspace::operator=(TemporaryWorkspace&& other) noexcept {
    // Without this test, self-assignment would delete the object's own directory. Otherwise
    // whatever it already owns is removed before the fields are overwritten.
    if (this != &other) {
        reset();
        capacity_ = std::exchange(other.capacity_, 0);
        file_limit_ = other.file_limit_;
        storage_ = std::move(other.storage_);
        directory_ = std::move(other.directory_);
    }
    return *this;
}

TemporaryWorkspace::~TemporaryWorkspace() { reset(); }

void TemporaryWorkspace::reset() noexcept {
    if (!storage_) return;
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
    // The bytes may still occupy the disk when removal failed: keep them reserved.
    if (!ec || ec == std::errc::no_such_file_or_directory) release_temporary_bytes(*storage_, capacity_);
    storage_.reset();
}

std::expected<std::uint64_t, SpillError> TemporaryWorkspace::check_size() const {
    std::error_code ec;
    std::filesystem::directory_iterator it(directory_, ec);
    if (ec) return std::unexpected(SpillError::io(IoError::from_errno(ec.value())));
    std::uint64_t seen = 0;
    std::uint64_t total = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // Tested before counting, so a limit of 2 accepts two entries and fails on reaching the
        // third.
        if (seen == file_limit_) return std::unexpected(SpillError::io(IoError::with_text(kWorkspaceLimitText)));
        ++seen;
        struct stat st;
        // lstat looks at a symbolic link itself, so a link fails the regular-file test even when
        // its target would pass. A subdirectory fails too, so nothing nested goes uncounted.
        if (::lstat(it->path().c_str(), &st) != 0) return std::unexpected(SpillError::io(IoError::last()));
        if (!S_ISREG(st.st_mode)) return std::unexpected(SpillError::io(IoError::with_text(kWorkspaceLimitText)));
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // The sum sticks at the largest u64 instead of wrapping to a small number. With capacity
        // 100, sizes 60 and 50 give 110, and the error carries 110 and 100.
        total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                         : total + size;
        if (total > capacity_) return std::unexpected(SpillError::capacity_exceeded(total, capacity_));
    }
    // A failed increment turns the iterator into the end iterator and so leaves the loop; without
    // this test a partial total would be returned.
    if (ec) return std::unexpected(SpillError::io(IoError::from_errno(ec.value())));
    return total;
}

std::expected<TemporaryWorkspace, SpillError> temporary_workspace_with_file_limit(const ExecutionContext& context,
                                                                                  std::uint64_t capacity,
                                                                                  std::uint64_t file_limit) {
    return TemporaryWorkspace::create(context.temporary_storage(), capacity, file_limit);
}

}  // namespace korvalin::core
