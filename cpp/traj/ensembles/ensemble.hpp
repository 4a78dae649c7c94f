#pragma once
// Geometry of an ensemble of frames seen through a FrameView: the RMSD of
// every frame against one reference frame, the symmetric matrix of fitted
// RMSD between every two frames, and the generalized Procrustes mean. Also
// the error shared by these, by clustering, PCA and diffusion maps.
//
// Every rigid fit here uses the unweighted superposition with eigen-solver
// tolerance 1e-14, at most 24 sweeps and collinearity tolerance 1e-12. A
// reference fitted many times is centred once, and every frame fitted onto
// it costs one pass of 64-bit sums. Arithmetic is in 64-bit floats from
// the 32-bit positions. The pairwise matrix spreads its rows over the shared
// pool (the same matrix for any worker count); the others run on the calling
// thread.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "geom/superpose/superpose.hpp"
#include "traj/ensembles/frame_view.hpp"

namespace korvalin::traj {

struct EnsembleGeometryError {
    enum class Kind : std::uint8_t {
        EmptyEnsemble = 0,        // "the ensemble is empty" (E5103)
        DimensionMismatch = 1,    // "ensemble observations have different dimensions" (E5102)
        RigidFitUndefined = 2,    // "a rigid fit is undefined" (E5104)
        InvalidParameter = 3,     // "a parameter must be finite and positive" (E5101)
        MemoryLimitExceeded = 4,  // "the calculation exceeds its memory limit" (E7001)
        NotConverged = 5,         // "the iterative mean did not converge" (E5104)
        Cancelled = 6,            // "execution cancelled" (E1904)
        WorkerFailed = 7,         // "an ensemble worker stopped abnormally" (E9001)
        // The refusals of distance matrices and clustering inputs (E5101),
        // each with the entry or value it found in `first`, `second`, `value`.
        AsymmetricDistances = 8,   // "the distance matrix is not symmetric: ..." (largest difference)
        InvalidDistance = 9,       // "distance (i, j) is v: distances must be finite and not negative"
        InvalidEpsilon = 10,       // "epsilon is v: it must be finite and not negative"
        MinimumPointsZero = 11,    // "minimum_points must be at least 1"
        ClusterCount = 12,         // "clusters is k: it must be between 1 and the item count n"
        NoMembers = 13,            // "members must list at least one item"
        MemberOutOfRange = 14,     // "member i is outside the n items of the matrix"
        TooFewAtomsToFit = 15,     // "a rigid fit needs at least 3 atoms; the frames have n" (E5102)
        ReferenceOutOfRange = 16,  // "reference is frame r, but the ensemble holds n frames" (E5101)
        IterationControls = 17,    // "tolerance must be finite and positive, and max_iterations at least 1"
        ComponentCount = 18,       // "components must be at least 1" (E5101)
        TooFewFrames = 19,         // "PCA needs at least 2 frames; the ensemble holds n" (E5101)
    };
    Kind kind = Kind::EmptyEnsemble;
    std::uint64_t first = 0;   // the row, item, member or count the refusal names
    std::uint64_t second = 0;  // the column, or the item count
    double value = 0.0;        // the entry, difference or parameter

    std::string message() const;
    std::uint16_t code() const noexcept;
    // The code, its registered severity and the message; nothing else.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(EnsembleGeometryError, EnsembleGeometryError) = default;
};

// Shorthand for the failing value of one variant.
inline std::unexpected<EnsembleGeometryError> geometry_error(EnsembleGeometryError::Kind kind, std::uint64_t first = 0,
                                                             std::uint64_t second = 0, double value = 0.0) {
    return std::unexpected(EnsembleGeometryError{kind, first, second, value});
}

// The fit settings of every ensemble superposition.
geom::SuperposeOptions ensemble_fit_options() noexcept;

// How frames meet the reference in rmsd_to_reference_view: as they stand, or
// after the best rigid fit of each frame onto the reference.
enum class FrameAlignment : std::uint8_t { None = 0, Rigid = 1 };

// "None", "Rigid".
std::string_view debug_name(FrameAlignment alignment) noexcept;

// Square matrix of fitted RMSD between frames, row-major: element i * frames
// + j compares frames i and j. The diagonal is exactly 0 and (i, j) equals
// (j, i) bit for bit.
struct EnsembleDistanceMatrix {
    std::vector<double> values;
    std::uint64_t frames = 0;

    friend bool operator==(const EnsembleDistanceMatrix&, const EnsembleDistanceMatrix&) = default;
};

// One RMSD per frame against frame `reference`. EmptyEnsemble without frames,
// InvalidParameter for a reference outside the frames; None: the plain RMSD
// (a NaN coordinate gives NaN); Rigid: any fit failure is RigidFitUndefined
// (the first failing frame's error is the one returned). Blocks of frames run
// on the context's pool with at most its worker count when the frames hold
// enough atoms to share (else on the calling thread); the values do not
// depend on the worker count. A cancelled context stops between blocks
// (Cancelled), a worker that stops abnormally is WorkerFailed. The form
// without a context runs under a default one.
std::expected<std::vector<double>, EnsembleGeometryError> rmsd_to_reference_view(const FrameView& view,
                                                                                 std::uint64_t reference,
                                                                                 FrameAlignment alignment,
                                                                                 const core::ExecutionContext& context);
std::expected<std::vector<double>, EnsembleGeometryError> rmsd_to_reference_view(const FrameView& view,
                                                                                 std::uint64_t reference,
                                                                                 FrameAlignment alignment);

// Fits frame j onto frame i for every i < j (the RMSD of a pair does not
// depend on which frame moves). Checks, before anything is
// allocated: frames, at least three atoms, every frame slice, then frames^2
// x 8 bytes against `memory_limit` (equal passes) and the context's budget
// (MemoryLimitExceeded for either). Rows run on the context's pool with at
// most its worker count; a cancelled context stops before the next frame
// pair (Cancelled), a worker that stops abnormally is WorkerFailed and any
// failed fit RigidFitUndefined. The form without a context runs under a
// default one.
std::expected<EnsembleDistanceMatrix, EnsembleGeometryError> pairwise_fitted_rmsd_view(
    const FrameView& view, std::uint64_t memory_limit, const core::ExecutionContext& context);
std::expected<EnsembleDistanceMatrix, EnsembleGeometryError> pairwise_fitted_rmsd_view(const FrameView& view,
                                                                                       std::uint64_t memory_limit);

// The mean structure by generalized Procrustes alignment: starting from frame
// 0, every pass fits each frame onto the running mean and averages the fitted
// frames (rounded to 32 bits) until the plain RMSD between two successive
// means is at most `tolerance`. NotConverged after `max_iterations` passes
// without that. The mean stays in the frame reached from frame 0. A
// cancelled context stops before the next frame's fit (Cancelled); the form
// without a context runs under a default one.
std::expected<std::vector<Vec3f>, EnsembleGeometryError> generalized_procrustes_mean_source(
    const FrameView& view, std::uint64_t max_iterations, double tolerance, const core::ExecutionContext& context);
std::expected<std::vector<Vec3f>, EnsembleGeometryError> generalized_procrustes_mean_source(
    const FrameView& view, std::uint64_t max_iterations, double tolerance);

}  // namespace korvalin::traj
