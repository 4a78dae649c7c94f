/*
 * Reads rows of CIF values in pieces that several threads can scan at once. `cuts` splits a window
 * after line feeds, `scan` turns one piece into a flat array of values, and `PieceScanner` spreads
 * the pieces over a pool. After `start`, helpers work ahead as far as the horizon that `take`
 * raises, and the reading thread takes the chunks, scanning a piece itself when no helper has
 * finished it. Claims settle who scans a piece, and storage given back is reused by later scans.
 */
#include "cif/reader/bulk.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "cif/lower/atom_builder.hpp"
#include "cif/syntax/value_scanner.hpp"
#include "core/parallel/claims.hpp"
#include "core/parallel/shared_pool.hpp"

namespace korvalin::cif::reader::bulk {

// Skipped items get no column, so the columns stay dense: field, skipped, compared, field gives
// columns 0, 1 and 2, a width of 3 and `compared` = {1}.
RowShape row_shape(std::span<const std::uint8_t> slot_map) {
    RowShape shape;
    for (std::uint8_t slot : slot_map) {
        if (slot == kNotLowered) continue;
        if (slot == kCompared) {
            shape.compared.push_back(shape.width);
        } else {
            shape.layout.set(static_cast<lower::Field>(slot), shape.width);
        }
        ++shape.width;
    }
    return shape;
}

void compared_values(const lower::RawValue* row, const RowShape& shape, std::vector<CifValueRef>& out) {
    out.clear();
    for (std::uint32_t at : shape.compared) out.push_back(CifValueRef::parse(row[at].text, row[at].quote));
}

ChunkStorage BufferPool::take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    ChunkStorage out = std::move(free_.back());
    free_.pop_back();
    return out;
}

void BufferPool::give(ChunkStorage buffer) {
    if (buffer.values.capacity() == 0 && buffer.row_values.capacity() == 0) return;
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(buffer));
}

// Each cut is the byte after the first line feed at or past the target. With a piece size of 10, a
// window of 30 bytes and line feeds at 12 and 29, the offsets are 0, 13 and 30. There are always
// at least two; an empty window gives 0 and 0.
std::vector<std::uint64_t> cuts(std::string_view window) {
    const std::uint64_t n = window.size();
    std::vector<std::uint64_t> out{0};
    if (n > kPieceBytes) {
        std::uint64_t a = kPieceBytes;
        for (;;) {
            const std::size_t lf = window.find('\n', static_cast<std::size_t>(a));
            if (lf == std::string_view::npos) break;
            a = lf + 1;
            if (a >= n) break;
            out.push_back(a);
            if (a > std::numeric_limits<std::uint64_t>::max() - kPieceBytes) break;
            a += kPieceBytes;
            if (a >= n) break;
        }
    }
    out.push_back(n);
    return out;
}

LineFeeds line_feeds(std::string_view text) noexcept {
    LineFeeds out;
    if (text.empty()) return out;
    out.count = count_line_feeds(text.data(), text.size());
    if (out.count != 0) {
        const void* last = memrchr(text.data(), '\n', text.size());
        out.past_last = static_cast<std::uint64_t>(static_cast<const char*>(last) - text.data()) + 1;
    }
    return out;
}

Chunk scan(std::string_view piece, std::span<const std::uint8_t> slot_map, bool values) {
    return scan(piece, slot_map, ChunkStorage{}, values);
}

Chunk scan(std::string_view piece, std::span<const std::uint8_t> slot_map, ChunkStorage storage, bool values) {
    Chunk chunk;
    if (slot_map.empty()) return chunk;
    storage.values.clear();
    storage.row_values.clear();
    chunk.values = std::move(storage.values);
    chunk.row_values = std::move(storage.row_values);
    const RowShape shape = row_shape(slot_map);
    const std::uint32_t width = shape.width;
    chunk.width = width;
    chunk.values.reserve(static_cast<std::size_t>(piece.size() / kBytesPerRow) * width);
    if (values) chunk.row_values.reserve(static_cast<std::size_t>(piece.size() / kBytesPerRow));
    ValueScanner scanner(piece);
    std::size_t r = 0;
    const std::size_t items = slot_map.size();
    const std::size_t row_width = width;
    std::size_t rows = 0;
    bool text_field = false;
    const ValueScanner::Step step = scanner.run([&](std::string_view text, QuoteStyle quote, std::size_t) {
        if (quote == QuoteStyle::TextField) [[unlikely]] {
            text_field = true;
            return false;
        }
        if (slot_map[r] != kNotLowered) chunk.values.push_back(lower::RawValue{text, quote});
        // `r` counts every item of the row, lowered or not, whereas `values` grows only by the
        // kept ones; a finished row has therefore added exactly `width` values.
        if (++r == items) {
            r = 0;
            if (values) {
                // The row's address is worked out anew each time because an append may have moved
                // the array; the rows before this one are complete, so it starts at rows *
                // row_width.
                lower::AtomBuilder::read_values(lower::TextRow(chunk.values.data() + rows * row_width, shape.layout),
                                                chunk.row_values.emplace_back());
            }
            ++rows;
        }
        return true;
    });
    // A text field or an error discards the whole piece, finished rows included, and the caller
    // gets a default chunk.
    if (text_field || step == ValueScanner::Step::Error) return Chunk{};
    if (step == ValueScanner::Step::Other) {
        chunk.stopped = true;
        chunk.stop_offset = scanner.start();
    }
    // With 3 items and 7 values read, `r` is 1 and `rows` is 2: the piece ended inside a row, and
    // the resize below keeps the values of two rows.
    chunk.row_boundary = r == 0;
    chunk.row_count = rows;
    chunk.line_feeds = line_feeds(piece);
    // Drop the values of an unfinished last row.
    chunk.values.resize(chunk.row_count * row_width);
    return chunk;
}

// One window's pieces and what the reading thread and the helpers share
// about them. Helpers hold it too, so it outlives a helper that the reading
// thread no longer waits for.
struct PieceScanner::Window {
    std::string_view text;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint8_t> slot_map;
    std::size_t count = 0;
    core::WindowClaims claims;
    std::unique_ptr<Chunk[]> chunks;
    std::size_t capacity = 0;
    std::atomic<std::size_t> next{0};
    // Helpers scan only pieces below it.
    std::atomic<std::uint32_t> horizon{0};
    // Helpers started on this window that have not left it yet.
    std::atomic<std::size_t> running{0};
    BufferPool buffers;
    core::JobGroup group;

    Chunk scan_piece(std::size_t i, bool values) {
        return scan(text.substr(offsets[i], offsets[i + 1] - offsets[i]), slot_map, buffers.take(), values);
    }

    // Writes plain members, so no helper may be in the window: `start` reuses only one whose
    // `running` is zero.
    void reset(std::string_view window, std::vector<std::uint64_t> cut, std::span<const std::uint8_t> slots) {
        text = window;
        offsets = std::move(cut);
        slot_map.assign(slots.begin(), slots.end());
        // Chunks scanned for nothing give their buffers back.
        for (std::size_t k = 0; k < count; ++k) buffers.give(std::move(chunks[k]).storage());
        count = offsets.size() - 1;
        if (capacity < count) {
            chunks.reset(new Chunk[count]);
            capacity = count;
        }
        for (std::size_t k = 0; k < count; ++k) chunks[k] = Chunk{};
        claims.reset(count);
        // The reading thread starts at piece 0; helpers take the pieces after it.
        next.store(1, std::memory_order_relaxed);
        // With kAhead at 4 and 10 pieces the horizon is 5, which opens pieces 1 to 4 to the
        // helpers.
        horizon.store(static_cast<std::uint32_t>(std::min(count, 1 + kAhead)), std::memory_order_relaxed);
    }

    void help() noexcept {
        for (std::size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) {
            for (std::uint32_t h = horizon.load(std::memory_order_acquire); k >= h;
                 h = horizon.load(std::memory_order_acquire)) {
                horizon.wait(h, std::memory_order_acquire);
            }
            if (!claims.claim(k)) continue;
            bool done = true;
            try {
                chunks[k] = scan_piece(k, true);
            } catch (...) {
                // The reading thread scans the piece again itself.
                done = false;
            }
            // Comes after the chunk is stored, and also on failure, since the piece would
            // otherwise stay marked as busy.
            claims.complete(k, done);
        }
        // The helper's last touch of the window's state: from here `start` may reset it, and the
        // release pairs with the acquire load there.
        running.fetch_sub(1, std::memory_order_release);
    }

    // No helper starts another piece; helpers waiting for the horizon leave.
    void close() noexcept {
        // Claims close first, so that helpers woken by the new horizon find nothing to claim.
        claims.close();
        horizon.store(std::numeric_limits<std::uint32_t>::max(), std::memory_order_release);
        horizon.notify_all();
    }
};

PieceScanner::PieceScanner(std::shared_ptr<core::SharedPool> pool) : pool_(std::move(pool)) {}

PieceScanner::~PieceScanner() {
    // All windows are closed before the first wait, so that they wind down together.
    for (const auto& window : windows_) window->close();
    for (const auto& window : windows_) window->claims.wait_quiet();
}

void PieceScanner::start(std::string_view window, std::vector<std::uint64_t> offsets,
                         std::span<const std::uint8_t> slot_map, std::size_t helpers) {
    // A helper may still be inside the previous window and is not waited for; an idle window is
    // used instead, or a new one made. The bytes of the old window have to stay readable until
    // that helper is through.
    if (window_) window_->close();
    window_ = nullptr;
    for (const auto& held : windows_) {
        if (held->running.load(std::memory_order_acquire) == 0) {
            window_ = held;
            break;
        }
    }
    if (!window_) window_ = windows_.emplace_back(std::make_shared<Window>());
    Window& w = *window_;
    w.reset(window, std::move(offsets), slot_map);
    if (w.count < 2 || helpers == 0) return;
    const std::size_t count = std::min(helpers, w.count - 1);
    // Set before the spawn, because a helper may finish and count itself out before `spawn`
    // returns.
    w.running.store(count, std::memory_order_relaxed);
    try {
        pool_->spawn(w.group, count, [held = window_] { held->help(); });
    } catch (...) {
        // Nothing was started: the reading thread scans every piece itself.
        w.running.store(0, std::memory_order_relaxed);
    }
}

std::size_t PieceScanner::pieces() const noexcept { return window_ ? window_->count : 0; }

Chunk PieceScanner::take(std::size_t i) {
    Window& w = *window_;
    // For i = 3 of 10 pieces and kAhead at 4 this is 8, so helpers may go up to piece 7.
    const auto horizon = static_cast<std::uint32_t>(std::min(w.count, i + 1 + kAhead));
    if (horizon > w.horizon.load(std::memory_order_relaxed)) {
        w.horizon.store(horizon, std::memory_order_release);
        w.horizon.notify_all();
    }
    for (std::size_t ahead = i + 1;;) {
        const core::WindowClaims::Reach reached = w.claims.reach(i);
        if (reached == core::WindowClaims::Reach::kDone) return std::move(w.chunks[i]);
        if (reached == core::WindowClaims::Reach::kOwn) break;
        // A helper is still on it: this thread scans a free piece ahead, as a
        // helper would, and looks again; with none left, it scans this one
        // itself rather than wait (the helper may not be running at all).
        while (ahead < horizon && !w.claims.claim(ahead)) ++ahead;
        // The scan after the loop builds its own chunk and leaves `chunks[i]` to the busy helper;
        // what that helper stores there goes unused, and `reset` recovers its buffer.
        if (ahead == horizon) break;
        bool done = true;
        try {
            w.chunks[ahead] = w.scan_piece(ahead, true);
        } catch (...) {
            done = false;
        }
        w.claims.complete(ahead, done);
        ++ahead;
    }
    // Free, or still busy: scanned here.
    return w.scan_piece(i, true);
}

void PieceScanner::give(ChunkStorage buffer) {
    if (window_) window_->buffers.give(std::move(buffer));
}

// Does not wait for helpers. The window is kept, so `give` still has a pool, and the destructor
// does the waiting.
void PieceScanner::stop() noexcept {
    if (window_) window_->close();
}

}  // namespace korvalin::cif::reader::bulk
