#pragma once
// The words callers use for the structure format and the read options, and
// the error for a word that is not accepted.

#include <expected>
#include <string_view>

#include "core/contract/vocabulary.hpp"
#include "core/io/format.hpp"
#include "core/io/read_options.hpp"

namespace korvalin::core {

/// The format a word names, compared whole without regard to ASCII case and
/// without "_" translation; otherwise the "format" error listing the canonical words.
std::expected<Format, contract::PolicyParseError> format_from_word(std::string_view word);

// Read-option words: every "_" reads as "-", then the word must match exactly,
// case included ("preserve_unknown" is accepted, "Strict" is not).

/// "strict", "permissive", "recover" (field "mode").
std::expected<ParseMode, contract::PolicyParseError> parse_mode_from_word(std::string_view word);
/// "preserve-unknown", "infer-from-atom-name" (field "missing_element").
std::expected<MissingElementPolicy, contract::PolicyParseError> missing_element_policy_from_word(std::string_view word);
/// "reject", "infer-from-file-order" (field "ambiguous_residue_boundary").
std::expected<AmbiguousResidueBoundaryPolicy, contract::PolicyParseError> ambiguous_residue_boundary_policy_from_word(
    std::string_view word);
/// "keep", "clamp", "reject" (field "occupancy_policy"), matched as written.
std::expected<OccupancyPolicy, contract::PolicyParseError> occupancy_policy_from_word(std::string_view word);

std::string_view parse_mode_word(ParseMode mode) noexcept;
std::string_view missing_element_policy_word(MissingElementPolicy policy) noexcept;
std::string_view ambiguous_residue_boundary_policy_word(AmbiguousResidueBoundaryPolicy policy) noexcept;
std::string_view occupancy_policy_word(OccupancyPolicy policy) noexcept;

}  // namespace korvalin::core
