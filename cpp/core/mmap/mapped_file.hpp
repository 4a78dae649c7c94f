#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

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
};

}  // namespace korvalin::core
