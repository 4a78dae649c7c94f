#include "chem/tables/table_store.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <utility>

#include "chem/tables/table_text.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::chem {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// `component` below `directory` (alone when the directory is empty or the
// component absolute), followed by the pieces of `tail`, in one allocation.
std::string joined_path(std::string_view directory, std::string_view component,
                        std::initializer_list<std::string_view> tail = {}) {
    const bool below = !directory.empty() && (component.empty() || component.front() != '/');
    const bool slash = below && directory.back() != '/';
    std::size_t size = (below ? directory.size() : 0) + (slash ? 1 : 0) + component.size();
    for (const std::string_view piece : tail) size += piece.size();
    std::string out;
    out.reserve(size);
    if (below) out.append(directory);
    if (slash) out.push_back('/');
    out.append(component);
    for (const std::string_view piece : tail) out.append(piece);
    return out;
}

TableError cannot_read(std::string_view path, const core::IoError& error) {
    return TableError{TableError::CannotRead{display_path(path), error.message()}};
}

}  // namespace

StoreEnvironment StoreEnvironment::read() {
    return StoreEnvironment{variable("KORVALIN_DATA_DIR"), variable("XDG_CACHE_HOME"), variable("HOME"),
                            variable("KORVALIN_PROFILE")};
}

std::string join_path(std::string_view directory, std::string_view component) {
    return joined_path(directory, component);
}

bool is_path(std::string_view text) {
    if (text.find_first_of("/\\") != std::string_view::npos) return true;
    const auto meta = file_metadata(std::string(text));
    return meta && meta->regular;
}

TableStore::TableStore(std::string data_dir, std::string profile_path)
    : data_dir_(std::move(data_dir)), profile_path_(std::move(profile_path)), builtin_(builtin_tables()) {}

std::shared_ptr<TableStore> TableStore::global() {
    static const std::shared_ptr<TableStore> store = from_environment(StoreEnvironment::read());
    return store;
}

std::shared_ptr<TableStore> TableStore::from_environment(const StoreEnvironment& environment) {
    std::string data_dir;
    if (environment.data_dir) {
        data_dir = *environment.data_dir;
    } else if (environment.xdg_cache_home) {
        data_dir = join_path(*environment.xdg_cache_home, "korvalin");
    } else if (environment.home) {
        data_dir = join_path(join_path(*environment.home, ".cache"), "korvalin");
    } else {
        data_dir = ".korvalin";
    }
    std::shared_ptr<TableStore> store = with_data_dir(std::move(data_dir));
    if (environment.profile) {
        store->profile_path_ = *environment.profile;
        store->profile_in_data_dir_ = false;
    }
    return store;
}

std::shared_ptr<TableStore> TableStore::with_data_dir(std::string data_dir) {
    std::string profile = join_path(data_dir, "profile.txt");
    return std::shared_ptr<TableStore>(new TableStore(std::move(data_dir), std::move(profile)));
}

bool TableStore::data_dir_is_absent(bool profile_inside) const {
    // An empty data directory is the working directory, which exists.
    if (!profile_inside || data_dir_.empty() || !data_dir_missing_.load(std::memory_order_relaxed)) return false;
    if (probe_file(data_dir_).kind == FileProbe::Kind::Absent) return true;
    // It exists (or cannot be examined): later lookups ask for the files
    // themselves, as before it was looked at.
    data_dir_missing_.store(false, std::memory_order_relaxed);
    return false;
}

std::expected<std::shared_ptr<const std::string>, TableError> TableStore::profile_shared() const {
    return profile_shared(probe_file(profile_path_));
}

std::expected<std::shared_ptr<const std::string>, TableError> TableStore::profile_shared(const FileProbe& probe) const {
    // One metadata call in the common cases: no profile, or one unchanged
    // since it was read. Anything else is read, and its failure told, as a
    // plain read of the file would.
    if (probe.kind == FileProbe::Kind::Absent) return nullptr;
    if (probe.kind == FileProbe::Kind::Regular && probe.settled) {
        std::lock_guard hold(profile_lock_);
        if (profile_read_ && profile_read_->stamp == probe.stamp) return profile_read_->text;
    }
    std::expected<std::string, core::IoError> bytes = read_whole_file(profile_path_);
    if (!bytes) {
        if (absent(bytes.error())) return nullptr;
        return std::unexpected(cannot_read(profile_path_, bytes.error()));
    }
    if (!core::is_valid_utf8(*bytes)) {
        return std::unexpected(
            TableError{TableError::CannotRead{display_path(profile_path_), "stream did not contain valid UTF-8"}});
    }
    auto text = std::make_shared<const std::string>(std::move(*bytes));
    if (probe.kind == FileProbe::Kind::Regular && probe.settled) {
        // Stamped as it was before the read: a change made meanwhile differs
        // from it, so the next lookup reads the file again.
        std::lock_guard hold(profile_lock_);
        profile_read_ = ProfileRead{probe.stamp, text};
    }
    return text;
}

std::expected<std::optional<std::string>, TableError> TableStore::profile_text() const {
    std::expected<std::shared_ptr<const std::string>, TableError> text = profile_shared();
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::nullopt;
    return **text;
}

std::expected<std::optional<std::string>, TableError> TableStore::profile_entry(std::string_view key) const {
    {
        std::shared_lock hold(memory_lock_);
        if (std::optional<std::string> value = memory_.profile_entry(key)) return value;
    }
    return profile_file_entry(key, probe_file(profile_path_));
}

std::expected<std::optional<std::string>, TableError> TableStore::profile_file_entry(std::string_view key,
                                                                                     const FileProbe& probe) const {
    std::expected<std::shared_ptr<const std::string>, TableError> text = profile_shared(probe);
    if (!text) return std::unexpected(std::move(text.error()));
    if (*text) {
        for (const auto& [line_key, value] : profile_lines(**text))
            if (line_key == key) return std::string(value);
    }
    if (builtin_) return builtin_->profile_entry(key);
    return std::nullopt;
}

std::string TableStore::unnamed(std::string_view profile_key) const {
    const auto text = profile_text();
    if (text && *text) {
        return concat({"no request was made and ", display_path(profile_path_), " has no `", profile_key, ":` line"});
    }
    return concat({"no request was made and there is no profile at ", display_path(profile_path_)});
}

std::expected<FoundTable, TableError> TableStore::select(const KindOps& kind, std::optional<std::string_view> request,
                                                         std::string_view option) const {
    if (!request) {
        std::expected<std::optional<FoundTable>, TableError> found = profile_table(kind, option);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) return std::move(**found);
        return std::unexpected(
            TableError{TableError::NoTable{unnamed(kind.profile_key), kind.profile_key, std::string(option)}});
    }
    if (is_path(*request)) {
        std::string path(*request);
        const std::expected<FileMeta, core::IoError> meta = file_metadata(path);
        if (!meta) return std::unexpected(cannot_read(path, meta.error()));
        return stamped(kind, std::move(path), *meta, TableOrigin::User);
    }
    return entry(kind, *request, option);
}

std::expected<std::optional<FoundTable>, TableError> TableStore::profile_table(const KindOps& kind,
                                                                               std::string_view option) const {
    // Read before anything it guards: a registration made during this lookup
    // makes what it remembers stale at once.
    const std::uint64_t generation = memory_generation_.load(std::memory_order_acquire);
    // No data directory: neither the profile in it nor an entry file named
    // directly in it exists, which one metadata call tells.
    const bool no_data_dir = data_dir_is_absent(profile_in_data_dir_);
    const FileProbe profile = no_data_dir ? FileProbe{FileProbe::Kind::Absent, {}, false} : probe_file(profile_path_);
    const bool steady =
        profile.kind == FileProbe::Kind::Absent || (profile.kind == FileProbe::Kind::Regular && profile.settled);
    const auto same_state = [&](const Remembered& r) {
        return r.kind == kind.id && r.generation == generation && r.profile_kind == profile.kind &&
               (profile.kind == FileProbe::Kind::Absent || r.profile_stamp == profile.stamp);
    };
    if (steady) {
        // The profile's value is the remembered one: only the entry file may
        // have appeared since. Without a data directory an entry named in it
        // cannot have, and its name and path are not needed.
        bool remembered = false;
        bool settled = false;
        std::string name;
        std::string path;
        ErasedTable table;
        {
            std::lock_guard hold(remembered_lock_);
            for (const Remembered& r : remembered_) {
                if (!same_state(r)) continue;
                remembered = true;
                settled = no_data_dir && r.name.find('/') == std::string::npos;
                if (!settled) {
                    name = r.name;
                    path = r.path;
                }
                table = r.table;
                break;
            }
        }
        if (remembered) {
            if (settled || probe_file(path).kind == FileProbe::Kind::Absent)
                return FoundTable{std::move(table), TableOrigin::Memory};
            std::expected<FoundTable, TableError> found = entry(kind, name, option);
            if (!found) return std::unexpected(std::move(found.error()));
            return std::move(*found);
        }
    }

    std::optional<std::string> name;
    {
        std::shared_lock hold(memory_lock_);
        name = memory_.profile_entry(kind.profile_key);
    }
    if (!name) {
        std::expected<std::optional<std::string>, TableError> value = profile_file_entry(kind.profile_key, profile);
        if (!value) return std::unexpected(std::move(value.error()));
        name = std::move(*value);
    }
    if (!name) return std::nullopt;
    // A profile value is always an entry name, never a path.
    std::string absent_file;
    std::expected<FoundTable, TableError> found = entry_in(kind, *name, option, steady ? &absent_file : nullptr);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!absent_file.empty()) {
        Remembered now{kind.id,     generation, profile.kind, profile.stamp, std::move(*name), std::move(absent_file),
                       found->table};
        std::lock_guard hold(remembered_lock_);
        const auto held = std::find_if(remembered_.begin(), remembered_.end(),
                                       [&](const Remembered& r) { return r.kind == kind.id; });
        if (held != remembered_.end()) {
            *held = std::move(now);
        } else {
            remembered_.push_back(std::move(now));
        }
    }
    return std::move(*found);
}

std::expected<FoundTable, TableError> TableStore::entry(const KindOps& kind, std::string_view name,
                                                        std::string_view option) const {
    return entry_in(kind, name, option, nullptr);
}

std::expected<FoundTable, TableError> TableStore::entry_in(const KindOps& kind, std::string_view name,
                                                           std::string_view option, std::string* absent_file) const {
    std::shared_ptr<const MemoryEntry> registered;
    {
        std::shared_lock hold(memory_lock_);
        registered = memory_.entry(name, kind.kind_word);
    }
    const auto from_registry = [&](const MemoryEntry& entry) -> std::expected<FoundTable, TableError> {
        std::expected<ErasedTable, TableError> decoded = entry.decoded(kind);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        return FoundTable{std::move(*decoded), TableOrigin::Memory};
    };
    if (registered) return from_registry(*registered);

    // The entry file: the name, a point and the kind word, in the data
    // directory. A name with a separator reaches below it; an absolute one
    // replaces it. This one path is checked, cached and decoded.
    std::string path = joined_path(data_dir_, name, {".", kind.kind_word});
    // The common answers, no entry file or a regular one, cost one metadata
    // call and no error text; anything else is examined again for its metadata
    // or its error.
    const FileProbe probe = probe_file(path);
    if (probe.kind == FileProbe::Kind::Regular) {
        return stamped(kind, std::move(path), FileMeta{probe.stamp.length, probe.stamp.modified, true},
                       TableOrigin::Cache);
    }
    if (probe.kind == FileProbe::Kind::Other) {
        const std::expected<FileMeta, core::IoError> meta = file_metadata(path);
        if (meta) return stamped(kind, std::move(path), *meta, TableOrigin::Cache);
        if (!absent(meta.error())) return std::unexpected(cannot_read(path, meta.error()));
    }
    if (builtin_) {
        if (const std::shared_ptr<const MemoryEntry> built_in = builtin_->entry(name, kind.kind_word)) {
            std::expected<FoundTable, TableError> found = from_registry(*built_in);
            if (found && absent_file != nullptr && probe.kind == FileProbe::Kind::Absent)
                *absent_file = std::move(path);
            return found;
        }
    }
    return std::unexpected(TableError{TableError::NoTable{concat({"the cache holds no entry at ", display_path(path)}),
                                                          kind.profile_key, std::string(option)}});
}

std::expected<FoundTable, TableError> TableStore::stamped(const KindOps& kind, std::string path, const FileMeta& meta,
                                                          TableOrigin origin) const {
    {
        std::shared_lock hold(caches_lock_);
        if (const auto by_kind = caches_.find(kind.id); by_kind != caches_.end()) {
            if (const auto hit = by_kind->second.find(path); hit != by_kind->second.end()) {
                const CacheEntry& cached = hit->second;
                if (cached.length == meta.length && cached.modified == meta.modified)
                    return FoundTable{cached.table, origin};
            }
        }
    }
    // Decoded without a lock: two threads missing on one path both decode, and
    // the later insert wins. A failure leaves any older entry in place; its stamp
    // no longer matches, so it is not served.
    std::expected<ErasedTable, TableError> decoded =
        decode_file(kind, path, origin, /*missing_is_absent=*/origin == TableOrigin::Cache);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    {
        std::unique_lock hold(caches_lock_);
        caches_[kind.id].insert_or_assign(std::move(path), CacheEntry{meta.length, meta.modified, *decoded});
    }
    return FoundTable{std::move(*decoded), origin};
}

void TableStore::insert_table(std::string_view name, std::string_view kind_word, std::string text) {
    std::unique_lock hold(memory_lock_);
    memory_.insert(name, kind_word, std::move(text));
    memory_generation_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace korvalin::chem
