/*
 * Maps texts to ids and back, trying the canonical table first and then a local store of joined
 * bytes, spans and a hash index. Interning hashes the text, detaches from storage shared with
 * copies only when a string must be added, grows the index if needed, then appends bytes, span and
 * index entry. The position of a span is the ordinal, so resolving an id needs no hash. The index
 * holds ordinals rather than pointers, so it stays valid when the byte buffer moves.
 */
#include "core/symbol/interner.hpp"

#include <algorithm>
#include <limits>

#include "core/diagnostic/diagnostic.hpp"
#include "core/symbol/canonical.hpp"

namespace korvalin::core {

namespace {

// Largest local ordinal count that keeps every local id below NO_SYMBOL.
constexpr std::uint64_t MAX_LOCAL_IDS = std::uint64_t{NO_SYMBOL} - FIRST_LOCAL_SYMBOL;
// Exclusive bound: the total length stays below 2^32, so the 32-bit offsets of a Span can hold it.
constexpr std::uint64_t MAX_STORAGE_BYTES = std::uint64_t{1} << 32;

// The slot comes from the low bits of the hash and the tag from the high 32, so the tag still
// tells apart texts that land in the same slot.
inline std::uint32_t hash_tag(std::uint64_t hash) noexcept { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

Diagnostic to_diagnostic(const InternerFull& error) {
    return Diagnostic(Code::error(1901)).with_message(error.message());
}

std::optional<Interner::LocalOrdinal> Interner::Storage::find(std::string_view text,
                                                              std::uint64_t hash) const noexcept {
    // Without this, an index of size zero would give an all-ones mask and a read out of bounds.
    if (index.empty()) return std::nullopt;
    const std::size_t mask = index.size() - 1;
    const std::uint32_t tag = hash_tag(hash);
    // The loop ends because intern keeps at least one slot in eight empty.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t entry = index[slot];
        if (entry == 0) return std::nullopt;
        if (static_cast<std::uint32_t>(entry >> 32) != tag) continue;
        const LocalOrdinal ordinal = static_cast<std::uint32_t>(entry) - 1;
        // Equal tags do not prove equal texts, so the bytes decide.
        if (this->text(ordinal) == text) return ordinal;
    }
}

// Does not look for duplicates and needs an empty slot: the caller has already searched for the
// text and grown the index.
void Interner::Storage::insert(LocalOrdinal ordinal, std::uint64_t hash) {
    const std::size_t mask = index.size() - 1;
    std::size_t slot = hash & mask;
    while (index[slot] != 0) slot = (slot + 1) & mask;
    index[slot] = (std::uint64_t{hash_tag(hash)} << 32) | (std::uint64_t{ordinal} + 1);
}

namespace {

constexpr std::size_t kFirstSpans = 32;
constexpr std::size_t kFirstBytes = 192;

}  // namespace

// An entry keeps only the upper half of its hash, too little to find its new slot, so every text
// is hashed again. The keys must be those that later lookups use.
void Interner::Storage::grow(HashKeys keys) {
    // Sixteen slots hold 14 strings: for the 15th, intern finds 15 * 8 = 120 above 16 * 7 = 112
    // and doubles the index to 32.
    const std::size_t capacity = index.empty() ? 16 : index.size() * 2;
    index.assign(capacity, 0);
    for (LocalOrdinal ordinal = 0; ordinal < spans.size(); ++ordinal) insert(ordinal, keyed_hash(text(ordinal), keys));
}

Interner::Interner() : storage_(std::make_shared<Storage>()), hash_keys_(HashKeys::fresh()) {}

std::optional<SymbolId> Interner::get(std::string_view text) const noexcept {
    if (auto canonical = canonical_lookup().find(text)) return canonical;
    if (auto ordinal = storage_->find(text, keyed_hash(text, hash_keys_))) return FIRST_LOCAL_SYMBOL + *ordinal;
    return std::nullopt;
}

std::expected<SymbolId, InternerFull> Interner::intern(std::string_view text) {
    if (auto canonical = canonical_lookup().find(text)) return *canonical;
    const std::uint64_t hash = keyed_hash(text, hash_keys_);
    if (storage_.use_count() > 1) {
        // Text already held by the shared storage costs no copy.
        if (auto ordinal = storage_->find(text, hash)) return FIRST_LOCAL_SYMBOL + *ordinal;
        // The copied index remains usable because it was built with hash_keys_, which a copied
        // Interner also carries.
        storage_ = std::make_shared<Storage>(*storage_);
    }
    Storage& storage = *storage_;
    const std::uint64_t count = storage.spans.size();
    const std::uint64_t new_length = std::uint64_t{storage.bytes.size()} + text.size();
    // Only computed here and acted on after the search, so a full interner still returns the ids
    // of strings it holds.
    const bool has_room = count < limit_ && count < MAX_LOCAL_IDS && new_length < MAX_STORAGE_BYTES;
    if (auto ordinal = storage.find(text, hash)) return FIRST_LOCAL_SYMBOL + *ordinal;
    if (!has_room) return std::unexpected(InternerFull{});

    // Keep the index at most 7/8 full.
    if ((count + 1) * 8 > std::uint64_t{storage.index.size()} * 7) storage.grow(hash_keys_);
    // Room for the few dozen names a small structure holds, so that the
    // spans and the text (once past the string's own room) do not grow by
    // doubling from one.
    if (count == 0) storage.spans.reserve(kFirstSpans);
    if (new_length > storage.bytes.capacity() && storage.bytes.capacity() < kFirstBytes) {
        storage.bytes.reserve(kFirstBytes);
    }
    const auto start = static_cast<std::uint32_t>(storage.bytes.size());
    storage.bytes.append(text);
    const auto ordinal = static_cast<LocalOrdinal>(count);
    storage.spans.push_back(Span{start, static_cast<std::uint32_t>(new_length)});
    storage.insert(ordinal, hash);
    return FIRST_LOCAL_SYMBOL + ordinal;
}

// Local ids start again at 255 afterwards, so ids issued earlier must not be resolved against this
// object any more.
void Interner::clear() {
    if (storage_.use_count() > 1) {
        storage_ = std::make_shared<Storage>();
        return;
    }
    storage_->bytes.clear();
    storage_->spans.clear();
    // Entries left behind would name ordinals whose spans are gone; zeroing them keeps the
    // capacity and empties the set.
    std::fill(storage_->index.begin(), storage_->index.end(), std::uint64_t{0});
}

std::optional<std::string_view> Interner::resolve(SymbolId id) const noexcept {
    if (id < CANONICAL_SYMBOL_COUNT) return CANONICAL_SYMBOLS[id];
    if (id == NO_SYMBOL) return std::nullopt;
    // Cannot underflow, since ids below 255 have returned above; id 255 gives ordinal 0.
    const std::uint32_t ordinal = id - FIRST_LOCAL_SYMBOL;
    const Storage& storage = *storage_;
    if (ordinal >= storage.spans.size()) return std::nullopt;
    const Span span = storage.spans[ordinal];
    if (span.end < span.start || span.end > storage.bytes.size()) return std::nullopt;
    return storage.text(ordinal);
}

std::uint32_t Interner::local_count() const noexcept { return static_cast<std::uint32_t>(storage_->spans.size()); }

std::size_t Interner::storage_bytes() const noexcept {
    const Storage& s = *storage_;
    return s.bytes.capacity() + s.spans.capacity() * sizeof(Span) + s.index.capacity() * sizeof(std::uint64_t);
}

}  // namespace korvalin::core
