/*
 * Takes the parser's events and feeds them to two consumers: the projection, which keeps document
 * categories and counts atom_site, and the lowering, which builds atoms row by row. loop_state_
 * goes from 0 to 1 when the first atom_site loop opens and to 2 when it closes, and rows are
 * lowered while it is 1. Between rows, bulk_rows may take many rows at once from the remaining
 * text and return how far it got; the parser reads on from there. Once aborted_ is set, further
 * events are ignored. finish() uses the sink up and hands out both results.
 */
#include "cif/reader/direct_sink.hpp"

#include <algorithm>
#include <atomic>
#include <expected>
#include <limits>

#include "cif/reader/bulk.hpp"
#include "core/parallel/ordered.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::cif::reader {

namespace {

constexpr std::string_view kAtomSite = "atom_site";
// From this length on the constructor passes an estimate to the lowering: 67,108,864 bytes at 90
// each give 745,654. One byte less passes 0.
constexpr std::uint64_t kLargeInput = 67'108'864;
constexpr std::uint64_t kBytesPerPosition = 90;

// The scan of a piece never fails by itself; its failures are in the chunk.
struct NoScanError {};

core::Diagnostic scan_failure(const core::BlockExecutionError<NoScanError>& error) {
    using Kind = core::BlockExecutionError<NoScanError>::Kind;
    switch (error.kind) {
        case Kind::Memory: return error.memory.to_diagnostic();
        case Kind::Cancelled: return core::Diagnostic(core::Code::error(1904));
        case Kind::WorkerPanicked:
        case Kind::Block: break;
    }
    return core::Diagnostic(core::Code::error(9001)).with_message(core::kWorkerPanickedMessage);
}

// Pool workers that scan pieces beside the reading thread: none on a pool
// worker, inside another parallel loop, or with one worker.
std::size_t scan_helpers(const core::ExecutionContext& context) {
    const auto& pool = context.pool() ? context.pool() : core::SharedPool::global();
    if (!pool->has_workers() || core::SharedPool::on_worker_thread() || core::parallel_detail::block_depth() != 0) {
        return 0;
    }
    // The reading thread is one of the workers: 8 allowed on a pool of 4 threads gives 4, hence 3
    // helpers.
    const std::size_t workers = std::min(context.workers(), pool->threads());
    return workers < 2 ? 0 : workers - 1;
}

// A category of the ModelCIF projection: its name starts with "ma_".
inline bool is_model_category(std::string_view category) noexcept {
    return category.size() >= 3 && category[0] == 'm' && category[1] == 'a' && category[2] == '_';
}

std::optional<std::int64_t> model_of(const lower::TextRow& row) noexcept { return row.integer(lower::Field::ModelNum); }

std::optional<std::int64_t> model_of(const lower::ScannedRow& row) noexcept { return row.values().model_number(); }

bool is_char_boundary(std::string_view text, std::uint64_t offset) noexcept {
    // UTF-8 continuation bytes have the top bits 10: 0xA9 masks to 0x80 and is no boundary, 0xC3
    // masks to 0xC0 and is one. An offset at or past the end counts as a boundary.
    return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

}  // namespace

DirectSink::DirectSink(const core::ReadOptions& options, CategoryPredicate extra, std::uint64_t input_length,
                       const core::ExecutionContext* context)
    : options_(options),
      lowering_(options, input_length >= kLargeInput ? input_length / kBytesPerPosition : 0),
      projection_(options.categories, std::move(extra)),
      context_(context) {}

// Defined here because destroying scanner_ needs the complete bulk::PieceScanner.
DirectSink::~DirectSink() = default;
DirectSink::DirectSink(DirectSink&&) noexcept = default;

void DirectSink::block(std::string_view name) {
    if (aborted_) return;
    projection_.block(name);
}

void DirectSink::begin_loop(std::span<const LoopItem> items) {
    if (aborted_) return;
    projection_.begin_loop(items);
    // Asks about the loop just opened, so the projection has to see it first. A second atom_site
    // loop finds loop_state_ at 2 and is not lowered.
    if (!projection_.in_atom_site_loop() || loop_state_ != 0) return;
    loop_state_ = 1;
    slot_map_.clear();
    slot_map_.reserve(items.size());
    bool compared = false;
    for (const LoopItem& item : items) {
        std::uint8_t slot = bulk::kNotLowered;
        if (item.category == kAtomSite) {
            if (auto field = lower::field_from_item(item.item)) {
                slot = static_cast<std::uint8_t>(*field);
            } else {
                slot = bulk::kCompared;
                compared = true;
            }
        }
        slot_map_.push_back(slot);
    }
    shape_ = bulk::row_shape(slot_map_);
    kept_at_.clear();
    kept_at_.reserve(slot_map_.size());
    std::uint32_t width = 0;
    // Kept columns are numbered in loop order, as in the rows of a bulk chunk. With a field, an
    // item of another category and a compared item, the positions are 0, absent and 1, and width
    // ends at 2.
    for (std::uint8_t slot : slot_map_)
        kept_at_.push_back(slot == bulk::kNotLowered ? lower::RawLayout::kAbsent : width++);
    row_cells_.assign(width, lower::RawValue{});
    row_layout_ = lower::RawLayout{};
    lowering_.set_compared_items(compared);
    // The document holds what the projection has kept so far, which is enough to start a model;
    // lower_direct calls refresh with the finished document at the end.
    const Document& kept = projection_.document();
    if (!kept.blocks.empty()) {
        lower::PreparedModel prepared = lower::prepare_model(kept.blocks.front(), options_, {});
        lowering_.install(std::move(prepared));
    } else {
        findings_.push_back(core::Diagnostic(core::Code::error(1106)));
    }
}

void DirectSink::value(std::uint32_t column, std::string_view category, std::string_view item, std::string_view text,
                       QuoteStyle quote, const core::ByteSpan& span) {
    if (aborted_) return;
    projection_.value(column, category, item, text, quote, span);
    if (loop_state_ != 1 || column >= slot_map_.size()) return;
    const std::uint8_t slot = slot_map_[column];
    if (slot == bulk::kCompared) {
        compared_.push_back(CifValueRef::parse(text, quote));
    } else if (slot != bulk::kNotLowered) {
        const std::uint32_t at = kept_at_[column];
        row_cells_[at] = lower::RawValue{text, quote};
        // The layout is set anew for each row, so a field whose value has not come stays absent.
        // If two items name one field, the later column replaces the earlier, the same rule as in
        // row_shape.
        row_layout_.set(static_cast<lower::Field>(slot), at);
    }
}

void DirectSink::end_row() {
    if (aborted_) return;
    projection_.end_row();
    if (loop_state_ != 1) return;
    lowering_.end_row(lower::TextRow(row_cells_.data(), row_layout_), row_index_, compared_);
    // Clearing the layout is enough to forget the row: old cells stay in row_cells_, but no field
    // points at them.
    row_layout_ = lower::RawLayout{};
    compared_.clear();
    ++row_index_;
}

void DirectSink::close_loop() {
    if (aborted_) return;
    if (loop_state_ == 1) {
        lowering_.close_model();
        loop_state_ = 2;
    }
    projection_.close_loop();
}

std::optional<std::uint64_t> DirectSink::bulk_rows(std::string_view rest) {
    if (auto taken = atom_site_rows(rest)) return taken;
    return metadata_rows(rest);
}

std::optional<std::uint64_t> DirectSink::metadata_rows(std::string_view rest) {
    // While the atom_site loop is open its rows must reach the lowering, so a refused bulk scan
    // leads back to single values, not to the projection's own scan.
    if (aborted_ || loop_state_ == 1) return std::nullopt;
    return projection_.bulk_rows(rest);
}

std::optional<std::uint64_t> DirectSink::atom_site_rows(std::string_view text) {
    taken_feeds_.reset();
    // The scan tells the projection only a row's model number, so a loop whose values the document
    // is to keep, or that mixes categories, goes value by value. row_values() of 0 means the
    // parser stands between rows; starting inside one would shift the columns.
    if (aborted_ || loop_state_ != 1 || !projection_.in_atom_site_loop() || !projection_.loop_all_atom_site() ||
        !projection_.active() || projection_.row_values() != 0 || projection_.keeps_extra(kAtomSite)) {
        return std::nullopt;
    }
    if (context_ == nullptr) {
        if (!own_context_) own_context_.emplace();
        context_ = &*own_context_;
    }
    const core::ExecutionContext& context = *context_;
    const std::span<const std::uint8_t> slot_map(slot_map_);
    const bulk::RowShape& shape = shape_;
    const std::uint64_t row_base = row_index_;
    std::uint64_t lowered = 0;
    std::uint64_t consumed = 0;
    // The line feeds of the bytes before `consumed`, from the pieces' counts.
    LineFeeds feeds;
    std::uint64_t start = 0;
    std::vector<CifValueRef> compared;
    bulk::BufferPool buffers;

    auto stop = [&]() -> std::optional<std::uint64_t> {
        // Rows are numbered row_base + lowered while the scan runs, and row_index_ catches up
        // here, so that the parser's next row continues the numbering.
        row_index_ = row_base + lowered;
        if (consumed == 0) return std::nullopt;
        taken_feeds_ = feeds;
        return consumed;
    };
    // Adds the line feeds of `counted`, which starts at `at` of the text.
    auto add_feeds = [&](LineFeeds counted, std::uint64_t at) {
        if (counted.count == 0) return;
        feeds.count += counted.count;
        // Pieces have to be added in file order, since the last one with a line feed sets
        // past_last: a piece at 65,600 whose own past_last is 65,500 gives 131,100.
        feeds.past_last = at + counted.past_last;
    };
    auto fail = [&](core::Diagnostic finding) -> std::optional<std::uint64_t> {
        findings_.push_back(std::move(finding));
        aborted_ = true;
        row_index_ = row_base + lowered;
        // Claims the whole text, so that the parser has nothing left to read here; aborted_ makes
        // the events that follow do nothing.
        return text.size();
    };

    // With helpers, the pieces are scanned by them ahead of this thread and
    // by this thread itself, which never waits for them; alone, one piece
    // after the other on this thread.
    std::size_t helpers = text.size() >= bulk::kLeastText ? scan_helpers(context) : 0;
    std::optional<core::AdmissionGuard> admitted;
    if (helpers != 0) {
        // This thread counts as one unit. A request for 4 that is granted 2 leaves 1 helper, and a
        // grant of 1 leaves none, which selects the scan on this thread. No grant at all is
        // reported as a cancelled read.
        admitted = context.admission()->acquire(helpers + 1, context.cancellation());
        if (!admitted) return fail(core::Diagnostic(core::Code::error(1904)));
        helpers = admitted->units() - 1;
        if (helpers != 0 && !scanner_) {
            const auto& pool = context.pool() ? context.pool() : core::SharedPool::global();
            scanner_ = std::make_unique<bulk::PieceScanner>(pool);
        }
    }

    std::uint64_t window_bytes = bulk::kWindowBytes;
    while (start < text.size()) {
        std::uint64_t end = std::min<std::uint64_t>(text.size(), start + window_bytes);
        window_bytes = std::min(2 * window_bytes, bulk::kLargestWindowBytes);
        if (end < text.size()) {
            // The window is stretched to just after the next line feed. Without one, the scan ends
            // before this window and the parser gets the rest.
            const std::size_t lf = text.find('\n', static_cast<std::size_t>(end));
            if (lf == std::string_view::npos) return stop();
            end = lf + 1;
        }
        if (!is_char_boundary(text, start) || !is_char_boundary(text, end)) return stop();
        const std::string_view window = text.substr(start, end - start);
        std::vector<std::uint64_t> offsets = bulk::cuts(window);
        const std::size_t pieces = offsets.size() - 1;
        std::uint64_t longest = 0;
        for (std::size_t i = 0; i < pieces; ++i) longest = std::max(longest, offsets[i + 1] - offsets[i]);
        // The tokens of a piece's rows, and on a helper their values too.
        const std::uint64_t piece_rows = longest / bulk::kBytesPerRow + 1;
        // An estimate from the longest piece: 65,600 bytes at 48 per row give 1,367 rows, and a
        // width of 10 makes 13,670 values.
        const std::uint64_t piece_bytes = piece_rows * shape.width * sizeof(lower::RawValue);
        const std::uint64_t helper_piece_bytes = piece_bytes + piece_rows * sizeof(lower::RowValues);

        std::atomic<bool> halted{false};
        std::size_t next_piece = 0;
        bool window_done = true;
        auto consumer = [&](bulk::Chunk&& chunk) {
            // The piece's number comes from counting calls, so chunks must arrive in file order.
            const std::size_t piece = next_piece++;
            if (!window_done) return;
            const std::uint64_t piece_start = start + offsets[piece];
            if (!chunk.row_boundary) {
                // Nothing of this piece has been lowered yet, so the parser can read it again from
                // its start without doubling a row.
                consumed = piece_start;
                window_done = false;
                // A relaxed store is enough: the flag only spares the producer useless scans,
                // while window_done keeps later chunks out.
                halted.store(true, std::memory_order_relaxed);
                return;
            }
            // Rows whose values a helper read, or rows read here.
            const auto lower_rows = [&](auto row_at) {
                for (std::size_t r = 0; r < chunk.rows(); ++r) {
                    const auto row = row_at(r);
                    if (!shape.compared.empty()) bulk::compared_values(chunk.row(r), shape, compared);
                    // No value events reach the projection during the scan, so rows are counted
                    // here; lower_direct tests that count.
                    projection_.count_row(model_of(row));
                    lowering_.end_row(row, row_base + lowered, compared);
                    ++lowered;
                }
            };
            if (chunk.has_values()) {
                lower_rows(
                    [&](std::size_t r) { return lower::ScannedRow(chunk.row(r), shape.layout, chunk.row_values[r]); });
            } else {
                lower_rows([&](std::size_t r) { return lower::TextRow(chunk.row(r), shape.layout); });
            }
            if (chunk.stopped) {
                consumed = piece_start + chunk.stop_offset;
                // The chunk's own count covers the whole piece, beyond the token that stopped it,
                // so the part before the token is counted anew.
                add_feeds(bulk::line_feeds(text.substr(piece_start, chunk.stop_offset)), piece_start);
                window_done = false;
                halted.store(true, std::memory_order_relaxed);
            } else {
                add_feeds(chunk.line_feeds, piece_start);
            }
            // Comes last, because the rows lowered above read from these buffers.
            if (helpers != 0) {
                scanner_->give(std::move(chunk).storage());
            } else {
                buffers.give(std::move(chunk).storage());
            }
        };
        if (helpers != 0) {
            // What the pieces scanned ahead hold, charged while the window is read.
            const std::uint64_t ahead = bulk::PieceScanner::kAhead + 1;
            // The product could wrap to a small number that the budget would grant; the largest
            // value is asked for instead.
            const std::uint64_t bytes = helper_piece_bytes > std::numeric_limits<std::uint64_t>::max() / ahead
                                            ? std::numeric_limits<std::uint64_t>::max()
                                            : helper_piece_bytes * ahead;
            auto reserved = context.try_reserve(bytes);
            if (!reserved) return fail(reserved.error().to_diagnostic());
            scanner_->start(window, offsets, slot_map, helpers);
            for (std::size_t piece = 0; piece < pieces && window_done; ++piece) {
                if (context.is_cancelled()) {
                    // Helpers are told to stop before the early return, just as after the loop,
                    // since no further piece will be taken.
                    scanner_->stop();
                    return fail(core::Diagnostic(core::Code::error(1904)));
                }
                consumer(scanner_->take(piece));
            }
            scanner_->stop();
        } else {
            // Every piece is scanned on this thread (below), its rows' values
            // read as each row is scanned, while its bytes are in the cache.
            auto producer = [&](std::size_t begin, std::size_t) -> std::expected<bulk::Chunk, NoScanError> {
                if (halted.load(std::memory_order_relaxed)) return bulk::Chunk{};
                return bulk::scan(window.substr(offsets[begin], offsets[begin + 1] - offsets[begin]), slot_map,
                                  buffers.take(), true);
            };
            // Alone means on this thread: a loop inside this guard hands no
            // piece to the pool (a few pieces of a short loop would cost the
            // pool's wake-ups and no gain).
            const core::parallel_detail::BlockDepthGuard alone;
            auto outcome = core::try_for_each_block_in(context, pieces, 1, piece_bytes, producer, consumer);
            if (!outcome) return fail(scan_failure(outcome.error()));
        }
        if (!window_done) return stop();
        // The whole window was lowered, so both offsets move to its end; the consumer sets
        // consumed only when a piece ends the scan early.
        consumed = end;
        start = end;
    }
    return stop();
}

DirectOutput DirectSink::finish() && {
    StreamedModels models = std::move(lowering_).finish();
    Projection projection = std::move(projection_).finish();
    return DirectOutput{std::move(projection), std::move(findings_), std::move(models)};
}

void ProjectedSink::block(std::string_view name) {
    direct_.block(name);
    // The count stays at its maximum and cannot wrap round to 1, the value that marks the first
    // block in the tests below.
    if (blocks_ < std::numeric_limits<std::uint64_t>::max()) ++blocks_;
    projection_.block();
}

std::optional<std::uint64_t> ProjectedSink::bulk_rows(std::string_view rest) {
    if (auto taken = direct_.atom_site_rows(rest)) return taken;
    // The values of "ma_" items are also the projection's, one by one.
    const bool model_items = std::any_of(loop_items_.begin(), loop_items_.end(),
                                         [](const LoopItem& item) { return is_model_category(item.category); });
    if (!model_items) return direct_.metadata_rows(rest);
    // Model values are taken from the first block, and only until the projection fails.
    if (blocks_ != 1 || loop_items_.empty() || projection_.failed()) return std::nullopt;
    const std::string_view category = loop_items_.front().category;
    // projection_.bulk_rows bypasses direct_, so a category that the document keeps as well has to
    // come value by value.
    if (!is_model_category(category) || is_metadata_category(category) || direct_.projection().keeps_extra(category)) {
        return std::nullopt;
    }
    for (const LoopItem& item : loop_items_) {
        if (item.category != category) return std::nullopt;
    }
    return projection_.bulk_rows(loop_items_, rest);
}

void ProjectedSink::value(std::uint32_t column, std::string_view category, std::string_view item, std::string_view text,
                          QuoteStyle quote, const core::ByteSpan& span) {
    // direct_ gets the model values too, because the document may keep their category; the model
    // projection then gets them typed.
    direct_.value(column, category, item, text, quote, span);
    if (blocks_ == 1 && is_model_category(category) && !projection_.failed()) {
        projection_.value(category, item, CifValueRef::parse(text, quote), span);
    }
}

}  // namespace korvalin::cif::reader
