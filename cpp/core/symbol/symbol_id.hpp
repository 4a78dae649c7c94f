#pragma once

#include <cstdint>
#include <optional>

namespace korvalin::core {

// A short text of a structure (element, residue, atom or chain name, alternate
// location label, insertion code, entity identifier, bond kind) held as a
// 32-bit identifier.
//
//   0 .. 254          canonical symbols, the same in every structure
//   255 .. 2^32 - 2   local symbols: ordinal (id - 255) in the owning interner
//   2^32 - 1          no symbol
using SymbolId = std::uint32_t;

inline constexpr SymbolId NO_SYMBOL = 0xFFFF'FFFFu;
inline constexpr SymbolId CANONICAL_SYMBOL_COUNT = 255;
inline constexpr SymbolId FIRST_LOCAL_SYMBOL = CANONICAL_SYMBOL_COUNT;

constexpr bool is_canonical_symbol(SymbolId id) noexcept { return id < CANONICAL_SYMBOL_COUNT; }

// A SymbolId column value in which the all-ones value means "none".
class OptionalSymbol {
public:
    constexpr OptionalSymbol() noexcept = default;
    constexpr explicit OptionalSymbol(SymbolId raw) noexcept : raw_(raw) {}
    constexpr OptionalSymbol(std::optional<SymbolId> id) noexcept : raw_(id.value_or(NO_SYMBOL)) {}

    static constexpr OptionalSymbol none() noexcept { return OptionalSymbol{}; }

    constexpr bool has_value() const noexcept { return raw_ != NO_SYMBOL; }
    constexpr std::optional<SymbolId> get() const noexcept {
        return has_value() ? std::optional<SymbolId>(raw_) : std::nullopt;
    }
    // The stored value, NO_SYMBOL when none.
    constexpr SymbolId raw() const noexcept { return raw_; }

    friend constexpr bool operator==(OptionalSymbol, OptionalSymbol) noexcept = default;

private:
    SymbolId raw_ = NO_SYMBOL;
};

static_assert(sizeof(OptionalSymbol) == 4);

}  // namespace korvalin::core
