/*
 * Turns an error value into its text and into a diagnostic with a numeric code. The diagnostic
 * carries the same text as its message and, for some kinds, a remedy built from the same stored
 * numbers. Spatial errors are handed to the wrapped error for both, so they keep their own wording
 * and code.
 */
#include "surface/exposure/sasa_error.hpp"

#include "core/diagnostic/render.hpp"

namespace korvalin::surface {

std::string SasaError::message() const {
    switch (kind) {
        case Kind::RadiusCount:
            return "expected " + std::to_string(first) + " radii to match the positions, found " +
                   std::to_string(second);
        case Kind::InvalidProbe: return "the probe radius must be finite and non-negative";
        case Kind::InvalidRadius: return "every radius must be finite and non-negative";
        // The wording is shared with the spatial module; the stored number is the atom's index.
        case Kind::NonFiniteCoordinate: return spatial::non_finite_coordinate_message(first);
        case Kind::InvalidDensity: return "surface density must be finite and positive";
        case Kind::NoTestPoints: return "at least one test point is required";
        case Kind::InvalidGrid: return "grid resolution must be positive and finite and max_cells must be non-zero";
        case Kind::GridTooLarge:
            // A zero limit stands for a fixed one that the caller cannot change, so the text then
            // leaves out max_cells.
            if (second != 0) {
                return "the grid would need " + std::to_string(first) +
                       " cells, over the limit of max_cells = " + std::to_string(second);
            }
            return "the grid would need " + std::to_string(first) + " cells, over the limit";
        case Kind::GridIndexDomain: return "the requested grid dimensions exceed the host index domain";
        case Kind::WorkspaceOverBudget:
            return "the surface operation needs " + std::to_string(first) + " bytes at peak, over the " +
                   std::to_string(second) + "-byte limit";
        case Kind::WorkspaceAllocation:
            return "the allocator refused a bounded " + std::to_string(first) + "-byte surface workspace";
        case Kind::Spatial: return spatial.message();
        case Kind::WorkerPanicked: return "a surface worker thread panicked";
    }
    // Reached only when kind holds a value outside the enumeration; it reads like a worker panic,
    // which is also the default kind.
    return "a surface worker thread panicked";
}

core::Diagnostic SasaError::to_diagnostic() const {
    // Matches the worker panic code, so a kind outside the enumeration gets the code that fits its
    // fallback text.
    std::uint16_t code = 9001;
    switch (kind) {
        // Returns before the remedies below, so none of them is added to a spatial error.
        case Kind::Spatial: return spatial.to_diagnostic();
        case Kind::RadiusCount: code = 5102; break;
        case Kind::InvalidProbe:
        case Kind::InvalidRadius:
        case Kind::NonFiniteCoordinate:
        case Kind::InvalidDensity:
        case Kind::NoTestPoints:
        // Bad argument values share one code; the message tells them apart. A count mismatch has
        // its own code above.
        case Kind::InvalidGrid: code = 5101; break;
        case Kind::GridTooLarge:
        case Kind::GridIndexDomain:
        // An allocator refusal is grouped with grids too large to index, while exceeding the
        // call's own limit has a separate code below.
        case Kind::WorkspaceAllocation: code = 1903; break;
        case Kind::WorkspaceOverBudget: code = 7001; break;
        case Kind::WorkerPanicked: code = 9001; break;
    }
    core::Diagnostic out = core::Diagnostic(core::Code::error(code)).with_message(message());
    // The limit is the call's workspace ceiling, not the memory budget.
    if (kind == Kind::WorkspaceOverBudget) {
        // The stored peak is the smallest limit that would admit the same call: a peak of 3000
        // bytes over a limit of 2000 suggests 3000.
        out.with_context(core::kRemedyLabel,
                         "raise the call's workspace limit: max_workspace_bytes=" + std::to_string(first) +
                             " or more, or coarsen the grid (a larger resolution)");
    }
    if (kind == Kind::InvalidRadius) {
        out.with_context(core::kRemedyLabel,
                         "give every atom a finite radius of 0 or more; an atom whose element the radius table lacks "
                         "has none, so name a table that covers every element, or leave such atoms out");
    }
    // Raising max_cells is suggested only when the error carries that limit. The number named is
    // the cell count the grid needs, so the same request would then pass this limit.
    if (kind == Kind::GridTooLarge && second != 0) {
        out.with_context(core::kRemedyLabel, "coarsen the grid (a larger resolution), or raise max_cells= to " +
                                                 std::to_string(first) +
                                                 " or more deliberately; the limit bounds the grid's memory");
    }
    // Both sampling methods raise this kind, so the remedy names the argument of each.
    if (kind == Kind::NoTestPoints) {
        out.with_context(core::kRemedyLabel, "pass n_points= (Shrake-Rupley) or slices= (Lee-Richards) of 1 or more");
    }
    return out;
}

}  // namespace korvalin::surface
