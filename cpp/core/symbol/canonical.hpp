#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/symbol/keyed_hash.hpp"
#include "core/symbol/symbol_id.hpp"

namespace korvalin::core {

// The 255 canonical symbols shared by every structure: element symbols in
// upper case (id = atomic number - 1), then common residue, atom names and a
// few single letters. Defined in canonical_table.cpp.
extern const std::array<std::string_view, CANONICAL_SYMBOL_COUNT> CANONICAL_SYMBOLS;

// Text of a canonical identifier; none for identifiers of 255 and above.
std::optional<std::string_view> canonical_text(SymbolId id) noexcept;

// One slot of the canonical reverse index.
struct CanonicalEntry {
    std::uint64_t hash = 0;
    SymbolId id = NO_SYMBOL;  // NO_SYMBOL marks an empty slot
};

// Reverse index of the canonical table: text -> canonical identifier, exact
// bytes. Built once per process (see `canonical_lookup`), then read-only.
class CanonicalLookup {
public:
    static constexpr std::size_t SLOTS = 512;

    CanonicalLookup();

    // The canonical identifier whose text equals `text` byte for byte.
    std::optional<SymbolId> find(std::string_view text) const noexcept {
        if (text.empty() || text.size() > MAX_LENGTH) return std::nullopt;
        return probe(text);
    }

private:
    static constexpr std::size_t MAX_LENGTH = 3;  // longest canonical text

    std::optional<SymbolId> probe(std::string_view text) const noexcept;

    HashKeys keys_;
    std::array<CanonicalEntry, SLOTS> slots_{};
};

// The process-wide canonical lookup, built on first use (thread-safe).
const CanonicalLookup& canonical_lookup();

inline std::optional<std::string_view> canonical_text(SymbolId id) noexcept {
    if (id >= CANONICAL_SYMBOL_COUNT) return std::nullopt;
    return CANONICAL_SYMBOLS[id];
}

}  // namespace korvalin::core
