/*
 * Renders a position as text in two decimal forms: the short one leaves out the byte offset, while
 * the debug one labels and prints all three fields.
 */
#include "core/span/location.hpp"

namespace korvalin::core {

std::string to_string(const Position& position) {
    std::string text = std::to_string(position.line);
    text += ':';
    text += std::to_string(position.column);
    return text;
}

std::string debug_string(const Position& position) {
    std::string text = "Position { byte_offset: ";
    text += std::to_string(position.byte_offset);
    text += ", line: ";
    text += std::to_string(position.line);
    text += ", column: ";
    text += std::to_string(position.column);
    text += " }";
    return text;
}

}  // namespace korvalin::core
