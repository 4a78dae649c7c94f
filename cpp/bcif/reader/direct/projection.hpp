#pragma once
// The atom_site projection of the direct reader: the mapped columns decoded
// in parallel into `AtomColumns`, the others kept undecoded.

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "bcif/reader/direct/column.hpp"
#include "bcif/reader/direct/container.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core {
class ExecutionContext;
}

namespace korvalin::bcif::reader::direct::projection {

// Whether a category (name without leading underscores) is one of the 17
// that the lowering reads besides atom_site.
bool keep_lowering_category(std::string_view name) noexcept;

struct AtomSite {
    AtomColumns columns;
    std::vector<DirectColumn> unmapped;  // file order, undecoded
};

// Decodes the mapped columns of atom_site on `context`'s share of the pool,
// in windows of twice its worker count, and merges them in column order: an
// item seen before fails with E1401 "a BinaryCIF category contains a
// duplicate item" ("item"), whatever its own decoding gave; otherwise the
// first column in file order that failed to decode gives the failure. A
// decoder that ended abnormally fails with E9001 "a column decoder panicked".
std::expected<AtomSite, core::Diagnostic> decode_atom_site(DirectCategory category,
                                                           const core::ExecutionContext& context);

}  // namespace korvalin::bcif::reader::direct::projection
