#pragma once
// The bulk scan of an atom_site loop: the text after the loop's first row is
// cut into pieces of about 64 KiB on line boundaries, the pieces are lexed
// into rows (on the worker pool when the loop is large), and the rows are
// lowered in file order on the calling thread. A piece that cannot be trusted (it ends
// inside a row, holds a multi-line text field, or does not lex) ends the
// scan at its start, and the ordinary parser reads on from there.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "cif/document/value.hpp"
#include "cif/lower/atom_site_row.hpp"
#include "cif/lower/text_row.hpp"
#include "cif/syntax/lexer.hpp"

namespace korvalin::core {
class SharedPool;
}  // namespace korvalin::core

namespace korvalin::cif::reader::bulk {

// The scan takes every atom_site loop, on this thread alone below kLeastText
// bytes of rest; helpers join it from there on.
inline constexpr std::uint64_t kLeastText = 262'144;
// The first window of a loop; each further one is twice as long, up to
// kLargestWindowBytes, so that a long loop starts its helpers a few times only.
inline constexpr std::uint64_t kWindowBytes = 4'194'304;
inline constexpr std::uint64_t kLargestWindowBytes = 67'108'864;
inline constexpr std::uint64_t kPieceBytes = 65'536;
inline constexpr std::uint64_t kBytesPerRow = 48;
// Per loop item: its atom_site field, this for an item not lowered, or
// kCompared for an atom_site item that no field holds, whose values are kept
// only to compare the models of an ensemble.
inline constexpr std::uint8_t kNotLowered = 255;
inline constexpr std::uint8_t kCompared = 254;

// The buffers of a chunk, kept for reuse.
struct ChunkStorage {
    std::vector<lower::RawValue> values;
    std::vector<lower::RowValues> row_values;
};

// The rows of one scanned piece. Every row has a token for each kept (lowered
// or compared) loop item, so the tokens are stored flat, `width` per row, in
// loop order, untyped; beside them, when the scan read them, each row's
// values (read as each row is scanned, while its bytes are in the cache, and
// on a helper so that the reading thread need not).
struct Chunk {
    bool stopped = false;           // a non-value token ended the piece
    std::uint64_t stop_offset = 0;  // that token's offset within the piece
    bool row_boundary = false;      // no row was left unfinished
    std::uint32_t width = 0;        // lowered values per row
    std::size_t row_count = 0;      // complete rows
    LineFeeds line_feeds;           // of the whole piece
    std::vector<lower::RawValue> values;
    std::vector<lower::RowValues> row_values;  // one per row, or none

    std::size_t rows() const noexcept { return row_count; }
    bool has_values() const noexcept { return row_values.size() == row_count && row_count != 0; }
    const lower::RawValue* row(std::size_t r) const noexcept { return values.data() + r * width; }
    ChunkStorage storage() && { return ChunkStorage{std::move(values), std::move(row_values)}; }
};

// Value buffers handed back once their rows are lowered, for later pieces,
// so that a long loop reuses a few warm buffers instead of mapping fresh
// memory per piece. Safe to share between threads.
class BufferPool {
public:
    ChunkStorage take();
    void give(ChunkStorage buffer);

private:
    std::mutex mutex_;
    std::vector<ChunkStorage> free_;
};

// How the kept tokens of a row of the loop described by a slot map lie: the
// position of each field (the last of the items of one field wins) and of
// each compared item, in loop order.
struct RowShape {
    lower::RawLayout layout;
    std::vector<std::uint32_t> compared;
    std::uint32_t width = 0;  // kept tokens per row
};
RowShape row_shape(std::span<const std::uint8_t> slot_map);

// The compared values of a row of kept tokens, typed, in loop order, into
// `out` (cleared first).
void compared_values(const lower::RawValue* row, const RowShape& shape, std::vector<CifValueRef>& out);

// The cut offsets of a window: 0, then the offset just after the first line
// feed at or after each further 64 KiB, then the window's length.
std::vector<std::uint64_t> cuts(std::string_view window);

// The line feeds among the bytes of `text`.
LineFeeds line_feeds(std::string_view text) noexcept;

// Lexes one piece into rows of the loop described by `slot_map`, and with
// `values` reads each row's values (`AtomBuilder::read_values`); counts the
// piece's line feeds too, so that the parser need not pass over it again.
Chunk scan(std::string_view piece, std::span<const std::uint8_t> slot_map, bool values = false);
// The same, reusing `storage` (cleared first) for the chunk's buffers.
Chunk scan(std::string_view piece, std::span<const std::uint8_t> slot_map, ChunkStorage storage, bool values);

// Scans the pieces of a window for the reading thread, which takes them in
// order, while helpers on the pool scan ahead of it (at most kAhead pieces
// past the one it takes), reading the rows' values too. The reading thread
// never waits for a helper: while a helper is still scanning the piece it
// takes, it scans free pieces ahead as a helper would; with none left, it
// scans that piece again itself, and the helper's chunk goes unused.
// The scanner waits, when it ends, only for a helper still inside a piece
// (helpers read the caller's text).
class PieceScanner {
public:
    static constexpr std::size_t kAhead = 16;

    explicit PieceScanner(std::shared_ptr<core::SharedPool> pool);
    ~PieceScanner();
    PieceScanner(const PieceScanner&) = delete;
    PieceScanner& operator=(const PieceScanner&) = delete;

    // Starts on a window with `helpers` pool workers beside the reading
    // thread: piece i is [offsets[i], offsets[i + 1]) of it. The previous
    // window is over.
    void start(std::string_view window, std::vector<std::uint64_t> offsets, std::span<const std::uint8_t> slot_map,
               std::size_t helpers);
    std::size_t pieces() const noexcept;
    // The chunk of piece i, the pieces taken in order.
    Chunk take(std::size_t i);
    // A chunk's buffers, for a later piece to reuse.
    void give(ChunkStorage buffer);
    // No further piece of the window is taken: helpers stop.
    void stop() noexcept;

private:
    struct Window;
    std::shared_ptr<core::SharedPool> pool_;
    std::shared_ptr<Window> window_;
    // Windows that helpers may still hold.
    std::vector<std::shared_ptr<Window>> windows_;
};

}  // namespace korvalin::cif::reader::bulk
