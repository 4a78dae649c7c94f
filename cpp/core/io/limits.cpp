/*
 * Turns excesses into Diagnostic values: 1901 names a limit and its value, 1902 carries the
 * caller's message, 1903 has a fixed text.
 */
#include "core/io/limits.hpp"

namespace korvalin::core {

Diagnostic Limits::exceeded(std::string_view limit, std::string_view value) {
    return Diagnostic(Code::error(1901)).with_context("limit", limit).with_context("value", value);
}

Diagnostic source_resource_error(std::string_view message) {
    return Diagnostic(Code::error(1902)).with_message(message);
}

Diagnostic source_unrepresentable() {
    return Diagnostic(Code::error(1903)).with_context("value", "an offset greater than u64::MAX");
}

}  // namespace korvalin::core
