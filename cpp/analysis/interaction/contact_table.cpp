/*
 * Finds atom contacts either as a column table or as a stream. collect_contacts first tries the
 * ordered search, which writes straight into the columns; when that search reports that it did not
 * handle the request, the contacts are collected as a vector and converted by contact_table_from.
 * visit_contacts skips both tables and passes each pair to the callback as it is found.
 */
#include "analysis/interaction/contact_table.hpp"

#include <algorithm>

#include "analysis/interaction/pair_pass.hpp"
#include "spatial/queries/ordered.hpp"
#include "spatial/queries/visit_within.hpp"

namespace korvalin::analysis {

ContactTable contact_table_from(std::span<const Contact> contacts) {
    ContactTable t;
    t.first.reserve(contacts.size());
    t.second.reserve(contacts.size());
    t.distance.reserve(contacts.size());
    for (const Contact& c : contacts) {
        t.first.push_back(c.first);
        t.second.push_back(c.second);
        t.distance.push_back(c.distance);
    }
    return t;
}

spatial::SpatialResult<ContactTable> collect_contacts(const core::Structure& structure,
                                                      const core::AtomSelection& query,
                                                      const core::AtomSelection& target,
                                                      spatial::SpatialBackend backend, const spatial::PeriodicBox* box,
                                                      float cutoff, const core::ExecutionContext& context) {
    const auto positions = structure.positions();
    // One selection on a cell list: the rows come out in order, each written
    // once into columns sized once.
    ContactTable table;
    const spatial::PairRequest request{positions, box, query, target, context, pass_detail::options_with(backend),
                                       cutoff};
    // The first callback receives the row count and must run before the second, which writes by
    // row index into columns that have to be sized already.
    auto ordered = spatial::ordered_pairs_within(
        request,
        [&](std::uint64_t rows) {
            table.first.resize(rows);
            table.second.resize(rows);
            table.distance.resize(rows);
        },
        [&](std::uint64_t row, std::uint32_t i, std::uint32_t j, const spatial::Position& pi,
            const spatial::Position& pj) {
            table.first[row] = i;
            table.second[row] = j;
            table.distance[row] = contact_distance(pi, pj);
        });
    if (!ordered) return std::unexpected(std::move(ordered.error()));
    // Three outcomes are told apart: an error, true when the columns are filled, and false when
    // the general search below has to do the work.
    if (*ordered) return table;
    auto contacts = collect_contacts(positions, box, query, target, cutoff, backend, context);
    if (!contacts) return std::unexpected(std::move(contacts.error()));
    return contact_table_from(*contacts);
}

spatial::SpatialResult<void> visit_contacts(const core::Structure& structure, const core::AtomSelection& query,
                                            const core::AtomSelection& target, spatial::SpatialBackend backend,
                                            const spatial::PeriodicBox* box, float cutoff,
                                            const core::ExecutionContext& context,
                                            const std::function<void(const Contact&)>& visit) {
    const auto positions = structure.positions();
    const spatial::PairSearchRequest request{positions, box, query, target, context, pass_detail::options_with(backend),
                                             cutoff};
    return spatial::for_each_pairs_within_unsorted(request, [&](const spatial::NeighborPair& pair) {
        // The search may report a pair in either order, so (7, 3) becomes the contact 3, 7.
        const std::uint32_t lo = std::min(pair.i, pair.j);
        const std::uint32_t hi = std::max(pair.i, pair.j);
        // Testing the higher index covers both; a pair beyond the positions is dropped. The
        // distance is measured again from the positions and the box, not taken from the pair.
        if (hi < positions.size()) visit(Contact{lo, hi, contact_distance(positions, box, lo, hi)});
    });
}

}  // namespace korvalin::analysis
