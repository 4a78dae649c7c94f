#pragma once
// The parallel scan of a large atom_site loop: the text after the loop's
// first row is cut into pieces of about 64 KiB on line boundaries, the
// pieces are lexed into rows on the worker pool, and the rows are lowered in
// file order on the calling thread. A piece that cannot be trusted (it ends
// inside a row, holds a multi-line text field, or does not lex) ends the
// scan at its start, and the ordinary parser reads on from there.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "cif/document/value.hpp"
#include "cif/lower/atom_site_row.hpp"

namespace korvalin::cif::reader::bulk {

inline constexpr std::uint64_t kLeastText = 262'144;
inline constexpr std::uint64_t kWindowBytes = 4'194'304;
inline constexpr std::uint64_t kPieceBytes = 65'536;
inline constexpr std::uint64_t kBytesPerRow = 48;
// Per loop item: its atom_site field, or this for an item not lowered.
inline constexpr std::uint8_t kNotLowered = 255;

// The rows of one scanned piece. Every row has a value for each lowered
// loop item, so the values are stored flat, `width` per row, in loop order.
struct Chunk {
    bool stopped = false;           // a non-value token ended the piece
    std::uint64_t stop_offset = 0;  // that token's offset within the piece
    bool row_boundary = false;      // no row was left unfinished
    std::uint32_t width = 0;        // lowered values per row
    std::size_t row_count = 0;      // complete rows
    std::vector<CifValueRef> values;

    std::size_t rows() const noexcept { return row_count; }
};

// The lowered loop items: for each of them, in loop order, its field.
std::vector<lower::Field> lowered_fields(std::span<const std::uint8_t> slot_map);

// Fills `row` from row `r` of a chunk scanned with the same slot map.
void fill_row(const Chunk& chunk, std::size_t r, std::span<const lower::Field> fields, lower::AtomSiteRow& row);

// The cut offsets of a window: 0, then the offset just after the first line
// feed at or after each further 64 KiB, then the window's length.
std::vector<std::uint64_t> cuts(std::string_view window);

// Lexes one piece into rows of the loop described by `slot_map`.
Chunk scan(std::string_view piece, std::span<const std::uint8_t> slot_map);
// The same, reusing `storage` (cleared first) for the chunk's values.
Chunk scan(std::string_view piece, std::span<const std::uint8_t> slot_map, std::vector<CifValueRef> storage);

}  // namespace korvalin::cif::reader::bulk
