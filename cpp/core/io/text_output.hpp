#pragma once

// Text writers format through a TextOutput: it forwards text to a byte writer
// (an OutputSink, or a string growing in memory) and keeps the first
// input-output error, so the writer can report the real cause instead of a
// bare formatting failure. Once it holds an error every later write fails at
// once without reaching the output.

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/io/output_sink.hpp"

namespace korvalin::core {

class TextOutput {
public:
    explicit TextOutput(ByteWriter& writer) noexcept : target_(&writer) {}
    // Renders into memory: bytes are appended and a write never fails.
    explicit TextOutput(std::string& text) noexcept : target_(&text) {}

    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    // Each returns true on success, false on a formatting failure.
    bool write_str(std::string_view text);
    bool write_char(char32_t character);

    // Writes each piece in turn through `write_str`: texts, single characters
    // and integers (in decimal). Floats are formatted by the caller.
    template <typename... Pieces>
    bool write_fmt(const Pieces&... pieces) {
        return (write_piece(pieces) && ...);
    }

    // The string a text rendered into memory grows in, for writers that
    // format straight into it; null when the text goes to a byte writer.
    std::string* memory() const noexcept {
        const auto* text = std::get_if<std::string*>(&target_);
        return text != nullptr ? *text : nullptr;
    }

    // The first error met, if any.
    const std::optional<IoError>& error() const noexcept { return error_; }
    std::optional<IoError> take_error() noexcept {
        std::optional<IoError> taken = std::move(error_);
        error_.reset();
        return taken;
    }

private:
    template <typename T>
    bool write_piece(const T& piece) {
        if constexpr (std::is_same_v<T, char>) {
            return write_str(std::string_view(&piece, 1));
        } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, piece).ptr;
            return write_str(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        } else {
            static_assert(std::is_convertible_v<const T&, std::string_view>,
                          "write_fmt takes texts, characters and integers");
            return write_str(std::string_view(piece));
        }
    }

    std::variant<ByteWriter*, std::string*> target_;
    std::optional<IoError> error_;
};

}  // namespace korvalin::core
