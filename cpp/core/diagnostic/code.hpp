#pragma once
// Diagnostic codes and severities.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvalin::core {

struct CodeEntry;

enum class CodeKind : std::uint8_t { Error = 0, Warning = 1 };

// A registered diagnostic code: a number and its kind. E1001 and W1001 are
// two unrelated codes. Codes order by kind first (every error before every
// warning), then by number.
struct Code {
    std::uint16_t number = 0;
    CodeKind kind = CodeKind::Error;

    static constexpr Code error(std::uint16_t n) noexcept { return Code{n, CodeKind::Error}; }
    static constexpr Code warning(std::uint16_t n) noexcept { return Code{n, CodeKind::Warning}; }

    constexpr bool is_error() const noexcept { return kind == CodeKind::Error; }
    constexpr bool is_warning() const noexcept { return kind == CodeKind::Warning; }

    // The registry row of this code, or nullptr when the code is not registered.
    // Allocation-free and lock-free.
    const CodeEntry* entry() const noexcept;

    friend constexpr bool operator==(Code a, Code b) noexcept { return a.kind == b.kind && a.number == b.number; }
    friend constexpr std::strong_ordering operator<=>(Code a, Code b) noexcept {
        if (auto c = static_cast<std::uint8_t>(a.kind) <=> static_cast<std::uint8_t>(b.kind); c != 0) {
            return c;
        }
        return a.number <=> b.number;
    }
};

// "KORVALIN-E1001": "E" or "W", then the number zero-padded to four digits.
std::string to_string(Code code);

// Five levels in ascending gravity; the order is significant.
enum class Severity : std::uint8_t { Info = 0, Loose = 1, Strict = 2, Invalidating = 3, Breaking = 4 };

// "note", "warning", "warning", "error", "error".
std::string_view severity_label(Severity severity) noexcept;
// "Info", "Loose", "Strict", "Invalidating", "Breaking".
std::string_view severity_name(Severity severity) noexcept;

// Fallbacks for a code without a registry row.
inline constexpr std::string_view kUnregisteredMessage = "unregistered diagnostic code";
inline constexpr std::string_view kUnregisteredHint = "report this as a korvalin bug";
inline constexpr Severity kUnregisteredSeverity = Severity::Breaking;

}  // namespace korvalin::core
