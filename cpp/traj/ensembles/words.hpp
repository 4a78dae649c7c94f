#pragma once
// The error of an option word of the ensemble analyses that names none of its
// choices (linkage, path frame metric, remainder policy). Words match
// exactly and case-sensitively.

#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::traj {

struct UnknownWord {
    std::string_view option;    // what the word was meant to name, such as "linkage"
    std::string value;          // the word passed
    std::string_view expected;  // the accepted words, such as "single, complete and average"

    // "\"Single\" is not a linkage; the choices are single, complete and average".
    std::string message() const;
    // E5101 with the message.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const UnknownWord&, const UnknownWord&) = default;
};

}  // namespace korvalin::traj
