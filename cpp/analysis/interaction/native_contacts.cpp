/*
 * Measures how many of a reference's contacts survive in a target, pairing atoms either by equal
 * row or through a correspondence. Both entry points check the shapes first, then run the same
 * contact count and pass its result to one closing step. That step turns the counts into a
 * fraction, or a failed search or unusable target coordinate into an error. Errors keep their kind
 * and numbers, and the text is built from them only when a message or diagnostic is asked for.
 */
#include "analysis/interaction/native_contacts.hpp"

#include <algorithm>

#include "analysis/interaction/reference_contacts.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/model/finite.hpp"

namespace korvalin::analysis {

namespace {

// What the two numbers mean depends on the kind, so callers must pass them in the order that
// `message` reads them.
NativeError shape_error(NativeError::Kind kind, std::uint64_t first, std::uint64_t second) {
    NativeError e;
    e.kind = kind;
    e.first = first;
    e.second = second;
    return e;
}

// The kind is left at its default, Spatial, which is what makes `message` and `to_diagnostic` read
// the spatial member.
NativeError spatial_error(spatial::SpatialError error) {
    NativeError e;
    e.spatial = std::move(error);
    return e;
}

// The search refuses a reference atom without a finite position; a target
// atom that takes part (`unplaced_target`, the lowest one a reference atom
// maps to) is refused after it, both named with their coordinate set.
NativeResult<NativeContacts> finish(spatial::SpatialResult<KeptCounts> counts, std::uint64_t matched,
                                    std::optional<std::uint32_t> unplaced_target) {
    if (!counts) {
        // Only this kind gets the label here, so a bad atom is reported as belonging to the
        // reference. Other search failures pass through unchanged.
        if (counts.error().kind == spatial::SpatialError::Kind::NonFiniteCoordinate)
            counts.error().points = "reference";
        return std::unexpected(spatial_error(std::move(counts.error())));
    }
    // The counts are discarded even though the search succeeded, so a fraction is not returned
    // when a participating target atom has no finite position.
    if (unplaced_target) {
        return std::unexpected(spatial_error(spatial::SpatialError::non_finite_coordinate(*unplaced_target, "target")));
    }
    NativeContacts out;
    out.native = counts->reference;
    out.kept = counts->kept;
    out.matched_atoms = matched;
    // Without native pairs the division would be 0/0, so the fraction is set to 1.0. Otherwise 3
    // kept of 4 native pairs give 0.75; the casts keep this from being an integer division.
    out.fraction = out.native == 0 ? 1.0 : static_cast<double>(out.kept) / static_cast<double>(out.native);
    return out;
}

}  // namespace

std::string NativeError::message() const {
    switch (kind) {
        case Kind::Spatial: return spatial.message();
        case Kind::AtomCountMismatch:
            return "reference has " + std::to_string(first) + " atoms but target has " + std::to_string(second);
        case Kind::CorrespondenceLength:
            return "correspondence covers " + std::to_string(first) + " atoms but the reference has " +
                   std::to_string(second);
        // The text names the row from `second` before the size from `first`, the reverse of the
        // other cases.
        case Kind::TargetAtomOutOfRange:
            return "correspondence names target atom " + std::to_string(second) + ", but the target has " +
                   std::to_string(first) + " atoms";
    }
    return {};
}

core::Diagnostic NativeError::to_diagnostic() const {
    // A refused coordinate keeps the atom and the set it belongs to.
    if (kind == Kind::Spatial && spatial.kind == spatial::SpatialError::Kind::NonFiniteCoordinate) {
        return spatial.to_diagnostic();
    }
    // A failed search keeps its context and the remedy of its own cause.
    if (kind == Kind::Spatial) return spatial.into_diagnostic().with_message(message());
    return core::Diagnostic(core::Code::error(5102)).with_message(message());
}

NativeResult<NativeContacts> native_contact_fraction(const core::Structure& reference, const core::Structure& target,
                                                     spatial::SpatialBackend backend,
                                                     const core::ExecutionContext& context, float cutoff,
                                                     float tolerance) {
    const std::uint32_t n = reference.data().atom_count();
    const std::uint32_t m = target.data().atom_count();
    if (n != m) return std::unexpected(shape_error(NativeError::Kind::AtomCountMismatch, n, m));
    const auto all = core::AtomSelection::all(n);
    // Target atoms past its coordinate block keep no contact, as ever.
    const spatial::Positions measured = target.positions();
    // No correspondence is passed, so row i is measured against row i and all n atoms count as
    // matched. The minimum keeps `first` within the span when there are fewer positions than
    // atoms: with 10 atoms and 8 positions, only 8 are checked.
    return finish(
        count_kept_contacts(reference.positions(), measured, all, std::nullopt, cutoff, tolerance, backend, context), n,
        spatial::first_non_finite(measured.first(std::min<std::size_t>(n, measured.size()))));
}

NativeResult<NativeContacts> native_contact_fraction_matched(
    const core::Structure& reference, spatial::Positions target,
    std::span<const std::optional<std::uint32_t>> correspondence, float cutoff, float tolerance,
    spatial::SpatialBackend backend, const core::ExecutionContext& context) {
    const std::uint32_t n = reference.data().atom_count();
    // The loop below indexes the correspondence by reference row, so the lengths must agree before
    // it runs.
    if (correspondence.size() != n) {
        return std::unexpected(shape_error(NativeError::Kind::CorrespondenceLength, correspondence.size(), n));
    }
    std::vector<std::uint32_t> matched;
    std::vector<std::uint32_t> target_atoms;
    for (std::uint32_t row = 0; row < n; ++row) {
        const auto& entry = correspondence[row];
        if (!entry) continue;
        // Checked before the row is stored, since the stored rows later index the target
        // positions. The error names the entry of the lowest offending reference row.
        if (*entry >= target.size()) {
            return std::unexpected(shape_error(NativeError::Kind::TargetAtomOutOfRange, target.size(), *entry));
        }
        // Rows are visited in ascending order, so this list is already sorted, as `from_sorted`
        // below requires.
        matched.push_back(row);
        target_atoms.push_back(*entry);
    }
    // The lowest target atom is the one to name.
    std::sort(target_atoms.begin(), target_atoms.end());
    // The count has to be read before the list is moved into the selection, because the moved-from
    // vector no longer has a dependable size.
    const std::uint64_t count = matched.size();
    const auto selection = core::AtomSelection::from_sorted(std::move(matched));
    return finish(count_kept_contacts(reference.positions(), target, selection, correspondence, cutoff, tolerance,
                                      backend, context),
                  count, spatial::first_non_finite(target, target_atoms));
}

}  // namespace korvalin::analysis
