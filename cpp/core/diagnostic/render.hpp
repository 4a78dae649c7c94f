#pragma once
// The long text form of a diagnostic: header, source location, the source
// line with carets under the offending bytes, then labelled lines for the
// category, item, row, context items and the help text.
//
//   error[KORVALIN-E6104]: m
//     ┌─ q.sel:3:7
//      │
//    3 │ chain A and foo
//      │       ^^^^
//     = help: ...

#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core {

// The context label of a remedy that belongs to one failure rather than to
// its code. The long form shows it as the help line in place of the code's
// registered hint, and not among the labelled context lines.
inline constexpr std::string_view kRemedyLabel = "remedy";

struct Rendered {
    const Diagnostic& diagnostic;
    // The whole source the diagnostic's span points into.
    std::optional<std::string_view> source;
    // File path or name shown on the location line.
    std::optional<std::string_view> path;
    // Write ANSI colour sequences.
    bool colour = false;

    // Appends the long form to `out` (no final line feed).
    void write_to(std::string& out) const;
    // Appends what says where the diagnostic lies: the long form without its
    // header line and its help line (location, excerpt, category, item, row
    // and context items but a remedy). Appends nothing for a diagnostic with
    // none of them.
    void write_where(std::string& out) const;
    std::string to_string() const;
};

}  // namespace korvalin::core
