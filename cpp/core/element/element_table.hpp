#pragma once

#include <array>
#include <cstdint>

#include "core/element/element.hpp"

namespace korvalin::core {

inline constexpr std::size_t SYMBOL_GRID_ROWS = 26;
inline constexpr std::size_t SYMBOL_GRID_COLUMNS = 27;

// Atomic number by symbol letters; see element_table.cpp.
extern const std::array<std::uint8_t, SYMBOL_GRID_ROWS * SYMBOL_GRID_COLUMNS> SYMBOL_GRID;

// Atomic number of the symbol with upper-case first letter `first` and
// optional lower-case second letter `second` (0 for none); 0 when the letters
// form no symbol or are not letters.
inline std::uint8_t symbol_grid_lookup(char first, char second) noexcept {
    if (first < 'A' || first > 'Z') return 0;
    std::size_t column = 0;
    if (second != 0) {
        if (second < 'a' || second > 'z') return 0;
        column = static_cast<std::size_t>(second - 'a') + 1;
    }
    return SYMBOL_GRID[static_cast<std::size_t>(first - 'A') * SYMBOL_GRID_COLUMNS + column];
}

}  // namespace korvalin::core
