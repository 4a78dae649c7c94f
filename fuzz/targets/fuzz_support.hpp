#pragma once
// Helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::fuzz {

// The fuzzer's bytes as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Renders findings in their long form against `source` (excerpt and carets
// included) and every finding in its short form, so a span that points
// outside the input or into the middle of a character is caught where it is
// rendered. The long form is rendered for the first `kLongForms` findings,
// the first finding of each code and the last finding: a read with thousands
// of findings of one kind repeats the same rendering for each.
inline constexpr std::size_t kLongForms = 512;
void render_all(std::span<const core::Diagnostic> findings, std::string_view source);

// Aborts with `what` when `condition` is false: a broken invariant is a
// finding of the fuzzer like any crash.
void require(bool condition, const char* what);

// A file in a private scratch directory (made once per process, removed at
// exit) holding exactly `bytes`; returns its path.
const std::string& scratch_file(std::span<const std::uint8_t> bytes, std::string_view suffix = "");

}  // namespace korvalin::fuzz
