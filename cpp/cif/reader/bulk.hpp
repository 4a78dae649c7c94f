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

namespace korvalin::core {
class SharedPool;
}  // namespace korvalin::core

namespace korvalin::cif::reader::bulk {

// The scan takes a loop whose rest is at least kLeastSerialText bytes long,
// on this thread alone; helpers join it from kLeastText bytes on.
inline constexpr std::uint64_t kLeastSerialText = 16'384;
inline constexpr std::uint64_t kLeastText = 262'144;
inline constexpr std::uint64_t kWindowBytes = 4'194'304;
inline constexpr std::uint64_t kPieceBytes = 65'536;
inline constexpr std::uint64_t kBytesPerRow = 48;
// Per loop item: its atom_site field, this for an item not lowered, or
// kCompared for an atom_site item that no field holds, whose values are kept
// only to compare the models of an ensemble.
inline constexpr std::uint8_t kNotLowered = 255;
inline constexpr std::uint8_t kCompared = 254;

// The rows of one scanned piece. Every row has a value for each kept (lowered
// or compared) loop item, so the values are stored flat, `width` per row, in
// loop order.
struct Chunk {
    bool stopped = false;           // a non-value token ended the piece
    std::uint64_t stop_offset = 0;  // that token's offset within the piece
    bool row_boundary = false;      // no row was left unfinished
    std::uint32_t width = 0;        // lowered values per row
    std::size_t row_count = 0;      // complete rows
    std::vector<CifValueRef> values;

    std::size_t rows() const noexcept { return row_count; }
};

// Value buffers handed back once their rows are lowered, for later pieces,
// so that a long loop reuses a few warm buffers instead of mapping fresh
// memory per piece. Safe to share between threads.
class BufferPool {
public:
    std::vector<CifValueRef> take();
    void give(std::vector<CifValueRef> buffer);

private:
    std::mutex mutex_;
    std::vector<std::vector<CifValueRef>> free_;
};

// The kept loop items: for each of them, in loop order, its slot (a field or
// kCompared).
std::vector<std::uint8_t> kept_slots(std::span<const std::uint8_t> slot_map);

// Fills `row` from row `r` of a chunk scanned with the same slot map, and
// `compared` (cleared first) with its compared values in loop order.
void fill_row(const Chunk& chunk, std::size_t r, std::span<const std::uint8_t> kept, lower::AtomSiteRow& row,
              std::vector<CifValueRef>& compared);

// The cut offsets of a window: 0, then the offset just after the first line
// feed at or after each further 64 KiB, then the window's length.
std::vector<std::uint64_t> cuts(std::string_view window);

// Lexes one piece into rows of the loop described by `slot_map`.
Chunk scan(std::string_view piece, std::span<const std::uint8_t> slot_map);
// The same, reusing `storage` (cleared first) for the chunk's values.
Chunk scan(std::string_view piece, std::span<const std::uint8_t> slot_map, std::vector<CifValueRef> storage);

// Scans the pieces of a window for the reading thread, which takes them in
// order, while helpers on the pool scan ahead of it (at most kAhead pieces
// past the one it takes). The reading thread never waits for a helper: a
// piece a helper is still scanning when the reading thread takes it is
// scanned again on the reading thread, and the helper's chunk goes unused.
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
    // A chunk's value buffer, for a later piece to reuse.
    void give(std::vector<CifValueRef> buffer);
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
