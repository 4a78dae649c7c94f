#pragma once
// The generic CIF document: data blocks of categories of item columns of
// typed values, all in file order.
//
// Names are compared exactly (letter case matters). The columns of one
// category need not have equal lengths: row r is the value at index r of each
// column, and a shorter column simply has no value there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cif/document/name_index.hpp"
#include "cif/document/value.hpp"
#include "cif/document/value_list.hpp"
#include "cif/syntax/lexer.hpp"
#include "core/span/location.hpp"

namespace korvalin::cif {

// The values of one item, with the quote style each was written with.
struct Column {
    ValueList values;
    // quotes[i] belongs to values[i]; the values past its end are Bare, so a
    // column of bare values (most of them) records no styles at all.
    std::vector<QuoteStyle> quotes;

    std::size_t size() const noexcept { return values.size(); }
    void push(CifValue value, QuoteStyle quote) {
        values.push_back(std::move(value));
        note_quote(quote);
    }
    // Records the style of the value last appended.
    void note_quote(QuoteStyle quote) {
        if (quote == QuoteStyle::Bare) return;
        quotes.resize(values.size() - 1, QuoteStyle::Bare);
        quotes.push_back(quote);
    }
    // The style of value i; Bare when no style was recorded for it.
    QuoteStyle quote(std::size_t i) const noexcept { return i < quotes.size() ? quotes[i] : QuoteStyle::Bare; }
};

class Category;

// A view of one row of a category.
struct Rows {
    const Category* category = nullptr;
    std::size_t row = 0;

    // The row's value of the item; null when the item is absent or the
    // column is shorter.
    const CifValue* value(std::string_view item) const noexcept;
    // The float view of the row's value of the item.
    std::optional<double> as_float(std::string_view item) const noexcept;
    std::optional<std::int64_t> as_integer(std::string_view item) const noexcept;
};

class Category {
public:
    Category(std::string name, core::ByteSpan span) : name_(std::move(name)), span_(span) {}

    const std::string& name() const noexcept { return name_; }
    // Where the category was first seen.
    const core::ByteSpan& span() const noexcept { return span_; }

    // The column of the item, created empty at the end when absent.
    Column& column_mut(std::string_view item);
    // The position of the item's column, created when absent.
    std::size_t column_index_mut(std::string_view item);
    // The column of the item, or null.
    const Column* column(std::string_view item) const noexcept;

    // Columns in insertion order.
    std::size_t column_count() const noexcept { return columns_.size(); }
    const std::string& item_name(std::size_t i) const noexcept { return columns_[i].first; }
    const Column& column_at(std::size_t i) const noexcept { return columns_[i].second; }
    Column& column_at_mut(std::size_t i) noexcept { return columns_[i].second; }

    // The length of the longest column (0 without columns).
    std::size_t row_count() const noexcept;
    Rows rows(std::size_t row) const noexcept { return Rows{this, row}; }

    // The value at (item, row), or null when the item is absent or its
    // column has no value there.
    const CifValue* value(std::string_view item, std::size_t row) const noexcept;
    // The identifier view of that value; nothing when absent, "?" or ".".
    std::optional<std::string> identifier(std::string_view item, std::size_t row) const;
    // The same, formatting numbers into `scratch` and borrowing texts.
    std::optional<std::string_view> identifier(std::string_view item, std::size_t row, std::string& scratch) const;

private:
    std::string name_;
    core::ByteSpan span_;
    std::vector<std::pair<std::string, Column>> columns_;
    detail::NameIndex index_;
};

class DataBlock {
public:
    explicit DataBlock(std::string name) : name_(std::move(name)) {}

    const std::string& name() const noexcept { return name_; }

    // The category of that exact name, or a new empty one with that span
    // appended at the end.
    Category& category_mut(std::string_view name, const core::ByteSpan& span);
    std::size_t category_index_mut(std::string_view name, const core::ByteSpan& span);
    // The category of that exact name, or null.
    const Category* find(std::string_view name) const noexcept;
    Category* find_mut(std::string_view name) noexcept;
    // Removes the category and returns it; the others keep their order.
    std::optional<Category> take_category(std::string_view name);

    // Categories in the order they were first added.
    const std::vector<Category>& categories() const noexcept { return categories_; }
    Category& category_at_mut(std::size_t i) noexcept { return categories_[i]; }

private:
    std::optional<std::uint32_t> position(std::string_view name) const noexcept;

    std::string name_;
    std::vector<Category> categories_;
    detail::NameIndex index_;
};

struct Document {
    std::vector<DataBlock> blocks;  // file order; names may repeat

    void push(DataBlock block) { blocks.push_back(std::move(block)); }
    // The first block of that exact name, or null.
    const DataBlock* find(std::string_view name) const noexcept;
};

}  // namespace korvalin::cif
