/*
 * Loads a manifest and checks all of it before handing out a Manifest. load() checks the suffix,
 * reads the file, tests for UTF-8 and passes the text to parse(), which picks the JSON or TOML
 * decoder and then checks the decoded entries in order. The first fault ends the work, so no
 * partly valid manifest is returned. Lookups by name afterwards search the entries kept in memory.
 */
#include "engine/data/manifest.hpp"

#include <set>
#include <utility>

#include "chem/tables/table_file.hpp"
#include "core/util/ascii.hpp"
#include "core/span/utf8.hpp"
#include "engine/data/manifest_syntax.hpp"

namespace korvalin::engine::data {

namespace {

enum class Syntax : std::uint8_t { Json, Toml };

constexpr std::string_view kBadSuffix = "files must use a .json or .toml suffix";

// The syntax named by the suffix of the path's file name (the text after its
// last full stop; a name that begins with its only full stop has none).
std::optional<Syntax> syntax_of(std::string_view path) {
    const std::string name = chem::file_name(path);
    const std::size_t dot = name.rfind('.');
    // "tables.v2.JSON" gives Json, while ".json" has no suffix. "tables." gets past this test with
    // an empty suffix and ends as nullopt below.
    if (name.empty() || dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string_view suffix = std::string_view(name).substr(dot + 1);
    if (core::ascii_iequals(suffix, "json")) return Syntax::Json;
    if (core::ascii_iequals(suffix, "toml")) return Syntax::Toml;
    return std::nullopt;
}

// Not blank once Unicode white space is trimmed, and no line feed as written.
bool is_one_line(std::string_view value) noexcept {
    // The line feed is sought in the untrimmed value, so "2018\n" is refused although trimming
    // would leave one line.
    return !core::trim_unicode_whitespace(value).empty() && value.find('\n') == std::string_view::npos;
}

// Accepts both letter cases, and the entry keeps the digest as written, so a comparison must allow
// for either.
bool is_hex_digest(std::string_view value) noexcept {
    if (value.size() != 64) return false;
    for (char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace

std::expected<std::string, core::IoError> read_text(const std::string& path) {
    auto text = chem::read_whole_file(path);
    // A failed read skips this test and is returned unchanged. Unlike load(), this function
    // reports bad UTF-8 as an I/O error.
    if (text && !core::is_valid_utf8(*text)) {
        return std::unexpected(core::IoError::with_text("stream did not contain valid UTF-8"));
    }
    return text;
}

bool is_file_word(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool is_confined_path(std::string_view path) noexcept {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        // Compares whole components: "a/..b" passes, while "a/../b" fails even though it would
        // stay inside the folder. Without a slash, substr takes the rest of the path, so the last
        // component is tested too.
        if (path.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

// The order of the checks decides which fault is reported. The returned views point at constant
// text, so they outlive the entry. The converter's name is not checked here.
std::optional<std::string_view> entry_fault(const Entry& entry) {
    if (!is_file_word(entry.name)) return kBadName;
    if (!is_file_word(entry.extension)) return kBadExtension;
    for (const std::string& path : entry.append) {
        if (!is_confined_path(path)) return kBadAppend;
    }
    if (!is_one_line(entry.version)) return "`version` must be one non-empty line";
    if (!is_one_line(entry.licence)) return "`licence` must be one non-empty line";
    if (entry.source && !is_one_line(*entry.source)) return "`source` must be one non-empty line";
    if (!entry.url.starts_with("https://")) return "`url` must start with https://";
    if (!is_hex_digest(entry.sha256)) return "`sha256` must be 64 hexadecimal digits";
    return std::nullopt;
}

std::expected<Manifest, DataError> Manifest::load(std::string_view path) {
    // Tested before the read, so a wrong suffix opens no file. parse() tests it again because it
    // can be called on its own.
    if (!syntax_of(path)) return std::unexpected(DataError::manifest(path, std::string(kBadSuffix)));
    // A file that cannot be read is an I/O failure naming it (E7101); bytes
    // that are not UTF-8 are a fault of the document.
    auto text = chem::read_whole_file(std::string(path));
    if (!text) return std::unexpected(DataError::read(path, text.error()));
    if (!core::is_valid_utf8(*text)) {
        return std::unexpected(DataError::manifest(path, "stream did not contain valid UTF-8"));
    }
    return parse(path, *text);
}

std::expected<Manifest, DataError> Manifest::parse(std::string_view path, std::string_view text) {
    const std::optional<Syntax> syntax = syntax_of(path);
    if (!syntax) return std::unexpected(DataError::manifest(path, std::string(kBadSuffix)));
    auto entries = *syntax == Syntax::Json ? syntax::decode_json(text) : syntax::decode_toml(text);
    if (!entries) return std::unexpected(DataError::manifest(path, std::move(entries.error())));

    // Holds views into the entries' own strings, so the vector must not change while names are
    // still being inserted.
    std::set<std::string_view> names;
    for (const Entry& entry : *entries) {
        if (const auto fault = entry_fault(entry)) {
            // Only the text of the entry error is used, wrapped in a manifest error: "manifest
            // m.toml: entry `stereo`: `sha256` must be 64 hexadecimal digits".
            return std::unexpected(DataError::manifest(path, entry_failure(entry.name, std::string(*fault)).message()));
        }
        if (!names.insert(entry.name).second) {
            return std::unexpected(DataError::manifest(path, "entry `" + entry.name + "` is declared twice"));
        }
    }
    return Manifest(std::string(path), std::move(*entries));
}

// The pointer leads into entries_, so it must not be used once this Manifest is destroyed or
// assigned to. Names are unique after parse(), but the public constructor does not check this; the
// first match then wins.
std::expected<const Entry*, DataError> Manifest::entry(std::string_view name) const {
    for (const Entry& entry : entries_)
        if (entry.name == name) return &entry;
    return std::unexpected(DataError::unknown_entry(path_, name));
}

DataError entry_failure(std::string_view name, std::string message) {
    return DataError::content(name, std::move(message));
}

DataError read_back_failure(std::string_view name, const chem::TableTextError& error) {
    return entry_failure(name, error.display());
}

}  // namespace korvalin::engine::data
