// Loading a motif definition file: read it whole as UTF-8, then choose the
// reader by the file name's suffix.

#include <optional>
#include <string>

#include "core/io/file_handle.hpp"
#include "core/io/collect.hpp"
#include "core/io/input_sink.hpp"
#include "core/util/ascii.hpp"
#include "core/span/utf8.hpp"
#include "fx/config/document.hpp"
#include "fx/motif/model.hpp"

namespace korvalin::fx {

namespace {

// The file's bytes as text, at most kMaxMotifFileBytes of them (not charged
// to the call's budget: the text is released before the motif runs); the
// failure's reason as the system gives it, or the diagnostic of the limit it
// passed (naming the file) or of its cancellation.
struct ReadFault {
    std::string reason;
    std::optional<core::Diagnostic> bounds;
};

std::expected<std::string, ReadFault> read_whole(const std::filesystem::path& path,
                                                 const core::CancellationToken& cancellation) {
    core::InputBounds bounds;
    bounds.limits.max_decompressed_bytes = kMaxMotifFileBytes;
    bounds.cancellation = cancellation;
    auto file = core::FileHandle::open_read(path);
    if (!file) return std::unexpected(ReadFault{file.error().message(), std::nullopt});
    file->watch(cancellation);
    const auto status = file->status();
    core::InputSink sink(bounds, path.native(), core::OutputLimit::plain(bounds.limits.max_decompressed_bytes));
    std::expected<void, core::Diagnostic> read;
    if (status && status->regular && status->size > 0) {
        read = sink.expect(status->size);
    } else {
        sink.unknown_size();
    }
    core::FileReader reader(std::move(*file));
    if (read) read = core::drain(reader, sink);
    std::expected<core::SunkBytes, core::Diagnostic> bytes =
        read ? std::move(sink).finish() : std::unexpected(std::move(read.error()));
    if (!bytes) {
        core::Diagnostic& failure = bytes.error();
        if (failure.code == core::Code::error(7101)) {
            return std::unexpected(ReadFault{std::string(failure.context_value("reason").value_or("")), std::nullopt});
        }
        if (!failure.context_value("path")) failure.with_context("path", core::utf8_lossy(path.native()));
        return std::unexpected(ReadFault{{}, std::move(failure)});
    }
    const core::ByteBuffer& held = std::get<core::ByteBuffer>(bytes->bytes);
    std::string text(reinterpret_cast<const char*>(held.data()), held.size());
    if (!core::is_valid_utf8(text)) {
        return std::unexpected(ReadFault{"stream did not contain valid UTF-8", std::nullopt});
    }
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
    return load_motif_file(path, core::CancellationToken());
}

std::expected<Document, MotifFileError> load_motif_file(const std::filesystem::path& path,
                                                        const core::CancellationToken& cancellation) {
    // The file is read before its name is examined: a missing file is an I/O
    // failure whatever its suffix.
    auto text = read_whole(path, cancellation);
    if (!text) {
        MotifFileError error = load_error(MotifFileError::Kind::Io, std::move(text.error().reason));
        error.bounds = std::move(text.error().bounds);
        return std::unexpected(std::move(error));
    }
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
