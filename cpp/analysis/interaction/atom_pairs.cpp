/*
 * Turns the pairs found by the spatial search into contacts, each with a distance measured from
 * the positions. The arguments are packed into one request, and the callback ignores the squared
 * distance the search hands it and calls contact_distance instead.
 */
#include "analysis/interaction/atom_pairs.hpp"

#include <cmath>

#include "analysis/interaction/pair_pass.hpp"
#include "analysis/interaction/pair_join.hpp"

namespace korvalin::analysis {

// Neither index is checked here, so both must lie within positions.
float contact_distance(spatial::Positions positions, const spatial::PeriodicBox* box, std::uint32_t i,
                       std::uint32_t j) noexcept {
    const auto& a = positions[i];
    const auto& b = positions[j];
    // The box's squared distance is the narrowed minimum-image one.
    if (box) return std::sqrt(box->distance_squared(a, b));
    // Picks the overload taking two positions; differences of 3, 4 and 0 give 5.
    return contact_distance(a, b);
}

spatial::SpatialResult<std::vector<Contact>> collect_contacts(spatial::Positions positions,
                                                              const spatial::PeriodicBox* box,
                                                              const core::AtomSelection& query,
                                                              const core::AtomSelection& target, float cutoff,
                                                              spatial::SpatialBackend backend,
                                                              const core::ExecutionContext& context) {
    const spatial::PairRequest request{positions, box, query, target, context, pass_detail::options_with(backend),
                                       cutoff};
    return pass_detail::reduce_sorted<Contact>(
        request, [positions, box](std::vector<Contact>& out, std::uint32_t i, std::uint32_t j, float) {
            // The pair arrives with its lower index first, so testing j covers i as well.
            if (j < positions.size()) out.push_back({i, j, contact_distance(positions, box, i, j)});
        });
}

}  // namespace korvalin::analysis
