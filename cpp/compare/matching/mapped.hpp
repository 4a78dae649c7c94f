#pragma once
// DockQ and the QS score of a model whose chains, residue numbers or atom
// order differ from the native's: the model's chains are assigned to the
// native's by sequence identity, every equally good candidate pair of model
// chains for the two named native chains is mapped residue by residue and
// atom by atom, and the best-scoring candidate is reported with the
// correspondence it rests on.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "chem/provider/component_provider.hpp"
#include "compare/failure.hpp"
#include "compare/matching/atom_correspondence.hpp"
#include "compare/matching/correspondence.hpp"
#include "compare/scoring/docking_quality.hpp"
#include "compare/scoring/interface.hpp"
#include "core/structure/structure.hpp"
#include "seq/scoring/model.hpp"

namespace korvalin::compare {

struct MappingSettings {
    const chem::ComponentProvider& provider;
    seq::Scoring scoring{};
    double min_identity = 0.5;
    std::size_t automorphism_limit = 64;
    core::contract::Namespace ns = core::contract::Namespace::Label;
};

// The correspondence behind a mapped score.
struct MappedComparison {
    std::array<ChainMapping, 2> chains;  // receptor (first chain) first
    std::vector<AtomMappingAlternative> alternatives;
    AtomPairs pairs;  // (native atom, model atom)
    std::size_t swapped_residues = 0;
    std::size_t chain_assignments_tried = 0;
    MappingStatus status = MappingStatus::Complete;
};

// Paired atoms laid out as rows for scoring.
struct Rows {
    std::vector<geom::Position> model;
    std::vector<geom::Position> native;
    std::vector<std::vector<std::size_t>> sides;  // one row list per named native chain
    std::vector<AtomInfo> infos;                  // the native atom's entry per row
};

using Candidate = std::array<ChainMapping, 2>;

// The mappings of the native chain `name` that tie with its best.
std::vector<ChainMapping> tied_targets(const ChainAssignment& assignment, std::string_view name);

// Every pair of tied targets of the two names, except pairs that map both
// names onto one model chain (unless the names are equal).
std::vector<Candidate> candidate_assignments(const ChainAssignment& assignment, std::string_view first,
                                             std::string_view second);

std::expected<MappedComparison, MappedCompareError> correspond(const core::Structure& model,
                                                               const core::Structure& native,
                                                               const MappingSettings& settings,
                                                               const Candidate& mappings, std::size_t candidates);

// correspond with a cache of component symmetries shared between candidates.
std::expected<MappedComparison, MappedCompareError> correspond(const core::Structure& model,
                                                               const core::Structure& native,
                                                               const MappingSettings& settings,
                                                               const Candidate& mappings, std::size_t candidates,
                                                               AtomMappingCache& cache);

// Rows of the pairs whose atoms both have positions.
std::expected<Rows, MappedCompareError> rows(const core::Structure& model, const core::Structure& native,
                                             const AtomPairs& pairs, std::span<const std::string_view> names,
                                             core::contract::Namespace ns);
// The same over the named chains' atoms (each ascending) and the native's
// atom classes, computed beforehand.
Rows rows(const core::Structure& model, const core::Structure& native, const AtomPairs& pairs,
          std::span<const std::vector<std::size_t>> chains, std::span<const AtomInfo> infos);

std::expected<std::pair<DockqResult, MappedComparison>, MappedCompareError> mapped_dockq(
    const core::Structure& model, const core::Structure& native, std::string_view receptor, std::string_view ligand,
    const MappingSettings& settings, const DockqOptions& options);

std::expected<std::pair<double, MappedComparison>, MappedCompareError> mapped_qs_score(
    const core::Structure& model, const core::Structure& native, std::string_view first, std::string_view second,
    float contact_distance, const MappingSettings& settings, bool require_contacts);

}  // namespace korvalin::compare
