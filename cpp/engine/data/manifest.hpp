#pragma once
// The reference-data manifest: which tables the store may keep, where each is
// downloaded from, the SHA-256 its bytes must have and how a download becomes
// a stored table. A TOML or JSON file chosen by its suffix:
//
//   [[entry]]
//   name = "stereo"                  # letters, digits, "-", "_", "."
//   version = "2018"                 # one non-empty line
//   url = "https://example.org/stereo_chemical_props.txt"
//   licence = "Apache-2.0"           # one non-empty line
//   sha256 = "..."                   # 64 hexadecimal digits
//   extension = "bonds"              # the stored file is stereo.bonds
//   source = "..."                   # optional, one non-empty line
//   converter = "stereo_chemical_props"  # optional: tsv, stereo_chemical_props
//   append = ["local-rows.txt"]      # optional, relative to the manifest
//
// Loading touches neither the network nor the data directory.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chem/tables/table_text.hpp"
#include "engine/data/data_error.hpp"

namespace korvalin::engine::data {

// One declared table; every value as written (no trimming, no case folding).
struct Entry {
    std::string name;
    std::string version;
    std::string url;
    std::string licence;
    std::string sha256;
    std::string extension;
    std::optional<std::string> source;
    std::optional<std::string> converter;
    std::vector<std::string> append;

    friend bool operator==(const Entry&, const Entry&) = default;
};

class Manifest {
public:
    // Reads and validates the manifest at `path` (suffix json or toml in any
    // letter case). Every failure is one ManifestSyntax error: the suffix, the
    // read, the reader's syntax or shape message, or the first failing check of
    // the first bad entry ("entry `{name}`: ...", "entry `{name}` is declared
    // twice").
    static std::expected<Manifest, DataError> load(std::string_view path);

    // `load` over a text already read: `path` chooses the syntax and names the
    // manifest in messages.
    static std::expected<Manifest, DataError> parse(std::string_view path, std::string_view text);

    // A manifest over entries already checked by the caller.
    Manifest(std::string path, std::vector<Entry> entries) : path_(std::move(path)), entries_(std::move(entries)) {}

    // The first entry whose name equals `name` byte for byte; else the
    // UnknownEntry error.
    std::expected<const Entry*, DataError> entry(std::string_view name) const;

    // The path as it was given to `load` (not made absolute).
    const std::string& path() const noexcept { return path_; }
    const std::vector<Entry>& entries() const noexcept { return entries_; }

private:
    std::string path_;
    std::vector<Entry> entries_;
};

// The whole file as UTF-8 text; other bytes fail with "stream did not contain
// valid UTF-8".
std::expected<std::string, core::IoError> read_text(const std::string& path);

// The check texts of one entry's fields.
inline constexpr std::string_view kBadName = "`name` must be letters, digits, `-`, `_` or `.`";
inline constexpr std::string_view kBadExtension = "`extension` must be letters, digits, `-`, `_` or `.`";
inline constexpr std::string_view kBadAppend = "`append` paths must be relative and stay in the manifest's folder";

// True when `path` names a file inside the folder it is relative to: not
// empty, not absolute, no NUL byte and no ".." component. Symbolic links are
// the reader's to judge (read_appended).
bool is_confined_path(std::string_view path) noexcept;

// True when `text` is not empty and holds only ASCII letters, digits, "-",
// "_" and "." (what a name or extension may hold, so that the stored file
// always lies directly in the data directory).
bool is_file_word(std::string_view text) noexcept;

// The first failing check of one entry ("`name` must be ...", "`url` must
// start with https://", ...), or none. The duplicate-name check is the
// manifest's.
std::optional<std::string_view> entry_fault(const Entry& entry);

// The entry error ("entry `{}`: {}") for a failure that belongs to one entry.
DataError entry_failure(std::string_view name, std::string message);

// The entry error for a stored table that did not read back: the message is
// "{label}, line {n}: {message}", or "{label}: {message}" without a line.
DataError read_back_failure(std::string_view name, const chem::TableTextError& error);

}  // namespace korvalin::engine::data
