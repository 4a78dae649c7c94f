#pragma once

#include <cstdint>
#include <optional>

#include "core/symbol/symbol_id.hpp"

namespace korvalin::core {

// The alternate-location identifier of an atom: the label's SymbolId plus one,
// so that 0 can mean "no alternate location" within 32 bits.
class AltId {
public:
    constexpr AltId() noexcept = default;
    constexpr explicit AltId(std::uint32_t raw) noexcept : raw_(raw) {}

    static constexpr AltId none() noexcept { return AltId{}; }
    // The identifier of a label. The all-ones SymbolId has no AltId form
    // (it wraps to none).
    static constexpr AltId from_label(SymbolId label) noexcept { return AltId{label + 1u}; }

    constexpr bool has_label() const noexcept { return raw_ != 0; }
    constexpr std::optional<SymbolId> label() const noexcept {
        return raw_ == 0 ? std::nullopt : std::optional<SymbolId>(raw_ - 1u);
    }
    constexpr std::uint32_t raw() const noexcept { return raw_; }

    friend constexpr auto operator<=>(AltId, AltId) noexcept = default;

private:
    std::uint32_t raw_ = 0;
};

static_assert(sizeof(AltId) == 4);

}  // namespace korvalin::core
