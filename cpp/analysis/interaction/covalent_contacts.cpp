/*
 * Lists pairs of heavy atoms close enough to be bonded. covalent_contacts selects the heavy atoms,
 * reads the alternate locations into a flat table and runs a sorted pair reduction, in which
 * CovalentContactFold decides pair by pair what is kept.
 */
#include "analysis/interaction/covalent_contacts.hpp"

#include <algorithm>

#include "analysis/interaction/pair_join.hpp"
#include "analysis/interaction/pair_pass.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis {

std::vector<std::uint32_t> alternate_locations(const core::Structure& structure) {
    const auto chunks = structure.data().chunks.span();
    const bool any = std::any_of(chunks.begin(), chunks.end(),
                                 [](const core::AtomChunk& chunk) { return chunk.summary().has_alt_ids; });
    // The empty result spares the per-atom table; the fold reads any index past the end as 0.
    if (!any) return {};
    std::vector<std::uint32_t> values(structure.data().atom_count(), 0);
    for (const core::AtomChunk& chunk : chunks) {
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            const auto alt = chunk.alt_id(row);
            values[chunk.first_atom() + row] = alt ? alt->raw() : 0;
        }
    }
    return values;
}

void CovalentContactFold::operator()(std::vector<AtomPair>& out, std::uint32_t first, std::uint32_t second,
                                     float) const {
    const std::uint32_t a = first < alternate.size() ? alternate[first] : 0;
    const std::uint32_t b = second < alternate.size() ? alternate[second] : 0;
    // Values 1 and 2 exclude each other, while 1 with 1 or 1 with 0 is kept: an atom without an
    // alternate location can pair with any other.
    if (a != 0 && b != 0 && a != b) return;
    out.emplace_back(first, second);
}

core::AtomSelection heavy_atom_selection(const core::Structure& structure) {
    const core::StructureData& data = structure.data();
    std::vector<std::uint32_t> heavy;
    heavy.reserve(data.atom_count());
    for (const core::AtomChunk& chunk : data.chunks.span()) {
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            const auto element = chunk.element(row);
            // The atomic number is asked for only once the element is present and known.
            if (element && element->is_known() && element->atomic_number() == 1) continue;
            heavy.push_back(chunk.first_atom() + row);
        }
    }
    // from_sorted relies on ascending input, which holds as long as the chunks follow one another
    // in order of first_atom.
    return core::AtomSelection::from_sorted(std::move(heavy));
}

spatial::SpatialResult<std::vector<AtomPair>> covalent_contacts(const core::Structure& structure,
                                                                float covalent_distance,
                                                                spatial::SpatialBackend backend,
                                                                const core::ExecutionContext& context) {
    const core::AtomSelection heavy = heavy_atom_selection(structure);
    const spatial::PairRequest request{
        structure.positions(), nullptr, heavy, heavy, context, pass_detail::options_with(backend), covalent_distance};
    // The fold holds only a span over this vector, so it must stay a named local that lives until
    // the reduction returns.
    const std::vector<std::uint32_t> alternate = alternate_locations(structure);
    return pass_detail::reduce_sorted<AtomPair>(request, CovalentContactFold{alternate});
}

}  // namespace korvalin::analysis
