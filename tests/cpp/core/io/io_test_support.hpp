/*
 * Builds byte inputs for tests, puts them on disk and changes the process environment, undoing the
 * last two when the helper object goes out of scope. Text overloads convert to a byte vector and
 * forward to the byte versions, so both forms share one write or compression path. Compressed
 * results are plain byte vectors that can be joined or written through the directory helper. A
 * directory that cannot be made and a compressor error both throw std::runtime_error.
 */
#pragma once
// Small helpers for the input tests: a private temporary directory, files
// written into it, and gzip/zstd fixtures made in memory.

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::core::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string text_of(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvalin-test-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so pattern must be writable and holds
        // the real name only after the call.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps a file system error from being thrown out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would own the same path, and the first destructor to run would delete the directory
    // under the other object.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::string write(const std::string& name, std::span<const std::uint8_t> bytes) const {
        const auto file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }
    std::string write(const std::string& name, std::string_view text) const { return write(name, bytes_of(text)); }

private:
    std::filesystem::path path_;
};

/// One gzip member holding `content` at the given compression level.
inline Bytes gzip_member(std::span<const std::uint8_t> content, int level = 6) {
    z_stream zs{};
    // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its
    // own wrapper.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
    Bytes out(deflateBound(&zs, static_cast<uLong>(content.size())) + 64);
    zs.next_in = const_cast<Bytef*>(content.data());
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // A single call has to finish the stream, which is why out is sized from deflateBound
    // beforehand; any result but Z_STREAM_END counts as failure.
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}
inline Bytes gzip_member(std::string_view text, int level = 6) { return gzip_member(bytes_of(text), level); }

/// One zstd frame holding `content`.
inline Bytes zstd_frame(std::span<const std::uint8_t> content, int level = 3) {
    Bytes out(ZSTD_compressBound(content.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), level);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
    return out;
}
inline Bytes zstd_frame(std::string_view text, int level = 3) { return zstd_frame(bytes_of(text), level); }

/// Sets (or, with nullptr, unsets) an environment variable for its lifetime,
/// then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        // The old value is copied because setenv and unsetenv may invalidate the pointer from
        // getenv. An empty old_ means the variable was unset, which differs from one set to an
        // empty string.
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value != nullptr) {
            ::setenv(name_.c_str(), value, 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace korvalin::core::testing
