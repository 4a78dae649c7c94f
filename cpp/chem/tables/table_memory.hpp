#pragma once
// In-memory registries of table texts: the built-in registry "embedded", made
// once per process, and each store's run-time registry "memory". Texts are
// filed by kind word and table name and decoded on first use, once per kind.

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chem/tables/table_kind.hpp"

namespace korvalin::chem {

// One registered table text, labelled "{registry}:{name}.{kind word}" (the
// origin of its decoded tables). Decoded tables are cached per kind, errors
// included, for as long as the entry lives.
class MemoryEntry {
public:
    // A text that outlives the entry (the built-in texts), never copied.
    static std::shared_ptr<MemoryEntry> borrowed(std::string label, std::string_view text);
    // A text the entry keeps.
    static std::shared_ptr<MemoryEntry> owned(std::string label, std::string text);

    std::string_view text() const noexcept { return text_; }
    const std::string& label() const noexcept { return label_; }

    // The cached result for the kind; none when the kind was never decoded here.
    std::optional<std::expected<ErasedTable, TableError>> find(const KindOps& kind) const;

    // The text decoded as the kind (source word "memory"), decoded at most once:
    // concurrent first requests wait for the one decode.
    std::expected<ErasedTable, TableError> decoded(const KindOps& kind) const;

private:
    struct Result {
        std::type_index kind;
        std::expected<ErasedTable, TableError> result;
    };

    MemoryEntry(std::string label, std::string_view text, std::shared_ptr<const std::string> owner)
        : label_(std::move(label)), text_(text), owner_(std::move(owner)) {}

    const Result* find_locked(const KindOps& kind) const;

    std::string label_;
    std::string_view text_;
    std::shared_ptr<const std::string> owner_;
    mutable std::shared_mutex lock_;
    mutable std::vector<Result> results_;
};

// An entry decoded as kind K, with the origin `TableOrigin::Memory`.
template <TableKind K>
std::expected<SelectedTable<K>, TableError> from_memory(const MemoryEntry& entry) {
    std::expected<ErasedTable, TableError> decoded = entry.decoded(kind_ops<K>());
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return SelectedTable<K>{typed_table<K>(std::move(*decoded)), TableOrigin::Memory};
}

// One registry: a profile and texts filed by kind word and name. Keys compare
// byte for byte. Not locked: the store guards its own registry.
class MemoryTables {
public:
    explicit MemoryTables(std::string_view name) : name_(name) {}

    std::string_view name() const noexcept { return name_; }

    // The registry profile's value for the key.
    std::optional<std::string> profile_entry(std::string_view key) const;
    // Adds the profile lines of a profile text whose keys are not set yet.
    void add_profile(std::string_view text);

    // The entry filed under the kind word and the name.
    std::shared_ptr<const MemoryEntry> entry(std::string_view name, std::string_view kind_word) const;

    // Files a text under the kind word and the name, replacing any entry filed
    // there; holders of the replaced entry keep it and its decoded tables.
    void insert(std::string_view name, std::string_view kind_word, std::string text);
    // The same for a text that outlives the registry, which is not copied.
    void insert_borrowed(std::string_view name, std::string_view kind_word, std::string_view text);

private:
    std::string label(std::string_view name, std::string_view kind_word) const;
    void file(std::string_view name, std::string_view kind_word, std::shared_ptr<MemoryEntry> entry);

    std::string_view name_;
    std::map<std::string, std::string, std::less<>> profile_;
    std::map<std::string, std::map<std::string, std::shared_ptr<const MemoryEntry>, std::less<>>, std::less<>> tables_;
};

// The built-in registry "embedded": the default profile and the built-in
// tables, created on the first call; every call returns the same registry.
std::shared_ptr<const MemoryTables> builtin_tables();

// The (key, value) lines of a profile text, in order: lines split at line
// feeds and trimmed; empty lines, "#" comments, lines without ":" and lines
// whose value is empty are skipped; key and value are trimmed, and everything
// after the first colon is the value.
std::vector<std::pair<std::string_view, std::string_view>> profile_lines(std::string_view text);

}  // namespace korvalin::chem
