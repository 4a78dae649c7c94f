#pragma once
// Bond inference from covalent radii and distances on a structure handle:
// two atoms are bonded when their distance lies between a lower bound and a
// scaled sum of their covalent radii. The result is a new structure whose
// bond table holds every input bond and the inferred ones; the input is never
// changed.
//
// Runs on the calling thread: one pair search over all atoms with a single
// cutoff (the scaled diameter of the largest radius) under the caller's
// context (workers, memory, cancellation), each candidate pair tested by the
// rule below as the search delivers it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "chem/radii/element_radii.hpp"
#include "core/bond/bond_table.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::engine::structure {

struct BondInferenceOptions {
    // Factor applied to the sum of two covalent radii.
    float scale = 1.15f;
    // Pairs closer than this (Å) are never bonded.
    float lower_bound = 0.4f;
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
    // Bond only atoms of one chain, or two atoms that both belong to no chain.
    bool same_chain_only = false;
    // Leave pairs that are already bonded alone.
    bool skip_bonded = true;
};

struct BondInferenceReport {
    // Atoms without a covalent radius (no element, or one the table lacks), ascending.
    std::vector<std::uint32_t> atoms_without_radius;
    core::Structure structure;
};

// The chain row of every atom row: none for an atom no chain's residues
// hold. Ranges past 32 bits and rows missing from the tables are skipped;
// where ranges overlap the later chain wins.
std::vector<std::optional<std::uint32_t>> atom_chains(const core::StructureData& data);

// The bonded (atom a, atom b) pairs of a table, smaller atom first, sorted,
// each once.
class BondedPairs {
public:
    explicit BondedPairs(const core::BondTable& bonds);
    bool contains(std::uint32_t a, std::uint32_t b) const noexcept;

private:
    std::vector<std::uint64_t> keys_;
};

// The test every candidate pair (i < j, squared distance d2) meets, in this
// order: not already bonded (with `skip_bonded`); the same chain or both
// chainless (with `same_chain_only`); both radii known; lower_bound² <= d2;
// d2 <= (scale × scale) × ((r_i + r_j) × (r_i + r_j)) in 32-bit floats.
// A pair that passes becomes a single bond of provenance "inferred from
// distance" without kind.
class PairRule {
public:
    // `radii` holds NaN for an atom without a radius, `chains` one entry per
    // atom; both must outlive the rule, as must `bonded`.
    PairRule(std::span<const float> radii, std::span<const std::optional<std::uint32_t>> chains,
             const BondedPairs& bonded, const BondInferenceOptions& options);

    bool accepts(std::uint32_t i, std::uint32_t j, float d2) const noexcept;

private:
    std::span<const float> radii_;
    std::span<const std::optional<std::uint32_t>> chains_;
    const BondedPairs& bonded_;
    float scale_squared_;
    float lower_squared_;
    bool same_chain_only_;
    bool skip_bonded_;
};

// E9001 whose message is the search error's text.
core::Diagnostic pair_search_failure(const spatial::SpatialError& error);

// The inference. Fails with E4002 (`parameter` "bond inference") for a scale
// that is not finite and above 0, a lower bound that is not finite and not
// negative, or a cutoff that is not finite or below the lower bound (so a
// positive lower bound on a structure without radii is refused); E6008 for a
// ragged ensemble; E9001 when the pair search fails (cancellation and memory
// refusals included).
std::expected<BondInferenceReport, core::Findings> infer_bonds(const core::Structure& structure,
                                                               const chem::CovalentRadii& radii,
                                                               const BondInferenceOptions& options,
                                                               const core::ExecutionContext& context);

}  // namespace korvalin::engine::structure
