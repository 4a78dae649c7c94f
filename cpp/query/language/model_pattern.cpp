/*
 * Builds one matcher from the patterns and tries it on model positions or model numbers, stopping
 * at the first hit.
 */
#include "query/language/model_pattern.hpp"

#include "core/structure/structure_data.hpp"

namespace korvalin::query {

core::AtomSelection model_membership(const core::Structure& structure, const core::AtomSelection& candidates,
                                     Column column, std::span<const NumericPattern> patterns) {
    const NumericMatcher matcher = NumericMatcher::from_patterns(patterns);
    if (column == Column::ModelIndex) {
        const std::size_t count = structure->coordinates.model_count();
        for (std::size_t m = 0; m < count; ++m) {
            if (matcher.matches(static_cast<double>(m))) return candidates;
        }
    } else if (column == Column::Model) {
        for (const std::int32_t number : structure->topology.models.number) {
            // One hit is enough: with model numbers 1 and 5, a pattern matching only 5 still
            // returns all candidates, not just some atoms.
            if (matcher.matches(static_cast<double>(number))) return candidates;
        }
    }
    return core::AtomSelection::empty();
}

}  // namespace korvalin::query
