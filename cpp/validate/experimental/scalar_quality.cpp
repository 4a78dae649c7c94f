/*
 * Makes a single pass over the stored chunks, testing each row's occupancy and B factor and
 * appending findings as they are met. The output order is therefore the traversal order, and
 * nothing is sorted afterwards.
 */
#include "validate/experimental/scalar_quality.hpp"

#include <cmath>

#include "core/chunk/atom_chunk.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::validate {

std::vector<QualityFlag> quality_flags(const core::Structure& structure) {
    std::vector<QualityFlag> out;
    for (const core::AtomChunk& chunk : structure.data().chunks.span()) {
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            const std::uint32_t atom = chunk.first_atom() + row;
            const auto occupancy = chunk.occupancy(row);
            if (occupancy && occupancy->second == core::Presence::Present) {
                const float o = occupancy->first;
                if (o == 0.0f) {
                    out.push_back({atom, QualityIssue::ZeroOccupancy});
                } else if (!(o > 0.0f && o <= 1.0f)) {
                    // The range test is negated so that NaN, which fails both comparisons, lands
                    // here; testing o < 0 || o > 1 instead would let it through.
                    out.push_back({atom, QualityIssue::OccupancyOutOfRange});
                }
            }
            const auto b = chunk.b_factor(row);
            if (b && b->second == core::Presence::Present && b->first < 0.0f) {
                out.push_back({atom, QualityIssue::NegativeBFactor});
            }
        }
    }
    return out;
}

}  // namespace korvalin::validate
