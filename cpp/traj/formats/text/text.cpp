#include "traj/formats/text/text.hpp"

#include <cmath>

#include "core/contract/vocabulary.hpp"

namespace korvalin::traj::text {

std::string_view trim(std::string_view s) noexcept {
  // ASCII ends first; anything else goes through the Unicode trim.
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      s.remove_prefix(1);
    } else {
      break;
    }
  }
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      s.remove_suffix(1);
    } else {
      break;
    }
  }
  if (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80)) {
    return s;
  }
  return core::trim_unicode_whitespace(s);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.next(line)) lines.push_back(line);
  return lines;
}

void tokens(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  TokenCursor cursor(line);
  std::string_view token;
  while (cursor.next(token)) out.push_back(token);
}

std::optional<double> parse_f64(std::string_view s) noexcept { return core::contract::read_double_payload(s); }

std::optional<float> parse_f32(std::string_view s) noexcept { return core::contract::read_float_payload(s); }

std::optional<float> narrow_finite(double value) noexcept {
  if (!std::isfinite(value)) return std::nullopt;
  const auto narrow = static_cast<float>(value);
  if (!std::isfinite(narrow)) return std::nullopt;
  return narrow;
}

}  // namespace korvalin::traj::text
