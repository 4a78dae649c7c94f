/*
 * Reads single values out of component category columns and reports a bad one in one of two forms.
 * read_number returns a light ItemFault, which a yes-or-no check can simply drop. required_number
 * calls it and turns the fault into a full diagnostic by adding the category and row. The
 * diagnostics are put together in item_finding, so they share one layout.
 */
#include "chem/provider/items.hpp"

#include <cmath>
#include <utility>

namespace korvalin::chem::lowering {

namespace {

core::Diagnostic item_finding(std::uint16_t code, std::string_view category, std::string_view item, std::size_t row) {
    core::Diagnostic finding(core::Code::error(code));
    finding.with_category(category);
    finding.with_context("item", item);
    finding.with_context("row", row);
    return finding;
}

}  // namespace

core::Diagnostic missing_item(std::string_view category, std::string_view item, std::size_t row) {
    return item_finding(2002, category, item, row);
}

core::Diagnostic invalid_value(std::string_view category, std::string_view item, std::size_t row) {
    return item_finding(2003, category, item, row);
}

core::Diagnostic wrong_type(std::string_view category, std::string_view item, std::size_t row) {
    return item_finding(2004, category, item, row);
}

// The fault holds only a view of the item name, so the text behind it must still exist when this
// is called.
core::Diagnostic ItemFault::finding(std::string_view category, std::size_t row) const {
    return item_finding(code, category, item, row);
}

std::expected<double, ItemFault> read_number(const cif::Column* column, std::string_view item,
                                             std::size_t row) noexcept {
    const cif::CifValue* value = value_at(column, row);
    // Sorting out missing values first leaves 2004 for values that are present but unusable: "?"
    // ends here with 2002, the text "abc" gets 2004 below, and "1.5" is returned as 1.5.
    if (value == nullptr || value->is_unknown() || value->is_inapplicable()) {
        return std::unexpected(ItemFault{2002, item});
    }
    // The float view of a text reads it whole as a decimal number whose first
    // byte after an optional sign is a digit or a point.
    const std::optional<double> number = value->as_float();
    if (!number || !std::isfinite(*number)) return std::unexpected(ItemFault{2004, item});
    return *number;
}

std::expected<std::string, core::Diagnostic> required_identifier(const cif::Category& category, std::string_view item,
                                                                 std::size_t row) {
    std::optional<std::string> identifier = category.identifier(item, row);
    // The empty result carries no reason, so each such case is reported as a missing item.
    if (!identifier) return std::unexpected(missing_item(category.name(), item, row));
    return std::move(*identifier);
}

std::expected<double, core::Diagnostic> required_number(const cif::Category& category, std::string_view item,
                                                        std::size_t row) {
    std::expected<double, ItemFault> number = read_number(category.column(item), item, row);
    if (!number) return std::unexpected(number.error().finding(category.name(), row));
    return *number;
}

}  // namespace korvalin::chem::lowering
