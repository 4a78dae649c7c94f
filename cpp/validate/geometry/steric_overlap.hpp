#pragma once
// Steric clashes: the atom pairs of one structure whose van der Waals
// spheres overlap by more than a tolerance, leaving out bonded (1-2), 1-3
// and (unless asked to keep them) 1-4 pairs and pairs of mutually exclusive
// alternate locations. The bond table can first be completed by distance
// perception, kept to bonds inside residues, polymer links and disulfides,
// so that a coordinate file without bonds does not clash with itself.
//
//   auto options = ClashOptions::resolve(chem::TableRequest<chem::VdwRadii>::profile(),
//                                        spatial::SpatialBackend::Auto, *chem::TableStore::global(), 0.4f);
//   auto table = clashes_with(structure, *options, context);

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "chem/radii/bond_reach.hpp"
#include "chem/radii/radius_policy.hpp"
#include "chem/tables/table_error.hpp"
#include "chem/tables/table_request.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::validate {

struct ClashOptions {
    chem::SharedTable<chem::BondReach> reach;  // what bond perception reads
    chem::RadiusPolicy radii;                  // van der Waals table, ionic metal fallback, every hetero class
    float tolerance = 0.4f;                    // the overlap a pair must exceed
    spatial::SpatialBackend spatial_backend = spatial::SpatialBackend::Auto;
    bool exclude_one_four = true;
    bool perceive_bonds = true;

    // The radius policy of the request (metal fallback "ionic", hetero "all")
    // and the profile's bond-reach table; the tolerance is kept unchecked.
    static std::expected<ClashOptions, chem::TableError> resolve(const chem::TableRequest<chem::VdwRadii>& radii,
                                                                 spatial::SpatialBackend backend,
                                                                 const chem::TableStore& store, float tolerance);
};

struct Clash {
    std::uint32_t first = 0;   // the smaller atom index
    std::uint32_t second = 0;  // the larger
    float overlap = 0.0f;      // r_first + r_second - distance, above the tolerance

    friend bool operator==(const Clash&, const Clash&) = default;
};

// Three columns of one row per clash, sorted by (first, second).
struct ClashTable {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> second;
    std::vector<float> overlap;

    std::size_t size() const noexcept { return first.size(); }
    Clash row(std::size_t k) const noexcept { return Clash{first[k], second[k], overlap[k]}; }

    friend bool operator==(const ClashTable&, const ClashTable&) = default;
};

// The clashes of the structure under the options, the pair search on the
// context's workers. Empty, without bond perception, when no atom has a
// radius or the tolerance reaches twice the largest radius. Fails only in
// the pair search: a cutoff that is not finite (a NaN tolerance, an
// infinite radius), cancellation, the memory budget. A failed bond
// perception falls back to the structure's own bonds.
std::expected<ClashTable, spatial::SpatialError> clashes_with(const core::Structure& structure,
                                                              const ClashOptions& options,
                                                              const core::ExecutionContext& context);

}  // namespace korvalin::validate
