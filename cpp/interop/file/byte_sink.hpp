// Where the table-file writers put their bytes: a file written beside its
// destination and moved over it only when the whole file has been written,
// so that a failed write leaves the destination as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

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

// A new file in the destination's directory (mode 0666 less the umask),
// buffered; `commit` renames it over the destination. Dropping an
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
    ReplacingFile(int fd, std::filesystem::path temporary, std::filesystem::path destination)
        : fd_(fd), temporary_(std::move(temporary)), destination_(std::move(destination)) {}
    std::expected<void, std::string> flush();
    std::expected<void, std::string> write_through(std::string_view bytes);
    void discard() noexcept;

    int fd_ = -1;
    std::filesystem::path temporary_;
    std::filesystem::path destination_;
    std::string buffer_;
    std::uint64_t position_ = 0;
};

}  // namespace korvalin::interop::file
