#pragma once
// The one error of the reference-data store and its manifest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic/code.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/io_error.hpp"
#include "engine/download/download.hpp"

namespace korvalin::engine::data {

// Paths are kept as given and shown in their display form (invalid UTF-8
// replaced).
struct DataError {
    enum class Kind : std::uint8_t { ManifestSyntax, UnknownEntry, Read, Download, Content, Exists, Write };

    Kind kind = Kind::ManifestSyntax;
    // The manifest path (ManifestSyntax, UnknownEntry), the file path (Read,
    // Exists, Write) or the entry name (Download, Content).
    std::string subject;
    // The message (ManifestSyntax, Content), the entry name (UnknownEntry) or
    // the I/O error's text (Read, Write).
    std::string detail;
    // Download: why the download gave nothing.
    std::optional<download::DownloadError> download;

    // "manifest {}: {}"
    static DataError manifest(std::string_view path, std::string message);
    // "manifest {} has no entry named `{}`"
    static DataError unknown_entry(std::string_view path, std::string_view name);
    // "cannot read {}: {}"
    static DataError read(std::string_view path, const core::IoError& error);
    // "download of `{}` failed: {}"
    static DataError download_failed(std::string_view name, download::DownloadError error);
    // "entry `{}`: {}"
    static DataError content(std::string_view name, std::string message);
    // "{} already exists; replace it explicitly"
    static DataError exists(std::string_view path);
    // "cannot write {}: {}"
    static DataError write(std::string_view path, const core::IoError& error);

    std::string message() const;
    // E2201 (ManifestSyntax, Content), E7102 (UnknownEntry), E7101 (Read,
    // Download), E7901 (Exists, Write).
    core::Code code() const noexcept;
    // The code with its registered severity and `message()` as explicit text;
    // no context items, no position.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const DataError&, const DataError&) = default;
};

}  // namespace korvalin::engine::data
