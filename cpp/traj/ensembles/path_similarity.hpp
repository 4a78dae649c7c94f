#pragma once
// Similarity of two paths of frames: the Hausdorff and discrete Frechet
// distances under a frame-to-frame RMSD, plain or after the best rigid fit.
// Keeps two rows of working values, never the distance matrix. Calling
// thread only.

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "traj/ensembles/frame_view.hpp"
#include "traj/ensembles/words.hpp"

namespace korvalin::traj {

enum class PathFrameMetric : std::uint8_t { CartesianRmsd = 0, FittedRmsd = 1 };

// "cartesian_rmsd" or "fitted_rmsd", each also with a hyphen.
std::expected<PathFrameMetric, UnknownWord> parse_path_frame_metric(std::string_view word);

struct PathSimilarity {
    double hausdorff_distance = 0.0;
    double discrete_frechet_distance = 0.0;

    friend bool operator==(const PathSimilarity&, const PathSimilarity&) = default;
};

struct PathSimilarityError {
    enum class Kind : std::uint8_t {
        InvalidPaths = 0,         // "paths must contain finite, non-empty frames with a shared atom count" (E5102)
        MemoryLimitExceeded = 1,  // "path distance matrix exceeds the requested memory limit" (E7001)
        DegenerateFit = 2,        // "a requested rigid frame fit is degenerate" (E5104)
        Cancelled = 3,            // "execution cancelled" (E1904)
    };
    Kind kind = Kind::InvalidPaths;

    std::string_view message() const noexcept;
    std::uint16_t code() const noexcept;
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(PathSimilarityError, PathSimilarityError) = default;
};

// Both paths non-empty with one shared, non-zero atom count and finite
// coordinates (else InvalidPaths); 16 bytes per frame of `second` within
// `memory_limit`. FittedRmsd fits each frame of `first` onto each frame of
// `second`; a failed fit is DegenerateFit. A cancelled context stops before
// the next pair of frames (Cancelled); the form without a context runs under
// a default one.
std::expected<PathSimilarity, PathSimilarityError> path_similarity_view(const FrameView& first, const FrameView& second,
                                                                        PathFrameMetric metric,
                                                                        std::uint64_t memory_limit,
                                                                        const core::ExecutionContext& context);
std::expected<PathSimilarity, PathSimilarityError> path_similarity_view(const FrameView& first, const FrameView& second,
                                                                        PathFrameMetric metric,
                                                                        std::uint64_t memory_limit);

}  // namespace korvalin::traj
