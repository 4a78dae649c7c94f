#pragma once
// A private temporary directory for files an external program writes, bounded
// in the number of its files and their total size, drawn from a context's
// temporary storage.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "core/execution/spill.hpp"

namespace korvalin::core {

class TemporaryWorkspace {
public:
    /// Reserves `capacity` bytes of `storage` (null: `Disabled`) and creates a
    /// new directory "korvalin-tool-" + 6 random letters and digits inside the
    /// storage directory, created exclusively (a name taken by another process or
    /// a leftover is skipped).
    static std::expected<TemporaryWorkspace, SpillError> create(std::shared_ptr<TemporaryStorage> storage,
                                                                std::uint64_t capacity, std::uint64_t file_limit);

    TemporaryWorkspace(TemporaryWorkspace&& other) noexcept;
    TemporaryWorkspace& operator=(TemporaryWorkspace&& other) noexcept;
    TemporaryWorkspace(const TemporaryWorkspace&) = delete;
    TemporaryWorkspace& operator=(const TemporaryWorkspace&) = delete;
    /// Removes the directory with its contents; the capacity returns to the
    /// storage only when that succeeded (or the directory was already gone).
    ~TemporaryWorkspace();

    const std::filesystem::path& directory() const { return directory_; }
    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t file_limit() const { return file_limit_; }

    /// Total size of the workspace's files; fails when there are more than
    /// `file_limit` entries, an entry that is not a regular file, or more bytes
    /// than `capacity`.
    std::expected<std::uint64_t, SpillError> check_size() const;

private:
    TemporaryWorkspace(std::uint64_t capacity, std::uint64_t file_limit, std::shared_ptr<TemporaryStorage> storage,
                       std::filesystem::path directory)
        : capacity_(capacity),
          file_limit_(file_limit),
          storage_(std::move(storage)),
          directory_(std::move(directory)) {}
    void reset() noexcept;

    std::uint64_t capacity_ = 0;
    std::uint64_t file_limit_ = 0;
    std::shared_ptr<TemporaryStorage> storage_;
    std::filesystem::path directory_;
};

/// `TemporaryWorkspace::create` on the context's temporary storage.
std::expected<TemporaryWorkspace, SpillError> temporary_workspace_with_file_limit(const ExecutionContext& context,
                                                                                  std::uint64_t capacity,
                                                                                  std::uint64_t file_limit);

}  // namespace korvalin::core
