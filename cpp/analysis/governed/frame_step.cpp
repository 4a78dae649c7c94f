/*
 * Turns one frame of input positions into a structure the kernel can read, and judges the coverage
 * the kernel reports afterwards. place_frame checks the frame's size, returns the analysed
 * structure unchanged when the frame would not alter it, and otherwise writes each atom through a
 * coordinate editor. That shortcut depends on rows_are_own_origins, whose answer may come from a
 * thread-local note held by a KnownOwnOrigins object. with_model_values can then replace the atom
 * rows' values, and decide_coverage runs last, on the counts of the finished kernel call.
 */
#include "analysis/governed/frame_step.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/structure/coordinate_editor.hpp"
#include "core/structure/model_values.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis::governed {

namespace {

using traj::TrajectoryError;

// The rotation is stored row by row: output 1 reads r[3], r[4] and r[5]. Floating-point addition
// is not associative, so regrouping these sums could change the last bit of a coordinate; rounding
// to 32 bits happens once, at the end.
std::array<float, 3> place(const geom::Rigid& t, const std::array<float, 3>& p) noexcept {
    const double x = p[0];
    const double y = p[1];
    const double z = p[2];
    const auto& r = t.rotation;
    std::array<float, 3> out{};
    for (int i = 0; i < 3; ++i) {
        double v = r[3 * i] * x;
        v = v + r[3 * i + 1] * y;
        v = v + r[3 * i + 2] * z;
        v = v + t.translation[i];
        out[i] = static_cast<float>(v);
    }
    return out;
}

// Whether the frame is the analysed atoms' own positions, bit for bit,
// each atom its own input row and unplaced: the single-structure form of a
// run that keeps every atom. Placing it would only copy the positions into
// an equal structure.
bool holds_own_positions(const core::Structure& analysed, std::span<const std::uint64_t> atom_origin,
                         const AtomPlacements& placements, std::span<const std::array<float, 3>> positions) {
    const std::size_t n = positions.size();
    // These cheap size checks come first and also keep the later reads in bounds: the origin scan
    // and the byte comparison both cover n entries.
    if (!placements.transforms.empty() || atom_origin.size() != n || analysed->atom_count() != n) return false;
    const std::span<const core::Vec3f> own = analysed.positions();
    if (own.size() != n || analysed->coordinates.blocks().size() != 1) return false;
    if (!rows_are_own_origins(atom_origin, n)) return false;
    // Shared storage is accepted without reading it. Comparing bytes rather than floats means 0.0
    // and -0.0 count as different, while a NaN with the same bits counts as equal.
    return n == 0 || own.data() == positions.data() ||
           std::memcmp(own.data(), positions.data(), n * sizeof(core::Vec3f)) == 0;
}

}  // namespace

namespace {

// The origin the current run on this thread found to be its rows' own.
thread_local std::span<const std::uint64_t> known_own_origins;

}  // namespace

// The previous note is saved before the body replaces it, so nested notes must end in reverse
// order and on the thread that made them. With an empty origin the outer note stays in force.
KnownOwnOrigins::KnownOwnOrigins(std::span<const std::uint64_t> origin) noexcept : previous_(known_own_origins) {
    if (!origin.empty()) known_own_origins = origin;
}

KnownOwnOrigins::~KnownOwnOrigins() { known_own_origins = previous_; }

bool rows_are_own_origins(std::span<const std::uint64_t> atom_origin, std::size_t count) noexcept {
    // Storage is recognised by its address, not its contents, so the noted list must stay alive
    // and unchanged while the note lasts. A prefix qualifies because it starts at the same
    // address.
    if (count <= atom_origin.size() && !known_own_origins.empty() && atom_origin.data() == known_own_origins.data() &&
        count <= known_own_origins.size()) {
        return true;
    }
    // A block at a time, its differences or-ed together without a branch.
    constexpr std::size_t kBlock = 1024;
    // With count 2500 the blocks are 0-1023, 1024-2047 and 2048-2499; a mismatch is noticed at the
    // end of its block. A count of zero gives true.
    for (std::size_t first = 0; first < count; first += kBlock) {
        const std::size_t end = std::min(count, first + kBlock);
        std::uint64_t differ = 0;
        for (std::size_t k = first; k < end; ++k) differ |= atom_origin[k] ^ k;
        if (differ != 0) return false;
    }
    return true;
}

AtomPlacements AtomPlacements::from(std::span<const std::optional<geom::Rigid>> placements) {
    AtomPlacements out;
    const bool any = std::any_of(placements.begin(), placements.end(), [](const auto& p) { return p.has_value(); });
    // With nothing placed both lists stay empty, which holds_own_positions and place_frame read as
    // "no atom moves".
    if (!any) return out;
    out.of_atom.reserve(placements.size());
    for (const std::optional<geom::Rigid>& placement : placements) {
        if (!placement) {
            out.of_atom.push_back(kUnplaced);
            continue;
        }
        // Only the latest entry is compared. Placements A, A, B, A give transforms A, B, A and
        // indices 0, 0, 1, 2; an unplaced atom between two A's does not break the run.
        if (out.transforms.empty() || !(out.transforms.back() == *placement)) out.transforms.push_back(*placement);
        out.of_atom.push_back(static_cast<std::uint32_t>(out.transforms.size() - 1));
    }
    return out;
}

std::expected<core::Structure, RunFailure> place_frame(const core::Structure& analysed,
                                                       std::span<const std::uint64_t> atom_origin,
                                                       const AtomPlacements& placements, std::uint64_t input_atom_count,
                                                       std::span<const std::array<float, 3>> positions,
                                                       const core::ExecutionContext& context) {
    const std::uint64_t n = positions.size();
    if (n != input_atom_count) {
        return std::unexpected(
            RunFailure::trajectory_failure(TrajectoryError::atom_count_mismatch(input_atom_count, n)));
    }
    // Decided before an editor is opened, so this path requests no coordinate copy from the
    // budget.
    if (holds_own_positions(analysed, atom_origin, placements, positions)) return analysed;
    auto editor = analysed.edit_coordinates(context);
    if (!editor) {
        return std::unexpected(RunFailure::trajectory_failure(
            TrajectoryError::storage_limit(editor.error().requested, context.memory_budget().bytes())));
    }
    const std::span<std::array<float, 3>> target = editor->positions(0);
    if (editor->coordinates().blocks().empty() || editor->coordinates().is_ragged()) {
        return std::unexpected(
            RunFailure::trajectory_failure(TrajectoryError::atom_count_mismatch(atom_origin.size(), 0)));
    }
    const std::span<const std::uint32_t> placed = placements.of_atom;
    const std::size_t count = std::min(atom_origin.size(), target.size());
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t row = atom_origin[k];
        // Checked before positions[row] is read: with n = 100, row 99 is the last valid one.
        // Returning here abandons the edit uncommitted.
        if (row >= n) {
            return std::unexpected(RunFailure::trajectory_failure(TrajectoryError::selected_atom_out_of_range(row, n)));
        }
        // An empty of_atom makes this test false for every k, so all atoms keep their frame
        // position.
        const std::uint32_t transform = k < placed.size() ? placed[k] : AtomPlacements::kUnplaced;
        target[k] = transform == AtomPlacements::kUnplaced ? positions[row]
                                                           : place(placements.transforms[transform], positions[row]);
    }
    auto committed = std::move(*editor).commit();
    if (!committed) return std::unexpected(RunFailure::structure_diagnostics(std::move(committed.error().diagnostics)));
    return std::move(*committed);
}

std::expected<core::Structure, RunFailure> with_model_values(const core::Structure& frame,
                                                             const core::ModelAtomValues& values) {
    // The edit works on a copy of the data, so the frame passed in is not changed, even when the
    // commit fails.
    core::StructureData data = frame.data();
    core::apply_model_values(data, values);
    auto committed = core::finish_edit(std::move(data));
    if (!committed) return std::unexpected(RunFailure::structure_diagnostics(std::move(committed.error().diagnostics)));
    return std::move(*committed);
}

std::expected<CoverageDecision, RunFailure> decide_coverage(const core::contract::Coverage& coverage,
                                                            core::contract::AnalysisStatus status,
                                                            core::contract::MissingPolicy decision) {
    // Widening the first operand makes the whole sum 64-bit. Used 4294967295 plus missing 1 gives
    // 4294967296, where a 32-bit sum would wrap to 0 and match an intended count of 0.
    const std::uint64_t sum = std::uint64_t{coverage.used} + coverage.missing + coverage.ambiguous;
    if (sum != coverage.intended) {
        return std::unexpected(
            RunFailure::invalid_coverage(coverage.intended, coverage.used, coverage.missing, coverage.ambiguous));
    }
    CoverageDecision out{false, status};
    // Full coverage leaves before the policy is consulted, so even "fail" accepts such a frame.
    if (coverage.missing == 0 && coverage.ambiguous == 0) return out;
    using core::contract::AnalysisStatus;
    using core::contract::MissingPolicy;
    switch (decision) {
        case MissingPolicy::Ignore: break;
        // With intended 10, used 8 and missing 2, a Complete status becomes Partial and the value
        // is kept.
        case MissingPolicy::Report:
            out.status = status == AnalysisStatus::Ambiguous ? AnalysisStatus::Ambiguous : AnalysisStatus::Partial;
            break;
        // Only the flag is set here; analyse_positions acts on it by building the rejected-inputs
        // outcome from the missing and ambiguous counts.
        case MissingPolicy::Indeterminate:
            out.indeterminate = true;
            out.status = AnalysisStatus::Complete;
            break;
        case MissingPolicy::Fail:
            return std::unexpected(RunFailure::inputs_rejected(coverage.missing, coverage.ambiguous));
    }
    return out;
}

}  // namespace korvalin::analysis::governed
