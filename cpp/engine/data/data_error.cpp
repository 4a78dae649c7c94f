/*
 * Builds the data store's error and turns it into text, a code and a diagnostic. The static
 * factories go through make() to fill in the kind and the strings belonging to it; message() and
 * code() then switch on that kind, and to_diagnostic() joins their results. What subject and
 * detail mean depends on the kind, so a new kind needs a case in both switches.
 */
#include "engine/data/data_error.hpp"

#include <utility>

#include "chem/tables/table_file.hpp"
#include "core/diagnostic/render.hpp"

namespace korvalin::engine::data {

namespace {

// Leaves `download` empty; download_failed() is the one factory that sets it afterwards.
DataError make(DataError::Kind kind, std::string subject, std::string detail) {
    DataError error;
    error.kind = kind;
    error.subject = std::move(subject);
    error.detail = std::move(detail);
    return error;
}

}  // namespace

DataError DataError::manifest(std::string_view path, std::string message) {
    return make(Kind::ManifestSyntax, std::string(path), std::move(message));
}

DataError DataError::unknown_entry(std::string_view path, std::string_view name) {
    return make(Kind::UnknownEntry, std::string(path), std::string(name));
}

// Keeps only the I/O error's text, not the error itself.
DataError DataError::read(std::string_view path, const core::IoError& error) {
    return make(Kind::Read, std::string(path), error.message());
}

// The download error is stored whole and detail stays empty; message() asks the stored error for
// its text.
DataError DataError::download_failed(std::string_view name, download::DownloadError error) {
    DataError out = make(Kind::Download, std::string(name), {});
    out.download = std::move(error);
    return out;
}

DataError DataError::content(std::string_view name, std::string message) {
    return make(Kind::Content, std::string(name), std::move(message));
}

DataError DataError::exists(std::string_view path) { return make(Kind::Exists, std::string(path), {}); }

DataError DataError::write(std::string_view path, const core::IoError& error) {
    return make(Kind::Write, std::string(path), error.message());
}

std::string DataError::message() const {
    switch (kind) {
        case Kind::ManifestSyntax: return "manifest " + chem::display_path(subject) + ": " + detail;
        case Kind::UnknownEntry:
            return "manifest " + chem::display_path(subject) + " has no entry named `" + detail + "`";
        case Kind::Read: return "cannot read " + chem::display_path(subject) + ": " + detail;
        case Kind::Download:
            // The fields are public, so a Download error can exist without its inner error; the
            // text then ends after "failed: ".
            return "download of `" + subject + "` failed: " + (download ? download->message() : std::string());
        case Kind::Content: return "entry `" + subject + "`: " + detail;
        case Kind::Exists: return chem::display_path(subject) + " already exists; replace it explicitly";
        case Kind::Write: return "cannot write " + chem::display_path(subject) + ": " + detail;
    }
    // Reached only if kind holds a value outside the enumeration.
    return {};
}

core::Code DataError::code() const noexcept {
    // Several kinds share a code: 7901 covers both Exists and Write, so callers that must tell
    // them apart need to look at kind.
    switch (kind) {
        case Kind::ManifestSyntax:
        case Kind::Content: return core::Code::error(2201);
        case Kind::UnknownEntry: return core::Code::error(7102);
        case Kind::Read:
        case Kind::Download: return core::Code::error(7101);
        case Kind::Exists:
        case Kind::Write: return core::Code::error(7901);
    }
    return core::Code::error(9001);
}

core::Diagnostic DataError::to_diagnostic() const {
    core::Diagnostic out = core::Diagnostic(code()).with_message(message());
    // A download is no file to check: its own remedy replaces the code's.
    if (kind == Kind::Download) {
        out.with_context(core::kRemedyLabel,
                         "check the entry's url and that this machine reaches it (network, proxy, TLS "
                         "certificates), that the server still serves the bytes the manifest's sha256 pins, and "
                         "the DownloadLimits (max_bytes, timeout_seconds, redirect_limit); the cache file was left "
                         "as it was");
    }
    return out;
}

}  // namespace korvalin::engine::data
