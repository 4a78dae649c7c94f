#pragma once
// DSSP-style secondary structure of a slice of backbone records: bridges and
// ladders give strands and isolated bridges, consecutive helix turns give α,
// 3₁₀ and π helices, single turns and CA bends mark the remaining coil, and
// stretches in the polyproline region of the Ramachandran plot become
// polyproline helices. Records without N, CA, C and O are Unknown.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "chem/secondary/hydrogen_bonds.hpp"
#include "chem/secondary/options.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/structure/secondary_structure.hpp"

namespace korvalin::chem::secondary {

// One code per record, in record order: Unknown, Coil, AlphaHelix,
// ThreeTenHelix, PiHelix, BetaBridge, Strand, Turn, Bend or PolyProline.
// The hydrogen bonds and the bridge test run on the pool with `workers`
// jobs; the result is the same for every worker count. The settings are used
// as given (see `dssp_from_backbones` for the checked entry).
std::vector<core::SecondaryStructure> classify_backbones(std::span<const DsspBackbone> backbones,
                                                         const DsspOptions& options, core::SharedPool& pool,
                                                         std::size_t workers);

// The same after checking the settings (`valid_options`), on a default
// execution context; nothing when a setting is refused.
std::optional<std::vector<core::SecondaryStructure>> dssp_from_backbones(std::span<const DsspBackbone> backbones,
                                                                         const DsspOptions& options);

// The labelling after the hydrogen-bond stage, from the candidate pairs (the
// pairs tested for bridges, ascending) and the bond set.
std::vector<core::SecondaryStructure> label_backbones(std::span<const DsspBackbone> backbones,
                                                      const DsspOptions& options, std::span<const CandidatePair> pairs,
                                                      const BondSet& bonds, core::SharedPool& pool,
                                                      std::size_t workers);

}  // namespace korvalin::chem::secondary
