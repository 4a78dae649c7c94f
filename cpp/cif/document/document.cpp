/*
 * Looks up and builds the named parts of a CIF document. Columns within a category and categories
 * within a block each sit in a vector paired with a name index, and both go through one
 * find-or-append helper, so vector position and index entry must change together. Reads run from a
 * row view to the category, then to the column and its value, and a miss at any step comes back as
 * null or an empty optional. Blocks have no index and are scanned in order.
 */
#include "cif/document/document.hpp"

#include <algorithm>
#include <functional>

#include "core/util/assert.hpp"

namespace korvalin::cif {

namespace {

// `name_at` maps a position to the name stored there, so the index can compare a candidate with
// the real text. `make` runs only for a new name.
template <class List, class NameAt>
std::size_t index_or_append(List& list, detail::NameIndex& index, std::string_view name, NameAt&& name_at,
                            auto&& make) {
    // One hash serves the search and, for a new name, the index entry.
    const std::uint64_t hash = detail::text_hash(name);
    if (auto found = index.find_hashed(name, hash, name_at)) return *found;
    // Checked before the cast below, which would otherwise wrap the position to 32 bits.
    KORVALIN_ASSERT(list.size() < UINT32_MAX, "too many names in one CIF container");
    auto position = static_cast<std::uint32_t>(list.size());
    // A container's first few entries share one allocation.
    if (list.capacity() == 0) list.reserve(8);
    list.emplace_back(make());
    index.append_hashed(hash);
    return position;
}

}  // namespace

const CifValue* Rows::value(std::string_view item) const noexcept {
    return category ? category->value(item, row) : nullptr;
}

std::optional<double> Rows::as_float(std::string_view item) const noexcept {
    const CifValue* v = value(item);
    return v ? v->as_float() : std::nullopt;
}

std::optional<std::int64_t> Rows::as_integer(std::string_view item) const noexcept {
    const CifValue* v = value(item);
    return v ? v->as_integer() : std::nullopt;
}

std::size_t Category::column_index_mut(std::string_view item) {
    return index_or_append(
        columns_, index_, item, [this](std::size_t i) -> std::string_view { return columns_[i].first; },
        [&] { return std::pair<std::string, Column>(std::string(item), Column{}); });
}

// The reference points into a vector, so adding another column can invalidate it; the position
// from column_index_mut stays usable.
Column& Category::column_mut(std::string_view item) { return columns_[column_index_mut(item)].second; }

const Column* Category::column(std::string_view item) const noexcept {
    const auto found = index_.find(item, [this](std::size_t i) -> std::string_view { return columns_[i].first; });
    return found ? &columns_[*found].second : nullptr;
}

std::size_t Category::row_count() const noexcept {
    std::size_t rows = 0;
    // Columns may differ in length: with sizes 3 and 5 this gives 5, and value() returns null for
    // rows 3 and 4 of the shorter one.
    for (const auto& entry : columns_) rows = std::max(rows, entry.second.size());
    return rows;
}

const CifValue* Category::value(std::string_view item, std::size_t row) const noexcept {
    const Column* c = column(item);
    if (c == nullptr || row >= c->size()) return nullptr;
    return &c->values[row];
}

std::optional<std::string> Category::identifier(std::string_view item, std::size_t row) const {
    const CifValue* v = value(item, row);
    return v ? v->identifier() : std::nullopt;
}

std::optional<std::string_view> Category::identifier(std::string_view item, std::size_t row,
                                                     std::string& scratch) const {
    const CifValue* v = value(item, row);
    return v ? v->as_identifier(scratch) : std::nullopt;
}

// `span` is used only when the category is created; an existing one keeps its first span.
std::size_t DataBlock::category_index_mut(std::string_view name, const core::ByteSpan& span) {
    return index_or_append(
        categories_, index_, name, [this](std::size_t i) -> std::string_view { return categories_[i].name(); },
        [&] { return Category(std::string(name), span); });
}

std::optional<std::uint32_t> DataBlock::position(std::string_view name) const noexcept {
    return index_.find(name, [this](std::size_t i) -> std::string_view { return categories_[i].name(); });
}

Category& DataBlock::category_mut(std::string_view name, const core::ByteSpan& span) {
    return categories_[category_index_mut(name, span)];
}

const Category* DataBlock::find(std::string_view name) const noexcept {
    const auto found = position(name);
    return found ? &categories_[*found] : nullptr;
}

Category* DataBlock::find_mut(std::string_view name) noexcept {
    const auto found = position(name);
    return found ? &categories_[*found] : nullptr;
}

std::optional<Category> DataBlock::take_category(std::string_view name) {
    const auto found = position(name);
    if (!found) return std::nullopt;
    const std::uint32_t at = *found;
    // Moved out before the erase, which shifts later categories down over this slot. Positions,
    // pointers and references to those later categories no longer hold afterwards.
    std::optional<Category> taken(std::move(categories_[at]));
    categories_.erase(categories_.begin() + at);
    index_.erase(at);
    return taken;
}

const DataBlock* Document::find(std::string_view name) const noexcept {
    // Names may repeat, so the first match in file order wins.
    for (const DataBlock& block : blocks) {
        if (block.name() == name) return &block;
    }
    return nullptr;
}

}  // namespace korvalin::cif
