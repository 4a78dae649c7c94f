#pragma once
// The text form of the backend keyword.

#include <expected>
#include <string_view>

#include "core/contract/vocabulary.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial {

// The accepted backend words, as the error lists them.
inline constexpr std::string_view kBackendWords = "brute-force, cell-list, kd-tree, neighbor-list, auto";

// Parses "brute-force", "cell-list" or "cell", "kd-tree", "neighbor-list" or
// "auto", reading "_" as "-". Case and blanks are kept as given, so "Auto"
// and " auto" fail. The error (code 6104, decision "backend") keeps the text
// exactly as passed.
std::expected<SpatialBackend, core::contract::PolicyParseError> backend_from_str(std::string_view text);

}  // namespace korvalin::spatial
