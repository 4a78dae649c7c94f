#pragma once
// The radial distribution function g(r) between two atom selections of one
// frame, and the error shared with the coordination numbers. The pair search
// goes through the pair-reduce engine, on the context's workers where it
// runs in parallel; the result does not depend on the worker count.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// Why a radial distribution or coordination count failed.
struct RadialError {
    enum class Kind : std::uint8_t { InvalidBounds, NoBins, InvalidVolume, Spatial, PairCountOverflow };

    Kind kind = Kind::InvalidBounds;
    spatial::SpatialError spatial{};  // Spatial only

    static RadialError of(Kind kind) { return RadialError{kind}; }
    static RadialError from_spatial(spatial::SpatialError error) {
        RadialError e{Kind::Spatial};
        e.spatial = std::move(error);
        return e;
    }

    // "radial bounds must be finite, non-negative, and increasing", "at least
    // one radial bin is required", "normalization volume must be finite and
    // positive", the spatial error's own text, "possible radial pair count
    // exceeds the supported integer domain".
    std::string message() const;
    // 5101 for the three option errors, 1903 for the pair count, the spatial
    // error's own code for Spatial.
    core::Code code() const;
    // The code, its registry severity and message() as the message; no
    // context items (not even the spatial error's).
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const RadialError&, const RadialError&) = default;
};

template <class T>
using RadialResult = std::expected<T, RadialError>;

struct RadialOptions {
    std::uint64_t bins = 0;
    double volume = 0.0;  // normalisation volume, cubic ångström
    float minimum_distance = 0.0f;
    float maximum_distance = 0.0f;  // also the cutoff of the pair search
    spatial::SpatialBackend spatial_backend = spatial::SpatialBackend::Auto;
};

// One shell: its edges, the pairs binned into it and g(r) there.
struct RadialBin {
    float lower = 0.0f;
    float upper = 0.0f;
    std::uint64_t count = 0;
    double distribution = 0.0;

    friend bool operator==(const RadialBin&, const RadialBin&) = default;
};

// The bounds rule shared with the coordination numbers: maximum above
// minimum (NaN fails), minimum zero of either sign or positive, maximum
// finite.
bool valid_radial_bounds(float minimum, float maximum) noexcept;

// The number of distinct unordered pairs of one atom of `first` and another
// of `second`: |first|·|second| − D − D(D−1)/2, D their overlap; none on
// 64-bit overflow.
std::optional<std::uint64_t> possible_pair_count(const core::AtomSelection& first, const core::AtomSelection& second);

// Exactly `bins` shells from `minimum_distance`, innermost first. Each pair
// of distinct atoms, one in each selection, is binned once at its
// (minimum-image) distance; g(r) divides each count by the shell's
// population under a uniform spread of the possible pairs over `volume`.
// Option errors come before any allocation; the histogram is charged to the
// context's budget (Spatial with the budget error when it does not fit).
RadialResult<std::vector<RadialBin>> radial_distribution(spatial::Positions positions, const core::AtomSelection& first,
                                                         const core::AtomSelection& second,
                                                         const RadialOptions& options,
                                                         const spatial::PeriodicBox* periodic,
                                                         const core::ExecutionContext& context);

}  // namespace korvalin::analysis
