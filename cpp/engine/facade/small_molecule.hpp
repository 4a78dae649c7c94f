#pragma once
// The small-molecule roads of a structure read: MOL/SDF, MOL2 and
// small-molecule CIF. Each turns the input into text, parses one molecule and
// converts it into a structure; a file of several molecules yields its first
// with a W1001 finding that counts them.

#include <expected>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/format.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"

namespace korvalin::engine::facade {

// The input's bytes as text, borrowed from the buffer, or E1102 "the file is
// not valid UTF-8 text" with ("decoder", the UTF-8 error's text).
std::expected<std::string_view, core::Findings> text_of(const core::InputBuffer& input);

// E1102 "{label} could not be decoded" with ("decoder", `error`): a parser's
// failure. The labels are "SDF", "MOL", "MOL2" and "small-molecule CIF".
core::Findings malformed(std::string_view label, std::string_view error);

// The road of `format` (Sdf, Mol2 or SmallMoleculeCif):
//   MOL/SDF  text with "$$$$" is SDF: every record parsed, the first used, W1001
//            "the SDF holds several records; only the first is read" with
//            ("records", count) past one; otherwise one MOL record. Parse
//            failures are E1102 "SDF/MOL could not be decoded".
//   MOL2     the text before a second "@<TRIPOS>MOLECULE" parsed, W1001 "the
//            MOL2 file holds several molecules; only the first is read" with
//            ("records", count) past one; E1102 "MOL2 could not be decoded".
//   CIF      the CIF parse and the small-molecule lowering (flat core-CIF tags
//            when the text holds "_atom_site_fract_x", dotted otherwise); the
//            parse findings are the read's.
// The conversion's E3001 is the read's failure.
std::expected<core::ReadOutcome, core::Findings> read_small_molecule(const core::InputBuffer& input,
                                                                     core::Format format);

}  // namespace korvalin::engine::facade
