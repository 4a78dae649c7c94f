#include "core/symbol/canonical.hpp"

#include "core/util/assert.hpp"

namespace korvalin::core {

CanonicalLookup::CanonicalLookup() : keys_(HashKeys::fresh()) {
    for (SymbolId id = 0; id < CANONICAL_SYMBOL_COUNT; ++id) {
        const std::string_view text = CANONICAL_SYMBOLS[id];
        KORVALIN_ASSERT(!text.empty() && text.size() <= MAX_LENGTH, "canonical text length");
        if (probe(text)) continue;  // the first occurrence wins
        const std::uint64_t h = keyed_hash(text, keys_);
        std::size_t slot = h & (SLOTS - 1);
        while (slots_[slot].id != NO_SYMBOL) slot = (slot + 1) & (SLOTS - 1);
        slots_[slot] = CanonicalEntry{h, id};
    }
}

std::optional<SymbolId> CanonicalLookup::probe(std::string_view text) const noexcept {
    const std::uint64_t h = keyed_hash(text, keys_);
    std::size_t slot = h & (SLOTS - 1);
    while (true) {
        const CanonicalEntry& entry = slots_[slot];
        if (entry.id == NO_SYMBOL) return std::nullopt;
        if (entry.hash == h && CANONICAL_SYMBOLS[entry.id] == text) return entry.id;
        slot = (slot + 1) & (SLOTS - 1);
    }
}

const CanonicalLookup& canonical_lookup() {
    static const CanonicalLookup lookup;
    return lookup;
}

}  // namespace korvalin::core
