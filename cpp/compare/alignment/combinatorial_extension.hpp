#pragma once
// Combinatorial-extension (CE) alignment of two ordered point sets: aligned
// fragment pairs (runs of m consecutive points whose internal distances
// agree) are chained greedily into paths with bounded gaps, the best paths
// kept, each superposed, and the alignments reported best first. Runs on the
// calling thread; memory is bounded by an explicit byte limit, and a set
// cancellation token stops it before the next fragment pair.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "compare/alignment/seed_search.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/cancellation.hpp"
#include "geom/superpose/superpose.hpp"

namespace korvalin::compare {

struct CeOptions {
    std::uint64_t window_size = 8;   // m, points per fragment
    std::uint64_t max_gap = 30;      // largest gap between consecutive fragments
    std::uint64_t max_paths = 20;    // paths kept
    double fragment_threshold = -3;  // a fragment pair needs a similarity above this
    double path_threshold = -4;      // a path needs average similarities above this
    std::uint64_t memory_limit = 100'000'000;
    bool significance = true;                               // z-scores (window 8 only)
    const core::CancellationToken* cancellation = nullptr;  // not owned; none: never cancelled
};

struct CeAlignment {
    std::vector<std::size_t> reference_indices;
    std::vector<std::size_t> mobile_indices;
    std::size_t fragment_count = 0;
    double score = 0.0;  // the path score (a negated mean distance)
    double rmsd = 0.0;   // after superposing the mobile points onto the reference points
    std::optional<double> z_score;
};

struct CeError {
    enum class Kind : std::uint8_t { InvalidOptions, TooFewAtoms, WorkspaceLimit, NoPath, Superposition, Cancelled };
    Kind kind = Kind::InvalidOptions;
    std::uint64_t first = 0;   // TooFewAtoms: required; WorkspaceLimit: accounted bytes
    std::uint64_t second = 0;  // TooFewAtoms: found; WorkspaceLimit: the limit
    geom::SuperposeError superpose{};

    std::string message() const;
    // E5101, E5103, E7001, E5105, E5104 or E1904, with message() as explicit
    // message.
    core::Diagnostic to_diagnostic() const;
    friend bool operator==(const CeError&, const CeError&) = default;
};

// The alignments, most aligned points first, then least RMSD, then best score.
std::expected<std::vector<CeAlignment>, CeError> ce_alignments(Points reference, Points mobile,
                                                               const CeOptions& options);

}  // namespace korvalin::compare
