#pragma once
// The category projection of the streaming mmCIF reader: while the text
// streams past, it keeps the metadata categories of the first data block
// (and any category the caller asks for) as a small `Document`, and keeps a
// running account of atom_site: seen or not, how many loops and complete
// rows, the model number of each run of rows, and whether the category was
// well formed. Only the first data block is looked at.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cif/document/document.hpp"
#include "cif/document/document_sink.hpp"
#include "cif/syntax/parser.hpp"
#include "core/io/category_filter.hpp"

namespace korvalin::cif::reader {

// The caller's choice of further categories to keep.
using CategoryPredicate = std::function<bool(std::string_view category)>;

// The metadata categories the lowering reads, kept subject to the filter.
bool is_metadata_category(std::string_view name) noexcept;

// What the projection saw, once the text has ended.
struct Projection {
    Document document;
    // One entry per run of consecutive complete atom_site rows with one
    // model number (a row without a model number counts as model 1).
    std::vector<std::int64_t> model_numbers;
    std::uint64_t atom_site_loops = 0;
    std::uint64_t atom_site_rows = 0;
    bool atom_site_seen = false;
    // Cleared by an atom_site value outside a loop, an item repeated in one
    // loop, or a loop that ends inside a row.
    bool atom_site_clean = true;
    // A refln or diffrn_refln loop: the block holds reflections (a
    // structure-factor file).
    bool reflections_seen = false;
};

// Part of the direct sink; never used alone. Each operation mirrors the
// parser event of the same name.
class ProjectionSink {
public:
    ProjectionSink(core::CategoryFilter filter, CategoryPredicate extra);

    void block(std::string_view name);
    void begin_loop(std::span<const LoopItem> items);
    void value(std::uint32_t index, std::string_view category, std::string_view item, std::string_view text,
               QuoteStyle quote, const core::ByteSpan& span);
    void end_row();
    void close_loop();
    // Row bookkeeping for a row lowered in bulk: counts it under its model number.
    void count_row(std::optional<std::int64_t> model);
    // Takes whole rows of an open loop of the first block that holds no
    // atom_site item, keeping what `value` would keep; the bytes taken, or
    // nothing (the parser then goes on token by token).
    std::optional<std::uint64_t> bulk_rows(std::string_view rest);

    Projection finish() &&;

    // The document kept so far.
    const Document& document() const noexcept { return documents_.document(); }
    bool active() const noexcept { return data_blocks_ == 1; }
    bool in_atom_site_loop() const noexcept { return in_atom_site_loop_; }
    bool loop_all_atom_site() const noexcept { return loop_all_atom_site_; }
    std::uint64_t row_values() const noexcept { return row_values_; }
    std::uint64_t data_blocks() const noexcept { return data_blocks_; }
    bool keeps_extra(std::string_view category) const { return extra_ && extra_(category); }

private:
    // Whether values of the category are kept in the document.
    bool keeps(std::string_view category) const;
    // Whether a loop's item is stored: those of a kept category, but of the
    // anisotropy table only the items its lowering reads unless a caller
    // keeps the category for itself.
    bool keeps_item(std::string_view category, std::string_view item) const;
    // The same for an item outside a loop, remembered for the last category asked.
    bool keeps_scalar(std::string_view category);

    std::optional<std::int64_t> model_number_;
    core::CategoryFilter filter_;
    DocumentSink documents_;
    std::vector<std::int64_t> model_numbers_;
    std::uint64_t atom_site_loops_ = 0;
    std::uint64_t atom_site_rows_ = 0;
    bool atom_site_seen_ = false;
    bool atom_site_clean_ = true;
    bool reflections_seen_ = false;
    bool model_item_present_ = false;
    std::uint32_t model_item_index_ = 0;
    CategoryPredicate extra_;
    std::uint64_t data_blocks_ = 0;
    std::uint64_t row_values_ = 0;
    bool in_atom_site_loop_ = false;
    bool loop_all_atom_site_ = false;
    // Per column of the open loop: whether its values are kept (1) or not (0).
    std::vector<std::uint8_t> loop_keeps_;
    // The category of the last item outside a loop and whether it is kept.
    std::string_view scalar_category_;
    bool scalar_keeps_ = false;
};

}  // namespace korvalin::cif::reader
