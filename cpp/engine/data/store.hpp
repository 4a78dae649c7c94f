#pragma once
// The reference-data store: turns manifest entries into verified table files
// in a data directory (`fetch`, the only operation that reaches the network)
// and reports the state of those files from disk alone (`check`, `verify`).
//
// Each entry has one cache file, "{name}.{extension}" directly in the data
// directory. Its content is the stored table text (engine/data/render.hpp),
// or for an entry without converter the downloaded text itself. Files are
// only ever replaced whole: `write_atomic` writes "{path}.part" and renames it
// over the destination.
//
// Everything runs on the caller's thread. Writes of this process are
// serialised, so two fetches of one entry never mix their bytes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data/data_error.hpp"
#include "engine/data/manifest.hpp"
#include "engine/download/download.hpp"

namespace korvalin::engine::data {

// The state of one cache file.
struct Status {
    enum class State : std::uint8_t { Missing, Current, Stale, Invalid };

    State state = State::Missing;
    // Stale and Invalid: what differs, or why the file is unusable.
    std::string detail;

    static Status missing() { return {State::Missing, {}}; }
    static Status current() { return {State::Current, {}}; }
    static Status stale(std::string detail) { return {State::Stale, std::move(detail)}; }
    static Status invalid(std::string detail) { return {State::Invalid, std::move(detail)}; }

    // "missing", "current", "stale: {detail}", "invalid: {detail}".
    std::string display() const;

    friend bool operator==(const Status&, const Status&) = default;
};

// The state of one entry's cache file, with a copy of the entry.
struct Verified {
    Status status;
    Entry entry;
    std::string path;
};

// What `fetch` wrote.
struct Fetched {
    std::string path;
    // Length of the text written, in bytes.
    std::uint64_t bytes = 0;
    // Rows the read-back counted.
    std::uint64_t rows = 0;
};

// "{data_dir}/{name}.{extension}" (the file name alone when `data_dir` is
// empty).
std::string cache_path(const Entry& entry, std::string_view data_dir);

// The status of the entry's cache file, read from disk only: missing when the
// file does not exist; invalid when it cannot be read, does not parse as a
// stored table or has no rows (or when the entry's name or extension could
// name a file outside the directory); stale when its name, version or
// licence header or its recorded source digest differs from the entry;
// current otherwise. Never fails.
Verified check(const Entry& entry, std::string_view data_dir);

// `check` for every entry in manifest order, or for the named one (an
// unknown name is the UnknownEntry error).
std::expected<std::vector<Verified>, DataError> verify(const Manifest& manifest, std::string_view data_dir,
                                                       std::optional<std::string_view> name = std::nullopt);

// Downloads the named entry through `downloader` (pinned to the entry's
// sha256, bounded by `limits`), converts it, adds the rows of its `append`
// files, reads the result back as a self-check and writes it as the cache
// file. An existing cache file is refused unless `replace`. Every failure
// leaves the data directory as it was.
std::expected<Fetched, DataError> fetch(const Manifest& manifest, std::string_view name, std::string_view data_dir,
                                        bool replace, const download::DownloadLimits& limits,
                                        const download::Downloader& downloader = download::fetch_verified);

// Writes `bytes` to "{path}.part" (creating missing parent directories) and
// renames it over `path`. On failure the ".part" file is removed and `path`
// is untouched; the error names `path`.
std::expected<void, DataError> write_atomic(std::string_view path, std::string_view bytes);

}  // namespace korvalin::engine::data
