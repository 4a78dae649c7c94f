#pragma once

// A few atom names looked up by symbol: which of them (its slot, in the
// order given) a name symbol is, found once per structure so that a pass
// over atoms compares one byte per atom instead of texts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/symbol/interner.hpp"
#include "core/symbol/symbol_id.hpp"

namespace korvalin::chem::bonds {

template <std::size_t N>
class NameSlots {
public:
    static constexpr std::uint8_t kNone = 0xFF;

    NameSlots(const core::Interner& symbols, const std::array<std::string_view, N>& names) {
        static_assert(N < kNone);
        slot_of_.fill(kNone);
        for (std::uint8_t k = 0; k < N; ++k) {
            const std::optional<core::SymbolId> id = symbols.get(names[k]);
            if (!id) continue;
            if (*id < core::CANONICAL_SYMBOL_COUNT) {
                slot_of_[*id] = k;
            } else {
                local_[locals_++] = {*id, k};
            }
        }
    }

    // The slot of `name`, kNone when it is none of the names.
    std::uint8_t slot(core::SymbolId name) const noexcept {
        if (name < core::CANONICAL_SYMBOL_COUNT) return slot_of_[name];
        for (std::size_t k = 0; k < locals_; ++k) {
            if (name == local_[k].first) return local_[k].second;
        }
        return kNone;
    }

private:
    std::array<std::uint8_t, core::CANONICAL_SYMBOL_COUNT> slot_of_;
    // Names held by the structure's own interner (not canonical ones).
    std::array<std::pair<core::SymbolId, std::uint8_t>, N> local_{};
    std::size_t locals_ = 0;
};

}  // namespace korvalin::chem::bonds
