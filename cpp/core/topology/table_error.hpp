#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvalin::core {

class Diagnostic;

// Failure of a hierarchy-table push. `what` names the table ("model table")
// or the row kind ("model"); the message appends the variant's text.
struct TableError {
    enum class Kind : std::uint8_t {
        Capacity = 0,       // "<table> exceeds its supported capacity"
        ReversedRange = 1,  // "<row kind> child range is reversed"
        MissingIndex = 2,   // "<row kind> index does not exist"
    };

    Kind kind;
    std::string_view what;  // static text

    static constexpr TableError capacity(std::string_view what) noexcept { return {Kind::Capacity, what}; }
    static constexpr TableError reversed_range(std::string_view what) noexcept { return {Kind::ReversedRange, what}; }
    static constexpr TableError missing_index(std::string_view what) noexcept { return {Kind::MissingIndex, what}; }

    std::string message() const;
    friend bool operator==(const TableError&, const TableError&) = default;
};

// Some storage would pass its 32-bit row capacity; `what` names it
// ("entity table", "annotation column").
struct CapacityError {
    std::string_view what;  // static text

    std::string message() const;
    friend bool operator==(const CapacityError&, const CapacityError&) = default;
};

// A full table becomes E1901 (resource limit); a reversed range or a missing
// index E3002 (a child range that does not fit its table). The message is the
// error's text.
Diagnostic to_diagnostic(const TableError& error);
// E1901 (resource limit) with the error's text.
Diagnostic to_diagnostic(const CapacityError& error);

}  // namespace korvalin::core
