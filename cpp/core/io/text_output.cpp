/*
 * Sends text either to a string in memory or to a byte writer. Characters are encoded as UTF-8
 * first and then take the same path as text, so one error check covers both. A byte writer's
 * failure is stored and blocks further writes until take_error clears it.
 */
#include "core/io/text_output.hpp"

namespace korvalin::core {

bool TextOutput::write_str(std::string_view text) {
    if (error_) return false;
    if (auto* memory = std::get_if<std::string*>(&target_)) {
        (*memory)->append(text);
        return true;
    }
    auto written = std::get<ByteWriter*>(target_)->write_all(text);
    if (!written) {
        error_ = std::move(written.error());
        return false;
    }
    return true;
}

bool TextOutput::write_char(char32_t character) {
    char bytes[4];
    std::size_t size = 0;
    const auto cp = static_cast<std::uint32_t>(character);
    if (cp < 0x80) {
        bytes[size++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        bytes[size++] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[size++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
        bytes[size++] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[size++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[size++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        bytes[size++] = static_cast<char>(0xF0 | (cp >> 18));
        bytes[size++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[size++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[size++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return write_str(std::string_view(bytes, size));
}

}  // namespace korvalin::core
