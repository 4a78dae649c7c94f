#pragma once
// The process-wide store of typed reference tables.
//
// A caller asks for a table of a kind by entry name, by file path, or not at
// all (the profile decides). The sources, in order:
//   - a path request: that file;
//   - a name request: the run-time registry "memory" (`insert_table`), then the
//     entry file "<name>.<kind word>" in the data directory, then the built-in
//     registry "embedded";
//   - no request: the profile's value for the kind's profile key (run-time
//     registry profile, profile file, built-in default profile), resolved as a
//     name.
// Files are decoded once per change of their length or modification time and
// shared; registry texts are decoded once per entry and kind. The profile file
// and the data directory are consulted afresh at every lookup: the profile's
// text is read again whenever its stamp (file, length, modification and
// status-change times) differs from the one it had when last read, or that
// stamp was too recent to be sure to change with the file. A lookup without a
// request that ended at a built-in table is remembered per kind, with the
// profile's stamp (or its absence) and the run-time registry's state; while
// these hold and the entry file is still absent, the next such lookup costs
// the two metadata calls and nothing else.
//
// Every operation may be called from any thread. No lock is held while a file
// is read or decoded, except the decode of a registry entry under its own lock.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "chem/tables/table_file.hpp"
#include "chem/tables/table_kind.hpp"
#include "chem/tables/table_memory.hpp"

namespace korvalin::chem {

// The environment variables that place the data directory and the profile;
// each counts as set when present, even empty.
struct StoreEnvironment {
    std::optional<std::string> data_dir;        // KORVALIN_DATA_DIR
    std::optional<std::string> xdg_cache_home;  // XDG_CACHE_HOME
    std::optional<std::string> home;            // HOME
    std::optional<std::string> profile;         // KORVALIN_PROFILE

    // The variables of this process.
    static StoreEnvironment read();
};

// A table found by a lookup of a kind known at run time.
struct FoundTable {
    ErasedTable table;
    TableOrigin origin = TableOrigin::Memory;
};

class TableStore {
public:
    // The store of this process, built from the environment at the first call;
    // the environment is not read again.
    static std::shared_ptr<TableStore> global();

    // A store whose data directory is KORVALIN_DATA_DIR, else "korvalin" under
    // XDG_CACHE_HOME, else ".cache/korvalin" under HOME, else ".korvalin"; its
    // profile is KORVALIN_PROFILE, else "profile.txt" in the data directory.
    // Nothing is created or checked on disk.
    static std::shared_ptr<TableStore> from_environment(const StoreEnvironment& environment);

    // A store over a data directory (may be relative or empty, which is the
    // working directory), with the profile "profile.txt" in it.
    static std::shared_ptr<TableStore> with_data_dir(std::string data_dir);

    TableStore(const TableStore&) = delete;
    TableStore& operator=(const TableStore&) = delete;

    const std::string& data_dir() const noexcept { return data_dir_; }
    const std::string& profile_path() const noexcept { return profile_path_; }

    // The profile's value for a key: the run-time registry profile, then the
    // first non-empty line for the key in the profile file (an absent file is an
    // empty profile; one that cannot be read is `CannotRead`), then the built-in
    // default profile.
    std::expected<std::optional<std::string>, TableError> profile_entry(std::string_view key) const;

    // The profile file's text; none when the file is absent.
    std::expected<std::optional<std::string>, TableError> profile_text() const;

    // Why a lookup without a request found nothing for the profile key.
    std::string unnamed(std::string_view profile_key) const;

    // The table the profile names for the kind: `entry` of the profile's value
    // for the kind's profile key; none when the profile names none.
    template <TableKind K>
    std::expected<std::optional<SelectedTable<K>>, TableError> profile_table(std::string_view option) const {
        std::expected<std::optional<FoundTable>, TableError> found = profile_table(kind_ops<K>(), option);
        if (!found) return std::unexpected(std::move(found.error()));
        if (!*found) return std::nullopt;
        return SelectedTable<K>{typed_table<K>(std::move((*found)->table)), (*found)->origin};
    }
    std::expected<std::optional<FoundTable>, TableError> profile_table(const KindOps& kind,
                                                                       std::string_view option) const;

    // A table of kind K: none for the profile's table, else a path or an entry
    // name. `option` names how the calling site accepts a table file; it is
    // shown in `NoTable` errors.
    template <TableKind K>
    std::expected<SelectedTable<K>, TableError> select(std::optional<std::string_view> request,
                                                       std::string_view option) const {
        return typed<K>(select(kind_ops<K>(), request, option));
    }

    // The table filed under an entry name: run-time registry, data-directory
    // file, built-in registry.
    template <TableKind K>
    std::expected<SelectedTable<K>, TableError> entry(std::string_view name, std::string_view option) const {
        return typed<K>(entry(kind_ops<K>(), name, option));
    }

    // A table file through the file-stamp cache: the table decoded earlier from
    // `path` while its length and modification time were those of `meta`, else
    // the file decoded now and cached. `origin` is User (a missing file is
    // `CannotRead`) or Cache (a missing file is `MissingFile`).
    template <TableKind K>
    std::expected<SelectedTable<K>, TableError> stamped(std::string path, const FileMeta& meta,
                                                        TableOrigin origin) const {
        return typed<K>(stamped(kind_ops<K>(), std::move(path), meta, origin));
    }

    std::expected<FoundTable, TableError> select(const KindOps& kind, std::optional<std::string_view> request,
                                                 std::string_view option) const;
    std::expected<FoundTable, TableError> entry(const KindOps& kind, std::string_view name,
                                                std::string_view option) const;
    std::expected<FoundTable, TableError> stamped(const KindOps& kind, std::string path, const FileMeta& meta,
                                                  TableOrigin origin) const;

    // Registers a table text under (name, kind word) in the run-time registry,
    // ahead of every file and built-in table of that name; a text registered
    // again under the same name replaces the earlier one for later lookups.
    void insert_table(std::string_view name, std::string_view kind_word, std::string text);

    template <TableKind K>
    void insert_table(std::string_view name, std::string text) {
        insert_table(name, K::kind_word, std::move(text));
    }

private:
    TableStore(std::string data_dir, std::string profile_path);

    template <TableKind K>
    static std::expected<SelectedTable<K>, TableError> typed(std::expected<FoundTable, TableError> found) {
        if (!found) return std::unexpected(std::move(found.error()));
        return SelectedTable<K>{typed_table<K>(std::move(found->table)), found->origin};
    }

    // The profile text (null when the file is absent), or why it cannot be read;
    // the second form with the profile file probed already.
    std::expected<std::shared_ptr<const std::string>, TableError> profile_shared() const;
    std::expected<std::shared_ptr<const std::string>, TableError> profile_shared(const FileProbe& probe) const;
    // The profile file's value for a key (its state `probe`), else the built-in
    // default profile's: profile_entry after the run-time registry.
    std::expected<std::optional<std::string>, TableError> profile_file_entry(std::string_view key,
                                                                             const FileProbe& probe) const;

    // `entry`; when the table is the built-in one because no registry entry or
    // entry file has the name, `absent_file` (when given) is set to the entry
    // file's path.
    std::expected<FoundTable, TableError> entry_in(const KindOps& kind, std::string_view name, std::string_view option,
                                                   std::string* absent_file) const;

    // A lookup without a request that found a built-in table: the state it
    // depended on and its answer.
    struct Remembered {
        std::type_index kind;
        std::uint64_t generation;      // of the run-time registry
        FileProbe::Kind profile_kind;  // Absent, or Regular and settled
        FileStamp profile_stamp;       // when Regular
        std::string name;              // the profile's value
        std::string path;              // the entry file, absent then
        ErasedTable table;
    };

    struct CacheEntry {
        std::uint64_t length = 0;
        std::optional<FileTime> modified;
        ErasedTable table;
    };
    using KindCache = std::unordered_map<std::string, CacheEntry>;

    // Whether the data directory, when it does not exist, tells at once that
    // neither the profile nor an entry file named directly in it exists.
    bool data_dir_is_absent(bool profile_inside) const;

    std::string data_dir_;
    std::string profile_path_;
    // The profile is "profile.txt" in the data directory.
    bool profile_in_data_dir_ = true;
    // The data directory was missing when last looked at (or not yet looked
    // at): a default lookup asks for it first, one metadata call for both files.
    mutable std::atomic<bool> data_dir_missing_{true};
    // The profile's text as last read, with the settled stamp the file had.
    struct ProfileRead {
        FileStamp stamp;
        std::shared_ptr<const std::string> text;
    };
    mutable std::mutex profile_lock_;
    mutable std::optional<ProfileRead> profile_read_;
    mutable std::shared_mutex caches_lock_;
    mutable std::unordered_map<std::type_index, KindCache> caches_;
    mutable std::mutex remembered_lock_;
    mutable std::vector<Remembered> remembered_;
    mutable std::shared_mutex memory_lock_;
    // Counts the registrations, so that a remembered lookup is not served past one.
    std::atomic<std::uint64_t> memory_generation_{0};
    MemoryTables memory_{"memory"};
    std::shared_ptr<const MemoryTables> builtin_;
};

// Whether a request text names a file path: it holds "/" or "\", or names an
// existing regular file (following symbolic links).
bool is_path(std::string_view text);

// A data-directory path joined with a relative or absolute component, as a
// path join does: an absolute component replaces the directory, an empty
// directory adds nothing.
std::string join_path(std::string_view directory, std::string_view component);

}  // namespace korvalin::chem
