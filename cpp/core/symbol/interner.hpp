#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/symbol/keyed_hash.hpp"
#include "core/symbol/symbol_id.hpp"

namespace korvalin::core {

class Diagnostic;

// The interner cannot take another string: it holds its maximum number of
// local strings, or the text would push its byte buffer to 4 GiB.
struct InternerFull {
    std::string_view message() const noexcept { return "symbol interner is full"; }
};

// E1901 (resource limit) with the message above; readers may replace the
// message with their own.
Diagnostic to_diagnostic(const InternerFull& error);

// Per-structure string interner. Canonical texts resolve to their fixed ids and
// are never stored; every other text is stored once in one contiguous buffer
// and gets a local id (255 + ordinal) in interning order.
//
// Copies share their storage until one of them adds a string (copy on write),
// so copying a structure never copies its symbols. Concurrent `get` and
// `resolve` are safe; `intern` needs exclusive access to this object.
class Interner {
public:
    static constexpr std::uint32_t DEFAULT_LIMIT = 1'000'000;

    using LocalOrdinal = std::uint32_t;

    Interner();

    // Id of `text` when canonical or already interned here. Never inserts,
    // never copies the storage, allocates nothing.
    std::optional<SymbolId> get(std::string_view text) const noexcept;

    // Id of `text`, adding it as a local string when needed.
    std::expected<SymbolId, InternerFull> intern(std::string_view text);

    // Text of an id: canonical text below 255, the local string of an issued
    // local id, none otherwise (including NO_SYMBOL). Borrows the storage.
    std::optional<std::string_view> resolve(SymbolId id) const noexcept;

    std::uint32_t local_count() const noexcept;

    // Forgets every local string. Unshared storage keeps its allocations for
    // reuse; shared storage is left to its other holders.
    void clear();
    std::uint32_t limit() const noexcept { return limit_; }
    // Heap bytes held by the (possibly shared) storage.
    std::size_t storage_bytes() const noexcept;
    bool shares_storage_with(const Interner& other) const noexcept { return storage_ == other.storage_; }

private:
    struct Span {
        std::uint32_t start;
        std::uint32_t end;
    };

    struct Storage {
        std::string bytes;
        std::vector<Span> spans;
        // Open-addressing set of ordinals: slot = (hash tag << 32) | (ordinal + 1),
        // 0 = empty. Capacity is a power of two (or zero).
        std::vector<std::uint64_t> index;

        std::string_view text(LocalOrdinal ordinal) const noexcept {
            const Span s = spans[ordinal];
            return std::string_view(bytes).substr(s.start, s.end - s.start);
        }
        std::optional<LocalOrdinal> find(std::string_view text, std::uint64_t hash) const noexcept;
        void insert(LocalOrdinal ordinal, std::uint64_t hash);
        void grow(HashKeys keys);
    };

    std::shared_ptr<Storage> storage_;
    HashKeys hash_keys_;
    std::uint32_t limit_ = DEFAULT_LIMIT;
};

}  // namespace korvalin::core
