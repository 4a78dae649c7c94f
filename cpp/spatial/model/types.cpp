/*
 * Turns the spatial enums and errors into the names, texts and diagnostics that callers show, and
 * checks the tunable settings. An error's kind steers everything: code() maps it to a number,
 * message() to a sentence, and into_diagnostic() builds on the number and adds the context for
 * that kind. to_diagnostic() then lays the sentence over that result. On the settings side,
 * validate() reports a bad field as an InvalidOption error whose text comes from option_name(),
 * and neighbor_skin() expects options that have already passed it. Nothing here keeps state
 * between calls.
 */
#include "spatial/model/types.hpp"

#include <cmath>

#include "core/diagnostic/render.hpp"

namespace korvalin::spatial {

namespace {

// Finite and not below 0 (-0 passes).
bool finite_non_negative(float value) { return std::isfinite(value) && value >= 0.0f; }

}  // namespace

// The switch has no default label, so a compiler with switch warnings on can point out an
// enumerator added without a name. The return after it serves only values cast from outside the
// enumerators.
std::string_view backend_name(SpatialBackend backend) noexcept {
    switch (backend) {
        case SpatialBackend::BruteForce: return "brute-force";
        case SpatialBackend::CellList: return "cell-list";
        case SpatialBackend::KdTree: return "kd-tree";
        case SpatialBackend::NeighborList: return "neighbor-list";
        case SpatialBackend::Auto: return "auto";
    }
    return "auto";
}

std::string_view backend_debug_name(SpatialBackend backend) noexcept {
    switch (backend) {
        case SpatialBackend::BruteForce: return "BruteForce";
        case SpatialBackend::CellList: return "CellList";
        case SpatialBackend::KdTree: return "KdTree";
        case SpatialBackend::NeighborList: return "NeighborList";
        case SpatialBackend::Auto: return "Auto";
    }
    return "Auto";
}

// A dotted name mirrors the nesting of the field inside SpatialOptions, so
// "cell_grid.edge_growth_factor" is the member edge_growth_factor of cell_grid.
// "unresolved_backend" has no field of its own: plan_backend reports it when the backend value
// matches no enumerator.
std::string_view option_name(SpatialOption option) noexcept {
    switch (option) {
        case SpatialOption::BruteForcePairLimit: return "brute_force_pair_limit";
        case SpatialOption::KdTargetMinimum: return "kd_target_minimum";
        case SpatialOption::KdQueryRatio: return "kd_query_ratio";
        case SpatialOption::UnresolvedBackend: return "unresolved_backend";
        case SpatialOption::NeighborSkinCutoffRatio: return "neighbor_skin.cutoff_ratio";
        case SpatialOption::NeighborSkinMinimum: return "neighbor_skin.minimum";
        case SpatialOption::CellGridMaximumCellCount: return "cell_grid.maximum_cell_count";
        case SpatialOption::CellGridEdgeGrowthFactor: return "cell_grid.edge_growth_factor";
        case SpatialOption::KdPeriodicMaximumImageCount: return "kd_periodic.maximum_image_count";
    }
    return "unresolved_backend";
}

// Takes a 64-bit index, wider than SpatialError::atom, so callers that count atoms in 64 bits can
// produce the same text without narrowing.
std::string non_finite_coordinate_message(std::uint64_t atom) {
    return "atom " + std::to_string(atom) + " has a non-finite coordinate";
}

// Reads only the fields that belong to the kind; the others hold defaults and mean nothing. For
// example, periodic_image_limit(5000, 4096) gives "periodic k-d query requires 5000 images but the
// configured limit is 4096".
std::string SpatialError::message() const {
    switch (kind) {
        case Kind::MemoryBudgetExceeded: return memory.message();
        case Kind::OperationCancelled: return "spatial operation cancelled";
        case Kind::InvalidCutoff: return "cutoff must be finite and non-negative";
        case Kind::AtomOutOfBounds: return "atom " + std::to_string(atom) + " is outside the coordinate array";
        case Kind::DegenerateCell: return "unit cell is degenerate or non-finite";
        case Kind::SkinExceeded: return "positions moved beyond the neighbour-list displacement skin";
        case Kind::InvalidOption: return "invalid spatial option: " + std::string(option_name(option));
        case Kind::PeriodicImageLimit:
            return "periodic k-d query requires " + std::to_string(required_images) +
                   " images but the configured limit is " + std::to_string(maximum_images);
        case Kind::NumericRange: return "a derived spatial value exceeds its representable numeric range";
        case Kind::WorkerPanicked: return "a spatial worker thread panicked";
        case Kind::NonFiniteCoordinate: return non_finite_coordinate_message(atom);
    }
    // Reached only by a kind outside the enumerators; it gets the text of NumericRange, which is
    // also the default kind.
    return "a derived spatial value exceeds its representable numeric range";
}

// With the prefix "clash search failed: ", atom 7 out of bounds reads "clash search failed: atom 7
// is outside the coordinate array", while a non-finite atom 5 reads just "atom 5 has a non-finite
// coordinate".
std::string SpatialError::message_after(std::string_view prefix) const {
    if (kind == Kind::NonFiniteCoordinate) return message();
    return std::string(prefix) + message();
}

std::uint16_t SpatialError::code() const noexcept {
    switch (kind) {
        case Kind::MemoryBudgetExceeded: return 7001;
        case Kind::OperationCancelled: return 1904;
        case Kind::AtomOutOfBounds: return 6009;
        case Kind::DegenerateCell: return 5004;
        case Kind::SkinExceeded: return 9001;
        case Kind::NonFiniteCoordinate: return 5101;
        // These five kinds share one number, so a caller that must tell them apart has to look at
        // kind, or at the context items that into_diagnostic() attaches.
        case Kind::InvalidCutoff:
        case Kind::InvalidOption:
        case Kind::PeriodicImageLimit:
        case Kind::NumericRange:
        case Kind::WorkerPanicked: return 4002;
    }
    return 4002;
}

// Each case adds its items to d in place and breaks, so a diagnostic carries the context of a
// single kind. A new kind needs a case here as well as in message() and code().
core::Diagnostic SpatialError::into_diagnostic() const {
    core::Diagnostic d(core::Code::error(code()));
    switch (kind) {
        case Kind::MemoryBudgetExceeded: d.with_context("execution_memory", memory.message()); break;
        case Kind::OperationCancelled: d.with_context("spatial_operation", "cancelled"); break;
        case Kind::AtomOutOfBounds:
            d.with_context("atom", atom);
            d.with_context(core::kRemedyLabel, "pass atom indices below the number of positions, counted from 0");
            break;
        case Kind::InvalidOption:
            d.with_context("spatial_option", option_name(option));
            d.with_context(core::kRemedyLabel, "give the named option a positive value; the defaults are valid");
            break;
        case Kind::PeriodicImageLimit:
            d.with_context("required_periodic_images", required_images);
            d.with_context("maximum_periodic_images", maximum_images);
            d.with_context(core::kRemedyLabel,
                           "lower the cutoff, or raise the image limit of the execution context deliberately "
                           "(ExecutionContext(image_limit=...))");
            break;
        case Kind::NumericRange:
            d.with_context("spatial_numeric_range", "exceeded");
            d.with_context(core::kRemedyLabel,
                           "lower the cutoff or check the coordinates for absurd magnitudes; the cell or image "
                           "counts they imply cannot be represented");
            break;
        case Kind::WorkerPanicked:
            d.with_context("spatial_worker", "panicked");
            d.with_context(core::kRemedyLabel, "report this as a korvalin bug with the input that produced it");
            break;
        case Kind::NonFiniteCoordinate:
            d.with_context("atom", atom);
            // The array name is added only when the failing call supplied one; without it the atom
            // index alone identifies the input.
            if (!points.empty()) d.with_context("points", points);
            break;
        case Kind::InvalidCutoff:
            // E4002's hint speaks of the selection language's columns.
            d.with_context(core::kRemedyLabel, "pass a cutoff that is a finite distance of zero or more ångström");
            break;
        // No other kind maps to 5004 or 9001, so the code already says which failure it was and no
        // context is added.
        case Kind::DegenerateCell:
        case Kind::SkinExceeded: break;
    }
    return d;
}

// Adds the explicit text to the finished diagnostic, so the code and context items are the same in
// both forms.
core::Diagnostic SpatialError::to_diagnostic() const { return into_diagnostic().with_message(message()); }

// Stops at the first failing field, so a caller with several bad settings learns of them one at a
// time. The order of the tests decides which one is named.
std::expected<void, SpatialError> SpatialOptions::validate() const {
    auto fail = [](SpatialOption which) { return std::unexpected(SpatialError::invalid_option(which)); };
    if (brute_force_pair_limit == 0) return fail(SpatialOption::BruteForcePairLimit);
    if (kd_target_minimum == 0) return fail(SpatialOption::KdTargetMinimum);
    // choose_by_size divides the target count by this ratio, so zero has no meaning there.
    if (kd_query_ratio == 0) return fail(SpatialOption::KdQueryRatio);
    // Zero is allowed for both skin settings: a ratio of 0 leaves the skin at the minimum, and a
    // minimum of 0 leaves it to the ratio.
    if (!finite_non_negative(neighbor_skin.cutoff_ratio)) return fail(SpatialOption::NeighborSkinCutoffRatio);
    if (!finite_non_negative(neighbor_skin.minimum)) return fail(SpatialOption::NeighborSkinMinimum);
    if (cell_grid.maximum_cell_count == 0) return fail(SpatialOption::CellGridMaximumCellCount);
    // The factor must be strictly above 1, so 1.0 is refused and 1.5 passes. The isfinite test is
    // needed for infinity, which would pass the comparison alone.
    if (!(std::isfinite(cell_grid.edge_growth_factor) && cell_grid.edge_growth_factor > 1.0f)) {
        return fail(SpatialOption::CellGridEdgeGrowthFactor);
    }
    if (kd_periodic.maximum_image_count == 0) return fail(SpatialOption::KdPeriodicMaximumImageCount);
    return {};
}

// With the default ratio 0.2 and minimum 0.5, a cutoff of 10 gives a skin of 2, while a cutoff of
// 1 scales to 0.2 and is raised to 0.5.
std::expected<float, SpatialError> neighbor_skin(const SpatialOptions& options, float cutoff) {
    const float scaled = cutoff * options.neighbor_skin.cutoff_ratio;
    const float skin = std::fmax(scaled, options.neighbor_skin.minimum);
    // Both settings are finite once validated, yet their product with a large cutoff can still
    // overflow to infinity. The ratio is then the setting named.
    if (!std::isfinite(skin))
        return std::unexpected(SpatialError::invalid_option(SpatialOption::NeighborSkinCutoffRatio));
    return skin;
}

}  // namespace korvalin::spatial
