#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "core/io/io_error.hpp"

namespace korvalin::core {

/// A read-only, shared memory mapping of a whole file, or the empty value for a
/// file of length zero (nothing is mapped then). The mapping owns a duplicate of
/// the file's descriptor (close-on-exec); dropping it unmaps the pages and closes
/// that descriptor. Move-only; input buffers share one through reference counting.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    /// Maps the whole of the open file `fd`. Nothing guards against the file being
    /// truncated or rewritten while mapped (a fault on access), so callers map only
    /// files private to this process: the anonymous temporary copies made by the
    /// input layer, never a user's file.
    static std::expected<MappedFile, IoError> map_file_unchecked(int fd);
    /// Maps the whole of a regular file `fd` in place, privately and read-only,
    /// under a guard: should the file be cut while it is mapped, the pages past
    /// its new end read as zeros instead of stopping the process, and
    /// `change()` tells it. Fails where no guard can be set up (the caller then
    /// reads the file otherwise).
    static std::expected<MappedFile, IoError> map_file_guarded(int fd);

    /// What befell the file of a guarded mapping since it was mapped: nothing,
    /// or a text saying how it was cut, rewritten or could not be read (a page
    /// then read as zeros). Nothing for any other mapping.
    struct Change {
        bool truncated = false;
        std::string reason;
    };
    std::optional<Change> change() const;

    bool empty() const { return length_ == 0; }
    std::size_t size() const { return length_; }
    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(address_); }
    std::span<const std::uint8_t> bytes() const { return {data(), length_}; }
    /// The owned duplicate descriptor, -1 when empty.
    int descriptor() const { return fd_; }

private:
    void reset();

    int fd_ = -1;
    void* address_ = nullptr;
    std::size_t length_ = 0;
    // A guarded mapping: its slot in the guard and the file's modification
    // time when it was mapped.
    int guard_ = -1;
    std::int64_t modified_ns_ = 0;
};

}  // namespace korvalin::core
