// Where the table-file writers put their bytes: a file written beside its
// destination and moved over it only when the whole file has been written,
// so that a failed write leaves the destination as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/io/replacement_file.hpp"

namespace korvalin::interop::file {

// The writers' byte destination; failures carry the system's error text.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
    // Bytes written so far.
    virtual std::uint64_t position() const noexcept = 0;
};

// A sink that keeps the bytes in memory (for tests and encoded messages).
class StringSink final : public ByteSink {
public:
    std::expected<void, std::string> write(std::string_view bytes) override {
        bytes_.append(bytes);
        return {};
    }
    std::uint64_t position() const noexcept override { return bytes_.size(); }
    const std::string& bytes() const noexcept { return bytes_; }

private:
    std::string bytes_;
};

// The destination's replacement, buffered (core::ReplacementFile: a private
// temporary file beside it, moved over it by `commit` with the replaced
// file's permissions; a device or FIFO written into). Dropping an
// uncommitted file removes it.
class ReplacingFile final : public ByteSink {
public:
    // Fails with the system's error text (a missing directory, no
    // permission, a path naming a directory).
    static std::expected<ReplacingFile, std::string> create(const std::filesystem::path& destination);

    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ReplacingFile(const ReplacingFile&) = delete;
    ~ReplacingFile() override;

    std::expected<void, std::string> write(std::string_view bytes) override;
    std::uint64_t position() const noexcept override { return position_; }
    // Flushes, closes and moves the file over the destination.
    std::expected<void, std::string> commit();

private:
    explicit ReplacingFile(core::ReplacementFile file) : file_(std::move(file)), open_(true) {}
    std::expected<void, std::string> flush();
    std::expected<void, std::string> write_through(std::string_view bytes);

    core::ReplacementFile file_;
    bool open_ = false;
    std::string buffer_;
    std::uint64_t position_ = 0;
};

}  // namespace korvalin::interop::file
