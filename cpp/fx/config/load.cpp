// Loading a motif definition file: read it whole as UTF-8, then choose the
// reader by the file name's suffix.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/io/io_error.hpp"
#include "core/util/ascii.hpp"
#include "core/span/utf8.hpp"
#include "fx/config/document.hpp"
#include "fx/motif/model.hpp"

namespace korvalin::fx {

namespace {

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(core::IoError::last().message());
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const std::string message = core::IoError::last().message();
            ::close(fd);
            return std::unexpected(message);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (!core::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

enum class Format { Toml, Json };

// The format named by the path's last component: the text after its last
// full stop, unless that stop is the name's first character.
std::optional<Format> format_of(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (core::ascii_iequals(extension, "toml")) return Format::Toml;
    if (core::ascii_iequals(extension, "json")) return Format::Json;
    return std::nullopt;
}

MotifFileError load_error(MotifFileError::Kind kind, std::string text = {}) {
    MotifFileError error;
    error.kind = kind;
    error.text = std::move(text);
    return error;
}

}  // namespace

std::expected<Document, MotifFileError> load_motif_file(const std::filesystem::path& path) {
    // The file is read before its name is examined: a missing file is an I/O
    // failure whatever its suffix.
    auto text = read_whole(path);
    if (!text) return std::unexpected(load_error(MotifFileError::Kind::Io, std::move(text.error())));
    const std::optional<Format> format = format_of(path);
    if (!format) return std::unexpected(load_error(MotifFileError::Kind::UnsupportedSuffix));
    if (*format == Format::Toml) {
        auto document = read_toml_document(*text);
        if (!document) return std::unexpected(load_error(MotifFileError::Kind::Toml, std::move(document.error())));
        return std::move(*document);
    }
    auto document = read_json_document(*text);
    if (!document) return std::unexpected(load_error(MotifFileError::Kind::Json, std::move(document.error())));
    return std::move(*document);
}

}  // namespace korvalin::fx
