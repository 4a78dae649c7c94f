#pragma once
// The compiled-in registry of diagnostic codes: title, hint and default
// severity of every code the system reports.

#include <cstddef>
#include <span>
#include <string_view>

#include "core/diagnostic/code.hpp"

namespace korvalin::core {

struct CodeEntry {
    std::string_view title;  // default message: lower case, no final period
    std::string_view hint;   // remedy shown as "help"
    Code code;
    Severity default_severity;
};

inline constexpr std::size_t kRegisteredErrorCodes = 93;
inline constexpr std::size_t kRegisteredWarningCodes = 51;

// All rows, sorted by code (errors by number, then warnings by number).
std::span<const CodeEntry> code_registry() noexcept;

// Binary search; nullptr when the code is not registered.
const CodeEntry* find_code_entry(Code code) noexcept;

// Title, hint and severity with the fallbacks for unregistered codes.
std::string_view code_title(Code code) noexcept;
std::string_view code_hint(Code code) noexcept;
Severity default_severity(Code code) noexcept;

}  // namespace korvalin::core
