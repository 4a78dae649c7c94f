/*
 * Builds a graph's neighbour lists in two passes over the bonds, the first counting row sizes and
 * the second filling the rows.
 */
#include "chem/aromaticity/circuit_walk.hpp"

namespace korvalin::chem::aromaticity {

core::Csr<CircuitEntry> circuit_adjacency(std::size_t atoms, std::span<const PerceivedBond> bonds) {
    std::vector<std::size_t> degrees(atoms, 0);
    for (const PerceivedBond& bond : bonds) {
        if (bond.first >= atoms || bond.second >= atoms) continue;
        ++degrees[bond.first];
        ++degrees[bond.second];
    }
    auto builder = core::CsrBuilder<CircuitEntry>::with_degrees(degrees);
    for (std::size_t j = 0; j < bonds.size(); ++j) {
        // The same test as in the counting pass, so pushes match the degrees; j still advances
        // past skipped bonds and stays an index into `bonds`.
        if (bonds[j].first >= atoms || bonds[j].second >= atoms) continue;
        builder.push(bonds[j].first, CircuitEntry{bonds[j].second, j});
        builder.push(bonds[j].second, CircuitEntry{bonds[j].first, j});
    }
    return std::move(builder).finish();
}

}  // namespace korvalin::chem::aromaticity
