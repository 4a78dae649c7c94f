/*
 * Words table failures and wraps them in coded diagnostics. Both to_diagnostic overloads take
 * their text from the error's own message(), and a full table gets code 1901 through either error
 * type.
 */
#include "core/topology/table_error.hpp"

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core {

namespace {

// Each text begins with a space, since message() appends it straight after the name.
std::string_view suffix(TableError::Kind kind) noexcept {
    switch (kind) {
        case TableError::Kind::Capacity: return " exceeds its supported capacity";
        case TableError::Kind::ReversedRange: return " child range is reversed";
        case TableError::Kind::MissingIndex: return " index does not exist";
    }
    // Reached only when `kind` holds none of the enumerators.
    return "";
}

}  // namespace

std::string TableError::message() const {
    std::string out(what);
    out += suffix(kind);
    return out;
}

std::string CapacityError::message() const {
    std::string out(what);
    out += " exceeds its supported capacity";
    return out;
}

Diagnostic to_diagnostic(const TableError& error) {
    const Code code = error.kind == TableError::Kind::Capacity ? Code::error(1901) : Code::error(3002);
    return Diagnostic(code).with_message(error.message());
}

Diagnostic to_diagnostic(const CapacityError& error) {
    return Diagnostic(Code::error(1901)).with_message(error.message());
}

}  // namespace korvalin::core
