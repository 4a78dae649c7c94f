#pragma once
// The sink through which the direct mmCIF reader lowers atom_site rows while
// the text is still being parsed: no document of atom_site is ever built.
// The projection keeps the other categories; the row lowering turns each
// complete row into an atom. Large loops are scanned in parallel
// (`bulk_rows`) under the caller's execution context.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cif/lower/atom_site_row.hpp"
#include "cif/lower/text_row.hpp"
#include "cif/reader/bulk.hpp"
#include "cif/reader/projection.hpp"
#include "cif/reader/row_lowering.hpp"
#include "cif/syntax/parser.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/io/read_options.hpp"

namespace korvalin::cif::reader {

namespace bulk {
class PieceScanner;
}  // namespace bulk

// Everything the sink made, handed to `finish_direct`.
struct DirectOutput {
    Projection projection;
    // The sink's own findings; any of them fails the read.
    std::vector<core::Diagnostic> findings;
    StreamedModels models;
};

class DirectSink final : public ValueSink {
public:
    // `input_length` sizes the first model; `options` and `context` (the
    // default context when null; it bounds the parallel scan of large loops)
    // must outlive the sink.
    DirectSink(const core::ReadOptions& options, CategoryPredicate extra, std::uint64_t input_length,
               const core::ExecutionContext* context = nullptr);
    // Waits for a helper of the parallel scan still inside a piece of the text.
    ~DirectSink() override;
    DirectSink(DirectSink&&) noexcept;

    void block(std::string_view name) override;
    void begin_loop(std::span<const LoopItem> items) override;
    void value(std::uint32_t column, std::string_view category, std::string_view item, std::string_view text,
               QuoteStyle quote, const core::ByteSpan& span) override;
    void end_row() override;
    // The rows of the atom_site loop in bulk, else those of a metadata loop.
    std::optional<std::uint64_t> bulk_rows(std::string_view rest) override;
    // Those of the atom_site rows taken in bulk, counted as they were scanned.
    std::optional<LineFeeds> bulk_line_feeds() const override { return taken_feeds_; }
    void close_loop() override;

    // The bulk path of the atom_site loop (`bulk_rows` first tries it).
    std::optional<std::uint64_t> atom_site_rows(std::string_view rest);
    // The rows of any other loop of the first block, kept or skipped in bulk.
    std::optional<std::uint64_t> metadata_rows(std::string_view rest);

    DirectOutput finish() &&;

    const ProjectionSink& projection() const noexcept { return projection_; }
    // The atom_site field of each item of the lowered loop (bulk::kNotLowered:
    // not lowered; bulk::kCompared: compared between models only).
    std::span<const std::uint8_t> slot_map() const noexcept { return slot_map_; }

private:
    const core::ReadOptions& options_;
    RowLowering lowering_;
    // The row being read token by token: its kept tokens, where its fields
    // lie (as far as they have come), and its compared values.
    std::vector<lower::RawValue> row_cells_;
    lower::RawLayout row_layout_;
    std::vector<CifValueRef> compared_;
    std::vector<std::uint32_t> kept_at_;  // per loop item, its kept position
    bulk::RowShape shape_;                // of the rows read in bulk
    std::uint64_t row_index_ = 0;
    ProjectionSink projection_;
    std::vector<core::Diagnostic> findings_;
    std::vector<std::uint8_t> slot_map_;
    std::uint8_t loop_state_ = 0;  // 0 before the atom_site loop, 1 inside it, 2 after it
    const core::ExecutionContext* context_;
    std::optional<core::ExecutionContext> own_context_;
    bool aborted_ = false;  // the parallel scan failed; the read fails with its finding
    // The line feeds of the bytes the last bulk path took.
    std::optional<LineFeeds> taken_feeds_;
    // Kept until the sink ends, so that the read finishes its other work
    // before waiting for a helper still inside a piece.
    std::unique_ptr<bulk::PieceScanner> scanner_;
};

// The second projection of a `ProjectedSink` (the ModelCIF categories).
class StreamProjection : public CifEventSink {
public:
    // Told of every data block, the implicit one before any header included.
    virtual void block() noexcept {}
    // Offered the rest of the input after the first complete row of a loop
    // of one "ma_" category that no other consumer keeps; the bytes of the
    // whole rows it took, or nothing. The parser skips what it took.
    virtual std::optional<std::uint64_t> bulk_rows(std::span<const LoopItem> items, std::string_view rest) {
        (void)items;
        (void)rest;
        return std::nullopt;
    }
    // A projection that has failed receives nothing more.
    virtual bool failed() const noexcept { return false; }
};

// A direct sink that also hands the values of the "ma_" categories of the
// first data block, typed, to a second projection.
class ProjectedSink final : public ValueSink {
public:
    ProjectedSink(DirectSink direct, StreamProjection& projection)
        : direct_(std::move(direct)), projection_(projection) {}

    void block(std::string_view name) override;
    void begin_loop(std::span<const LoopItem> items) override {
        direct_.begin_loop(items);
        loop_items_ = items;
    }
    void value(std::uint32_t column, std::string_view category, std::string_view item, std::string_view text,
               QuoteStyle quote, const core::ByteSpan& span) override;
    void end_row() override { direct_.end_row(); }
    // The direct sink's bulk path for atom_site; the projection's for a loop
    // of one "ma_" category the direct sink does not keep.
    std::optional<std::uint64_t> bulk_rows(std::string_view rest) override;
    std::optional<LineFeeds> bulk_line_feeds() const override { return direct_.bulk_line_feeds(); }
    void close_loop() override {
        direct_.close_loop();
        loop_items_ = {};
    }

    // The direct sink's output; the paired projection is finished by its owner.
    DirectOutput finish() && { return std::move(direct_).finish(); }

private:
    DirectSink direct_;
    StreamProjection& projection_;
    std::span<const LoopItem> loop_items_;
    std::uint64_t blocks_ = 0;
};

}  // namespace korvalin::cif::reader
