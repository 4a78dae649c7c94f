#pragma once
// The one error type of the accessible-area, surface-point, contact-area and
// grid-surface operations: one fixed English text and one diagnostic code
// per variant. Memory-budget refusals and cancellation arrive through the
// spatial variant.

#include <cstdint>
#include <expected>
#include <string>

#include "core/diagnostic/diagnostic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::surface {

struct SasaError {
    enum class Kind : std::uint8_t {
        RadiusCount,
        InvalidProbe,
        InvalidRadius,
        NonFiniteCoordinate,
        InvalidDensity,
        NoTestPoints,
        InvalidGrid,
        GridTooLarge,
        GridIndexDomain,
        WorkspaceOverBudget,
        WorkspaceAllocation,
        Spatial,
        WorkerPanicked,
    };

    Kind kind = Kind::WorkerPanicked;
    // RadiusCount: positions, radii. NonFiniteCoordinate: the atom (first).
    // GridTooLarge: the cells (first), the max_cells limit (second, 0 when
    // the limit is fixed). WorkspaceOverBudget: peak, limit.
    // WorkspaceAllocation: the refused bytes (first).
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    spatial::SpatialError spatial{};  // Spatial only

    static SasaError radius_count(std::uint64_t expected, std::uint64_t found) {
        return {Kind::RadiusCount, expected, found};
    }
    static SasaError invalid_probe() { return {Kind::InvalidProbe}; }
    static SasaError invalid_radius() { return {Kind::InvalidRadius}; }
    static SasaError non_finite_coordinate(std::uint64_t atom) { return {Kind::NonFiniteCoordinate, atom}; }
    static SasaError invalid_density() { return {Kind::InvalidDensity}; }
    static SasaError no_test_points() { return {Kind::NoTestPoints}; }
    static SasaError invalid_grid() { return {Kind::InvalidGrid}; }
    // With a `limit`, the error names it and the keyword that raises it.
    static SasaError grid_too_large(std::uint64_t cells, std::uint64_t limit = 0) {
        return {Kind::GridTooLarge, cells, limit};
    }
    static SasaError grid_index_domain() { return {Kind::GridIndexDomain}; }
    static SasaError workspace_over_budget(std::uint64_t peak, std::uint64_t limit) {
        return {Kind::WorkspaceOverBudget, peak, limit};
    }
    static SasaError workspace_allocation(std::uint64_t bytes) { return {Kind::WorkspaceAllocation, bytes}; }
    static SasaError from_spatial(spatial::SpatialError error) {
        SasaError e{Kind::Spatial};
        e.spatial = std::move(error);
        return e;
    }
    static SasaError worker_panicked() { return {Kind::WorkerPanicked}; }

    // The variant's text, such as "atom 1 has a non-finite coordinate".
    std::string message() const;
    // The code of the variant (the spatial error's own for Spatial), its
    // registry severity, the text as explicit message, no context items.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const SasaError&, const SasaError&) = default;
};

template <class T>
using SasaResult = std::expected<T, SasaError>;

}  // namespace korvalin::surface
