#pragma once
// The frame-independent pieces of the governed frame step: putting one
// frame's positions on the analysed atoms (through each atom's placement)
// as a new frame structure, and the coverage protocol that checks a
// kernel's counts and applies the policy's missing-atoms decision.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "analysis/governed/error.hpp"
#include "core/contract/analysis.hpp"
#include "core/execution/context.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure.hpp"
#include "geom/superpose/rigid.hpp"

namespace korvalin::analysis::governed {

// One analysed frame: the kernel's value or the indeterminacy that
// replaced it, with the kernel's diagnostics, assumptions and coverage.
template <class T>
struct FrameRecord {
    std::vector<core::Diagnostic> diagnostics;
    std::vector<core::contract::Assumption> assumptions;
    core::contract::Outcome<T> outcome;
    core::contract::Coverage coverage;
    core::contract::AnalysisStatus status = core::contract::AnalysisStatus::Complete;
};

// The placements of the analysed atoms, compact: each distinct transform
// once, and per atom its transform's position in that list (kUnplaced for
// an atom that keeps its frame position). No atom is placed when `of_atom`
// is empty.
struct AtomPlacements {
    static constexpr std::uint32_t kUnplaced = 0xFFFF'FFFFU;

    std::vector<geom::Rigid> transforms;
    std::vector<std::uint32_t> of_atom;

    // Runs of equal transforms share one entry.
    static AtomPlacements from(std::span<const std::optional<geom::Rigid>> placements);
};

// Whether analysed atom k is input row k for each of the first `count`
// analysed atoms (count at most the origin's length): nothing dropped,
// reordered or copied before them.
// An origin the calling thread's current run has already found to be its
// rows' own is answered without reading it again (see KnownOwnOrigins).
bool rows_are_own_origins(std::span<const std::uint64_t> atom_origin, std::size_t count) noexcept;

// While one lives, rows_are_own_origins answers at once for `origin` (the
// same storage, any prefix of it) on this thread: a run whose analysed
// atoms are the input's own, in order, notes this once (its origin is
// immutable while the run lasts) so that placing the frame and mapping the
// kernel's selections do not each read 8 bytes per atom again. The one
// noted before is restored when it ends; an empty origin notes nothing.
class KnownOwnOrigins {
public:
    explicit KnownOwnOrigins(std::span<const std::uint64_t> origin) noexcept;
    ~KnownOwnOrigins();
    KnownOwnOrigins(const KnownOwnOrigins&) = delete;
    KnownOwnOrigins& operator=(const KnownOwnOrigins&) = delete;

private:
    std::span<const std::uint64_t> previous_;
};

// The frame structure: `analysed` with analysed atom k at frame position
// atom_origin[k], moved by its placement when it has one (in 64-bit floats,
// ((r0 x + r1 y) + r2 z) + t, rounded to 32 bits; unplaced atoms keep the
// frame's bits). The coordinate copy is charged to the context's budget for
// as long as the frame structure lives. Failures, as trajectory errors: a
// position count other than `input_atom_count` (AtomCountMismatch), a
// refused copy (StorageLimit: the refused bytes, the budget), no position
// block (AtomCountMismatch with the analysed count and 0), an origin past
// the frame (SelectedAtomOutOfRange); a commit with findings is
// StructureDiagnostics.
std::expected<core::Structure, RunFailure> place_frame(const core::Structure& analysed,
                                                       std::span<const std::uint64_t> atom_origin,
                                                       const AtomPlacements& placements, std::uint64_t input_atom_count,
                                                       std::span<const std::array<float, 3>> positions,
                                                       const core::ExecutionContext& context);

// The frame with the atom rows rewritten to hold `values` (a model's own
// occupancies and B-factors on the analysed atoms); a commit with findings
// is StructureDiagnostics.
std::expected<core::Structure, RunFailure> with_model_values(const core::Structure& frame,
                                                             const core::ModelAtomValues& values);

// What the missing-atoms decision makes of a frame.
struct CoverageDecision {
    bool indeterminate = false;  // the value is replaced by RejectedInputs
    core::contract::AnalysisStatus status = core::contract::AnalysisStatus::Complete;
};

// InvalidCoverage unless used + missing + ambiguous equals intended without
// 32-bit overflow. With nothing missing or ambiguous the kernel's status
// stands; otherwise "ignore" keeps it, "report" makes it partial (ambiguous
// stays ambiguous), "indeterminate" drops the value (status complete),
// "fail" is InputsRejected.
std::expected<CoverageDecision, RunFailure> decide_coverage(const core::contract::Coverage& coverage,
                                                            core::contract::AnalysisStatus status,
                                                            core::contract::MissingPolicy decision);

}  // namespace korvalin::analysis::governed
