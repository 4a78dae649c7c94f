/*
 * Builds the reverse index from canonical text to id once, by linear probing; at most 255 of the
 * 512 slots fill, so a probe in find always reaches an empty one.
 */
#include "core/symbol/canonical.hpp"

#include "core/util/assert.hpp"

namespace korvalin::core {

CanonicalLookup::CanonicalLookup() {
    // The shift by 23 in slot_of yields 0 to 511, so another slot count needs another shift.
    static_assert(SLOTS == 512, "slot_of keeps nine bits");
    for (SymbolId id = 0; id < CANONICAL_SYMBOL_COUNT; ++id) {
        const std::string_view text = CANONICAL_SYMBOLS[id];
        KORVALIN_ASSERT(!text.empty() && text.size() <= MAX_LENGTH, "canonical text length");
        if (find(text)) continue;  // the first occurrence wins
        const std::uint32_t key = key_of(text);
        std::size_t slot = slot_of(key);
        while (slots_[slot].key != 0) slot = (slot + 1) & (SLOTS - 1);
        slots_[slot] = CanonicalEntry{key, id};
    }
}

const CanonicalLookup& canonical_lookup() {
    static const CanonicalLookup lookup;
    return lookup;
}

}  // namespace korvalin::core
