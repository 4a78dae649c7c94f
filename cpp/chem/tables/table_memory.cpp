/*
 * Files table texts under a kind word and then a name, and turns a text into a table only when a
 * lookup asks for it. An insert wraps the text in a shared entry, a lookup hands out that entry,
 * and the entry decodes itself under its own lock and keeps the outcome. The maps have no lock
 * here, so a registry that still changes needs one from its holder, while the built-in one is
 * filled once and then shared as const.
 */
#include "chem/tables/table_memory.hpp"

#include <mutex>

#include "chem/tables/builtin_texts.hpp"
#include "chem/tables/table_text.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::chem {

std::shared_ptr<MemoryEntry> MemoryEntry::borrowed(std::string label, std::string_view text) {
    return std::shared_ptr<MemoryEntry>(new MemoryEntry(std::move(label), text, nullptr));
}

std::shared_ptr<MemoryEntry> MemoryEntry::owned(std::string label, std::string text) {
    auto owner = std::make_shared<const std::string>(std::move(text));
    // The view is taken from the heap string, after the move. Moving the shared pointer below
    // leaves the characters in place, whereas a view of the parameter could dangle for a short
    // string kept inside the object.
    const std::string_view view = *owner;
    return std::shared_ptr<MemoryEntry>(new MemoryEntry(std::move(label), view, std::move(owner)));
}

// The caller must hold lock_, shared or exclusive, and copy the result before releasing it,
// because a later push_back may reallocate the vector and invalidate the pointer.
const MemoryEntry::Result* MemoryEntry::find_locked(const KindOps& kind) const {
    for (const Result& result : results_)
        if (result.kind == kind.id) return &result;
    return nullptr;
}

std::optional<std::expected<ErasedTable, TableError>> MemoryEntry::find(const KindOps& kind) const {
    std::shared_lock hold(lock_);
    if (const Result* hit = find_locked(kind)) return hit->result;
    return std::nullopt;
}

std::expected<ErasedTable, TableError> MemoryEntry::decoded(const KindOps& kind) const {
    if (auto hit = find(kind)) return std::move(*hit);
    // A shared lock cannot be upgraded, so find has released its own by now. Holding this one
    // through the decode also makes requests for other kinds of the same entry wait.
    std::unique_lock hold(lock_);
    // Another thread may have decoded the entry since the shared look.
    if (const Result* hit = find_locked(kind)) return hit->result;
    std::expected<ErasedTable, TableError> result = decode_bytes(kind, text_, label_, TableOrigin::Memory);
    results_.push_back(Result{kind.id, result});
    return result;
}

std::optional<std::string> MemoryTables::profile_entry(std::string_view key) const {
    const auto found = profile_.find(key);
    if (found == profile_.end()) return std::nullopt;
    return found->second;
}

void MemoryTables::add_profile(std::string_view text) {
    // try_emplace keeps the first value: with "radii: a" before "radii: b", the key stays at "a".
    for (const auto& [key, value] : profile_lines(text)) profile_.try_emplace(std::string(key), value);
}

std::shared_ptr<const MemoryEntry> MemoryTables::entry(std::string_view name, std::string_view kind_word) const {
    const auto kind = tables_.find(kind_word);
    if (kind == tables_.end()) return nullptr;
    const auto found = kind->second.find(name);
    if (found == kind->second.end()) return nullptr;
    // Returns a shared copy, so the entry outlives a replacement made after the caller drops its
    // lock.
    return found->second;
}

std::string MemoryTables::label(std::string_view name, std::string_view kind_word) const {
    std::string out(name_);
    out.append(":").append(name).append(".").append(kind_word);
    return out;
}

void MemoryTables::file(std::string_view name, std::string_view kind_word, std::shared_ptr<MemoryEntry> entry) {
    auto kind = tables_.find(kind_word);
    if (kind == tables_.end()) kind = tables_.emplace(std::string(kind_word), decltype(kind->second){}).first;
    kind->second.insert_or_assign(std::string(name), std::move(entry));
}

void MemoryTables::insert(std::string_view name, std::string_view kind_word, std::string text) {
    file(name, kind_word, MemoryEntry::owned(label(name, kind_word), std::move(text)));
}

void MemoryTables::insert_borrowed(std::string_view name, std::string_view kind_word, std::string_view text) {
    file(name, kind_word, MemoryEntry::borrowed(label(name, kind_word), text));
}

std::shared_ptr<const MemoryTables> builtin_tables() {
    static const std::shared_ptr<const MemoryTables> registry = [] {
        auto tables = std::make_shared<MemoryTables>("embedded");
        tables->add_profile(builtin::kDefaultProfile);
        tables->insert_borrowed("macromolecular-reach", "reach", builtin::kMacromolecularReach);
        tables->insert_borrowed("pyykko-covalent", "covalent", builtin::kPyykkoCovalent);
        tables->insert_borrowed("bondi", "radii", builtin::kBondi);
        tables->insert_borrowed("macromolecular-metals", "metals", builtin::kMacromolecularMetals);
        return std::shared_ptr<const MemoryTables>(std::move(tables));
    }();
    return registry;
}

// The pairs are views into the text, which must outlive them.
std::vector<std::pair<std::string_view, std::string_view>> profile_lines(std::string_view text) {
    std::vector<std::pair<std::string_view, std::string_view>> lines;
    for_each_content_line(text, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view value = core::trim_unicode_whitespace(line.substr(colon + 1));
        if (!value.empty()) lines.emplace_back(core::trim_unicode_whitespace(line.substr(0, colon)), value);
    });
    return lines;
}

}  // namespace korvalin::chem
