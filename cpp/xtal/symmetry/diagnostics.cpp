/*
 * Builds the diagnostics for malformed symmetry input, arithmetic overflow and space-group
 * failures. Each function returns a new value with its code fixed here, so callers supply only the
 * details and decide what to do with the result. The space-group builders share one code through
 * space_group_error and differ in message and context.
 */
#include "xtal/symmetry/diagnostics.hpp"

#include <string>

namespace korvalin::xtal {

// Callers pass either the offending text or a fixed phrase such as "missing symmetry operations",
// so the value is not always quoted input.
core::Diagnostic symmetry_error(std::string_view value) {
    return core::Diagnostic(core::Code::error(6015)).with_context("value", value);
}

core::Diagnostic symmetry_capacity() {
    return core::Diagnostic(core::Code::error(1901)).with_context("limit", "symmetry expression arithmetic");
}

// Both text parameters have the same type, so swapping category and item at a call compiles and
// mislabels the context.
core::Diagnostic symmetry_row_error(std::string_view category, std::string_view item, std::size_t row) {
    return core::Diagnostic(core::Code::error(6015))
        .with_context("value", item)
        .with_context("category", category)
        .with_context("row", row);
}

core::Diagnostic space_group_error() { return core::Diagnostic(core::Code::error(6018)); }

core::Diagnostic unknown_space_group_name(std::string_view symbol) {
    std::string message = "unknown space-group name \"";
    message.append(symbol).append("\"");
    return space_group_error().with_message(message).with_context("value", symbol);
}

core::Diagnostic unknown_hall_symbol(std::string_view symbol) {
    std::string message = "unknown Hall symbol \"";
    message.append(symbol).append("\"");
    return space_group_error().with_message(message).with_context("value", symbol);
}

core::Diagnostic unknown_space_group_number(std::int64_t number) {
    return space_group_error()
        .with_message("unknown space-group number " + std::to_string(number) +
                      ": International Tables numbers run from 1 to 230")
        .with_context("value", number);
}

core::Diagnostic invalid_catalogue() {
    return space_group_error().with_message("the bundled space-group catalogue is invalid");
}

// The count repeated must not exceed listed, because the unsigned subtraction would wrap. With 8
// listed and 2 repeated, distinct is 6.
core::Diagnostic repeated_operations(std::size_t listed, std::size_t repeated) {
    return core::Diagnostic(core::Code::warning(6005))
        .with_message("of " + std::to_string(listed) + " symmetry operations listed, " + std::to_string(repeated) +
                      (repeated == 1 ? " repeats an earlier one and was" : " repeat earlier ones and were") +
                      " counted once")
        .with_context("listed", listed)
        .with_context("repeated", repeated)
        .with_context("distinct", listed - repeated);
}

}  // namespace korvalin::xtal
