#pragma once
// Atom contacts of a structure as a column table: every pair of a query and
// a target atom within a cutoff, lower index first, sorted by pair.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "analysis/interaction/atom_pairs.hpp"
#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "interop/contact_table.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// One contact table for the analyses, the workflows and the Arrow export.
using ContactTable = interop::ContactTable;

// Each column reserved to the count, then the contacts in order.
ContactTable contact_table_from(std::span<const Contact> contacts);
// Row k as one contact.
inline Contact contact_at(const ContactTable& table, std::size_t k) noexcept {
    return {table.first[k], table.second[k], table.distance[k]};
}

// The contacts within `cutoff` of the structure's current positions (the
// first model's for a per-model store; none for a ragged ensemble, so any
// selected atom is outside the coordinate array). The engine's errors:
// "cutoff must be finite and non-negative" first, then the workspace's and
// the search's.
spatial::SpatialResult<ContactTable> collect_contacts(const core::Structure& structure,
                                                      const core::AtomSelection& query,
                                                      const core::AtomSelection& target,
                                                      spatial::SpatialBackend backend, const spatial::PeriodicBox* box,
                                                      float cutoff, const core::ExecutionContext& context);

// The streaming form: each contact handed to `visit` on the calling thread
// in the order the pair-visit engine finds it (an order that depends on the
// backend), with the distance measured as `collect_contacts` measures it.
spatial::SpatialResult<void> visit_contacts(const core::Structure& structure, const core::AtomSelection& query,
                                            const core::AtomSelection& target, spatial::SpatialBackend backend,
                                            const spatial::PeriodicBox* box, float cutoff,
                                            const core::ExecutionContext& context,
                                            const std::function<void(const Contact&)>& visit);

}  // namespace korvalin::analysis
