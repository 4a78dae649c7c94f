#pragma once
// Hydrogen bonds from heavy atoms alone: donors and acceptors typed by a
// heavy-atom role table (annotations or elements for the residues it does
// not cover), judged by distance, by the covalent graph of the heavy atoms
// (bonded pairs and pairs two bonds apart never bond) and by the smallest
// donor-acceptor-antecedent angle.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/interaction/hbond.hpp"
#include "analysis/interaction/heavy_role_table.hpp"

namespace korvalin::analysis {

struct HeavyAtomHydrogenBondOptions {
    float max_distance = 0.0f;                 // finite, above min_distance
    float min_distance = 0.0f;                 // finite, not negative
    std::optional<double> min_acceptor_angle;  // degrees, 0 to 180 when present
    float covalent_distance = 0.0f;            // finite, above 0
    bool include_same_residue = false;
    bool include_sulfur = false;  // admits the table's weak rules
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
};

struct Roles {
    core::AtomSelection donors;
    core::AtomSelection acceptors;
};

// The role byte of every atom (bit 0 donor, bit 1 acceptor), walked chain by
// chain: the table's rule for a covered residue (its own name, then its
// parent name), else the annotations when both columns are usable, else both
// roles for nitrogen and oxygen.
Roles assign_roles(const core::Structure& structure, const HeavyRoleTable& table, bool include_sulfur);

// The covalent graph of the heavy atoms in compressed form: atom i's
// neighbours are neighbours[offsets[i] .. offsets[i + 1]), ascending.
struct Covalent {
    std::vector<std::size_t> offsets;
    std::vector<std::uint32_t> neighbours;
    std::span<const std::uint32_t> run(std::uint32_t atom) const noexcept {
        if (std::size_t{atom} + 1 >= offsets.size()) return {};
        return std::span<const std::uint32_t>(neighbours).subspan(offsets[atom], offsets[atom + 1] - offsets[atom]);
    }
};

// Heavy atoms within `covalent_distance` of each other, merged with the
// bond table's heavy-atom bonds when it is available; pairs in conflicting
// alternate locations left out.
spatial::SpatialResult<Covalent> covalent_graph(const core::Structure& structure, float covalent_distance,
                                                spatial::SpatialBackend backend, const core::ExecutionContext& context);

struct HeavyAtomHydrogenBond {
    std::uint32_t donor = 0;
    std::uint32_t acceptor = 0;
    float distance = 0.0f;
    double acceptor_angle = 0.0;  // degrees; NaN when no antecedent could be measured
};

// Sorted by (donor, acceptor), each pair once.
struct HeavyAtomHydrogenBondTable {
    std::vector<std::uint32_t> donor, acceptor;
    std::vector<float> distance;
    std::vector<double> acceptor_angle;
    static HeavyAtomHydrogenBondTable with_capacity(std::size_t rows);
    void push(const HeavyAtomHydrogenBond& bond);
    std::size_t size() const noexcept { return donor.size(); }
    HeavyAtomHydrogenBond row(std::size_t k) const noexcept {
        return {donor[k], acceptor[k], distance[k], acceptor_angle[k]};
    }
};

// InvalidOptions for options out of range; Spatial for the searches' errors.
HydrogenBondResult<HeavyAtomHydrogenBondTable> heavy_atom_hydrogen_bonds(const core::Structure& structure,
                                                                         const HeavyRoleTable& table,
                                                                         const HeavyAtomHydrogenBondOptions& options,
                                                                         const core::ExecutionContext& context);

}  // namespace korvalin::analysis
