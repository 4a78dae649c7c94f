/*
 * Turns codes and severities into text and looks up a code's registry entry; the label folds the
 * five severities into three words, while the name keeps them distinct.
 */
#include "core/diagnostic/code.hpp"

#include "core/diagnostic/registry.hpp"

namespace korvalin::core {

const CodeEntry* Code::entry() const noexcept { return find_code_entry(*this); }

std::string to_string(Code code) {
    std::string digits = std::to_string(code.number);
    std::string text = "KORVALIN-";
    text += code.is_error() ? 'E' : 'W';
    // Pads only short numbers: 42 becomes 0042, while 12345 keeps its five digits.
    if (digits.size() < 4) text.append(4 - digits.size(), '0');
    text += digits;
    return text;
}

std::string_view severity_label(Severity severity) noexcept {
    switch (severity) {
        case Severity::Info: return "note";
        case Severity::Loose:
        case Severity::Strict: return "warning";
        case Severity::Invalidating:
        case Severity::Breaking: return "error";
    }
    // Reached only by a value outside the enumerators, which is treated like the gravest level.
    return "error";
}

std::string_view severity_name(Severity severity) noexcept {
    switch (severity) {
        case Severity::Info: return "Info";
        case Severity::Loose: return "Loose";
        case Severity::Strict: return "Strict";
        case Severity::Invalidating: return "Invalidating";
        case Severity::Breaking: return "Breaking";
    }
    return "Breaking";
}

}  // namespace korvalin::core
