#pragma once
// The metadata categories of a BinaryCIF file, in this order: "_entry",
// "_struct", "_exptl", "_cell", "_entity", "_entity_poly",
// "_entity_poly_seq", "_struct_ref", "_struct_ref_seq" from the structure
// model, then every category of the mmCIF writer's supplementary run (space
// group, refinement, secondary structure, the caller's extra CIF text),
// parsed back and re-encoded with a type inferred from its values. A category
// the structure has nothing for is left out.

#include <expected>
#include <vector>

#include "bcif/container/document.hpp"
#include "cif/document/document.hpp"
#include "cif/write/projection.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::bcif::writer::metadata {

std::expected<std::vector<container::EncodedCategory>, core::Diagnostic> encode(
    const cif::write::CanonicalProjection& projection);

// One parsed CIF column: a text column when some present value is a text or
// none is present, else a float column when some value is a float, else an
// integer column. "." and "?" are masked 1 and 2.
std::expected<container::EncodedColumn, core::Diagnostic> encode_parsed_column(std::string_view name,
                                                                               const cif::Column& column);

}  // namespace korvalin::bcif::writer::metadata
