#pragma once
// Whether a structure carries the named atom annotation a column reads:
// "segid" (text), "charge", "plddt", "pae" and "korvalin.instance_id"
// (integer or real). Every other column needs none.

#include <expected>
#include <optional>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure_data.hpp"
#include "query/language/vocabulary.hpp"

namespace korvalin::query {

// The annotation a column reads, if any.
std::optional<std::string_view> annotation_of(Column column) noexcept;

// E4003 (required = "requested annotation column", annotation = NAME) when
// the annotation is missing; E4002 (annotation = NAME) when it has a kind the
// column cannot read.
std::expected<void, core::Diagnostic> require_available(const core::StructureData& data, Column column);

// E4003 with the one context item required = WHAT.
core::Diagnostic missing_data(std::string_view what);

}  // namespace korvalin::query
