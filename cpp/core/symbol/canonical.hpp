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
    std::uint32_t key = 0;  // the text as CanonicalLookup::key_of gives it; 0 marks an empty slot
    SymbolId id = NO_SYMBOL;
};

// Reverse index of the canonical table: text -> canonical identifier, exact
// bytes. Built once per process (see `canonical_lookup`), then read-only.
// Canonical texts have one to three bytes, so that a text and its length
// make one word, which is both the index's key and, multiplied, its hash:
// a lookup hashes and compares no string.
class CanonicalLookup {
public:
    static constexpr std::size_t SLOTS = 512;

    CanonicalLookup();

    // The canonical identifier whose text equals `text` byte for byte.
    std::optional<SymbolId> find(std::string_view text) const noexcept {
        if (text.empty() || text.size() > MAX_LENGTH) return std::nullopt;
        const std::uint32_t key = key_of(text);
        for (std::size_t slot = slot_of(key);; slot = (slot + 1) & (SLOTS - 1)) {
            const CanonicalEntry& entry = slots_[slot];
            if (entry.key == key) return entry.id;
            if (entry.key == 0) return std::nullopt;
        }
    }

private:
    static constexpr std::size_t MAX_LENGTH = 3;  // longest canonical text

    // The bytes of a text of one to three bytes, the first lowest, under its length.
    static std::uint32_t key_of(std::string_view text) noexcept {
        std::uint32_t key = static_cast<std::uint32_t>(text.size()) << 24;
        for (std::size_t i = 0; i < text.size(); ++i) {
            key |= std::uint32_t{static_cast<unsigned char>(text[i])} << (8 * i);
        }
        return key;
    }
    // The top nine bits of the key times the golden ratio.
    static std::size_t slot_of(std::uint32_t key) noexcept { return (key * 0x9E37'79B1u) >> 23; }

    std::array<CanonicalEntry, SLOTS> slots_{};
};

// The process-wide canonical lookup, built on first use (thread-safe).
const CanonicalLookup& canonical_lookup();

inline std::optional<std::string_view> canonical_text(SymbolId id) noexcept {
    if (id >= CANONICAL_SYMBOL_COUNT) return std::nullopt;
    return CANONICAL_SYMBOLS[id];
}

}  // namespace korvalin::core
