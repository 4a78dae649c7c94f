#pragma once
// NUL bytes in text inputs. No text format holds a NUL byte: one in a file
// is damage (a tail zero-filled after a crash, a binary file under a text
// name), and a value that carried it on would write it back into every
// output. Readers of text refuse it where invalid UTF-8 is refused, naming
// where it stands.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "core/span/location.hpp"

namespace korvalin::core {

/// The position of the first NUL byte of `text` (1-based line counted at
/// line feeds, 1-based column in bytes), or none.
std::optional<Position> find_nul_byte(std::string_view text) noexcept;

/// E1201 "input holds a NUL byte, which no text does" with its remedy, for
/// the caller to place; a `text` that is a tar archive is named as one.
Diagnostic nul_byte_refusal(std::string_view text = {});

/// The refusal above at the first NUL byte of `text`, or none.
std::optional<Diagnostic> nul_byte_finding(std::string_view text);

/// The first fault of `text` as text: none, an invalid UTF-8 sequence
/// before any NUL byte, or a NUL byte. The NUL byte is looked for first, so
/// a zero-filled input is refused without a pass over all of it.
enum class TextFault : std::uint8_t { None, InvalidUtf8, Nul };
TextFault find_text_fault(std::string_view text) noexcept;

/// Whether `text` is plain ASCII without a NUL byte (one pass).
bool is_ascii_text(std::string_view text) noexcept;

}  // namespace korvalin::core
