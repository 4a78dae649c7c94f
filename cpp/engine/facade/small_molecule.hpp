#pragma once
// The small-molecule roads of a structure read: MOL/SDF, MOL2 and
// small-molecule CIF. Each turns the input into text and parses one molecule;
// the conversion of a molecule into a structure belongs to the small-molecule
// chemistry component, and until this build links it each road ends in the
// unlinked-format finding of its format.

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

// The road of `format` (Sdf, Mol2 or SmallMoleculeCif): the text check (MOL,
// SDF, MOL2) or the CIF parse and the small-molecule lowering (flat core-CIF
// tags when the text holds "_atom_site_fract_x", dotted tags otherwise), whose
// failures are the read's; then the unlinked-format finding of the format.
std::expected<core::ReadOutcome, core::Findings> read_small_molecule(const core::InputBuffer& input,
                                                                     core::Format format);

}  // namespace korvalin::engine::facade
