#pragma once
// The "_struct_conn" category: the bonds the canonical mmCIF writer writes as
// connections (all but those inferred from distance), in table order, with
// the same sixteen items, rows numbered from 1 and "?" as details.

#include <cstdint>
#include <expected>
#include <optional>

#include "bcif/container/document.hpp"
#include "cif/write/projection.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::bcif::writer::connections {

// None when no bond qualifies; a partner that cannot be resolved is the
// projection diagnostic naming the connection row and the partner.
std::expected<std::optional<container::EncodedCategory>, core::Diagnostic> encode(
    const cif::write::CanonicalProjection& projection);

}  // namespace korvalin::bcif::writer::connections
