/*
 * Turns parser events into a small document and a tally of atom_site rows. The first block event
 * opens the gate and the second closes it for good. begin_loop settles per column what is stored,
 * value forwards those values and counts the cells of the current atom_site row, end_row turns
 * that row into a tally entry, and close_loop drops the loop state, so the events must arrive in
 * that order. Rows lowered in bulk enter the tally through count_row, which end_row uses too.
 */
#include "cif/reader/projection.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "cif/lower/anisotropy.hpp"

namespace korvalin::cif::reader {

namespace {

constexpr std::string_view kAtomSite = "atom_site";

constexpr std::array<std::string_view, 17> kMetadata{"cell",
                                                     "entry",
                                                     "exptl",
                                                     "struct",
                                                     "refine",
                                                     "entity",
                                                     "struct_ref",
                                                     "entity_poly",
                                                     "struct_asym",
                                                     "struct_conn",
                                                     "struct_conf",
                                                     "struct_ref_seq",
                                                     "symmetry_equiv",
                                                     "entity_poly_seq",
                                                     "space_group_symop",
                                                     "struct_sheet_range",
                                                     "atom_site_anisotrop"};

}  // namespace

bool is_metadata_category(std::string_view name) noexcept {
    return std::find(kMetadata.begin(), kMetadata.end(), name) != kMetadata.end();
}

// The document sink gets a default filter because the choice of what to keep is made here, before
// a value is passed on.
ProjectionSink::ProjectionSink(core::CategoryFilter filter, CategoryPredicate extra)
    : filter_(std::move(filter)), documents_(DocumentSink::Filter{}), extra_(std::move(extra)) {}

void ProjectionSink::block(std::string_view name) {
    // The counter stops at its maximum instead of wrapping to 0, since a later 1 would count as
    // the first block again.
    if (data_blocks_ < std::numeric_limits<std::uint64_t>::max()) ++data_blocks_;
    if (data_blocks_ == 1) documents_.block(name);
}

void ProjectionSink::begin_loop(std::span<const LoopItem> items) {
    // The previous loop's state goes before the early return, so a loop of a later block leaves
    // loop_keeps_ empty and bulk_rows refuses it.
    in_atom_site_loop_ = false;
    row_values_ = 0;
    model_number_.reset();
    model_item_present_ = false;
    loop_keeps_.clear();
    if (data_blocks_ != 1 || items.empty()) return;
    documents_.begin_loop(items);
    // Every value of the loop goes to its item's column: decided once per item.
    loop_keeps_.reserve(items.size());
    for (const LoopItem& i : items) loop_keeps_.push_back(keeps_item(i.category, i.item));
    const bool any = std::any_of(items.begin(), items.end(), [](const LoopItem& i) { return i.category == kAtomSite; });
    if (!reflections_seen_) {
        reflections_seen_ = std::any_of(items.begin(), items.end(), [](const LoopItem& i) {
            return i.category == "refln" || i.category == "diffrn_refln";
        });
    }
    if (!any) return;
    atom_site_seen_ = true;
    ++atom_site_loops_;
    in_atom_site_loop_ = true;
    loop_all_atom_site_ =
        std::all_of(items.begin(), items.end(), [](const LoopItem& i) { return i.category == kAtomSite; });
    std::vector<std::string_view> names;
    names.reserve(items.size());
    for (const LoopItem& i : items) {
        if (i.category == kAtomSite) names.push_back(i.item);
    }
    // Sorting brings equal names together, so a repeated item is found wherever it stands: id, x,
    // id becomes id, id, x.
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) atom_site_clean_ = false;
    // p counts all items of the loop, as the index given to value does. The first match wins if
    // the item is repeated.
    for (std::size_t p = 0; p < items.size(); ++p) {
        if (items[p].category == kAtomSite && items[p].item == "pdbx_PDB_model_num") {
            if (p <= std::numeric_limits<std::uint32_t>::max()) {
                model_item_present_ = true;
                model_item_index_ = static_cast<std::uint32_t>(p);
            }
            break;
        }
    }
}

void ProjectionSink::value(std::uint32_t index, std::string_view category, std::string_view item, std::string_view text,
                           QuoteStyle quote, const core::ByteSpan& span) {
    if (data_blocks_ != 1) return;
    // Outside a loop the vector is empty, so any index falls through to the check by category.
    const bool keep = index < loop_keeps_.size() ? loop_keeps_[index] != 0 : keeps_scalar(category);
    if (keep) documents_.value(index, category, item, text, quote, span);
    if (category == kAtomSite) {
        atom_site_seen_ = true;
        if (in_atom_site_loop_) {
            ++row_values_;
            if (model_item_present_ && index == model_item_index_) {
                model_number_ = CifValueRef::parse(text, quote).as_integer();
            }
        } else {
            atom_site_clean_ = false;
        }
    } else if (in_atom_site_loop_) {
        // A value of another category still fills a cell of the row, and close_loop needs the full
        // count to notice a row cut short.
        ++row_values_;
    }
}

void ProjectionSink::count_row(std::optional<std::int64_t> model) {
    ++atom_site_rows_;
    const std::int64_t number = model.value_or(1);
    // A number is added only when it differs from the last one, so rows of models 1, 1, 2, 1 give
    // the list 1, 2, 1.
    if (model_numbers_.empty() || model_numbers_.back() != number) model_numbers_.push_back(number);
}

std::optional<std::uint64_t> ProjectionSink::bulk_rows(std::string_view rest) {
    // atom_site loops are refused because their rows must pass through count_row. An empty
    // loop_keeps_ means that no loop of the first block is open.
    if (data_blocks_ != 1 || in_atom_site_loop_ || loop_keeps_.empty()) return std::nullopt;
    return documents_.take_rows(rest, loop_keeps_);
}

void ProjectionSink::end_row() {
    if (!in_atom_site_loop_ || data_blocks_ != 1) return;
    count_row(model_number_);
    row_values_ = 0;
    model_number_.reset();
}

void ProjectionSink::close_loop() {
    // end_row zeroes the count, so a remainder means the loop ended inside a row: ten values in a
    // four-column loop leave 2. The test must come before the reset below.
    if (in_atom_site_loop_ && row_values_ != 0) atom_site_clean_ = false;
    in_atom_site_loop_ = false;
    row_values_ = 0;
    model_number_.reset();
    loop_keeps_.clear();
    if (data_blocks_ == 1) documents_.close_loop();
}

// The cached name is a view, not a copy, so its text must stay valid until the next call. A null
// data pointer means nothing has been asked yet.
bool ProjectionSink::keeps_scalar(std::string_view category) {
    // The items of one category usually follow each other.
    if (scalar_category_.data() == nullptr || scalar_category_ != category) {
        scalar_keeps_ = keeps(category);
        scalar_category_ = category;
    }
    return scalar_keeps_;
}

bool ProjectionSink::keeps(std::string_view category) const {
    // The caller's predicate can keep a category that the filter rejects. It may be empty, and
    // calling an empty std::function throws, hence the test before the call.
    return (is_metadata_category(category) && filter_.keeps_category(category)) || (extra_ && extra_(category));
}

bool ProjectionSink::keeps_item(std::string_view category, std::string_view item) const {
    if (!keeps(category)) return false;
    if (category != "atom_site_anisotrop" || (extra_ && extra_(category))) return true;
    return lower::reads_anisotrop_item(item);
}

Projection ProjectionSink::finish() && {
    Projection out;
    out.document = std::move(documents_).finish();
    out.model_numbers = std::move(model_numbers_);
    out.atom_site_loops = atom_site_loops_;
    out.atom_site_rows = atom_site_rows_;
    out.atom_site_seen = atom_site_seen_;
    out.atom_site_clean = atom_site_clean_;
    out.reflections_seen = reflections_seen_;
    return out;
}

}  // namespace korvalin::cif::reader
