#pragma once
// The pore radius profile: along a straight axis, at evenly spaced slices,
// the point of a disc around the axis that lies farthest from every atom
// surface, and its clearance less a probe radius (the widest probe that fits
// the channel at that slice). Runs on the calling thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/interaction/clearance_index.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

struct PoreProfileOptions {
    std::array<float, 3> axis_origin{};     // finite
    std::array<float, 3> axis_direction{};  // finite, non-zero length
    float start = 0.0f;                     // axial coordinate of the first slice
    float end = 0.0f;                       // axial coordinate of the last slice
    std::uint64_t samples = 0;              // slices, at least 1
    float search_radius = 0.0f;             // finite, > 0
    float grid_spacing = 0.0f;              // finite, > 0
    float probe_radius = 0.0f;              // finite, >= 0
    std::uint64_t memory_limit_bytes = 0;   // at least 1; 20 bytes per sample, plus the index
};

struct PoreSample {
    float axial_coordinate = 0.0f;
    float centre_x = 0.0f;
    float centre_y = 0.0f;
    float centre_z = 0.0f;
    float radius = 0.0f;  // clearance minus probe, or 0 when that is not positive
    friend bool operator==(const PoreSample&, const PoreSample&) = default;
};

struct PoreError {
    enum class Kind : std::uint8_t {
        RadiusCount,
        NoAtoms,
        InvalidAtoms,
        InvalidParameters,
        GridTooLarge,
        StorageLimit,
        NonFiniteCoordinate,
    };
    Kind kind = Kind::InvalidParameters;
    // RadiusCount: positions, radii. StorageLimit: required, limit.
    // NonFiniteCoordinate: the atom.
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    std::string message() const;
    // E5102, E5103, E5101, E5101, E7001, E7001, E5101; the registry severity, the
    // message, no context items.
    core::Diagnostic to_diagnostic() const;
    friend bool operator==(const PoreError&, const PoreError&) = default;
};

// The clearance queries of one call: through a clearance index, whose hint
// carries the last nearest atom from point to point, or by scanning every
// atom.
class PoreSearch {
public:
    static PoreSearch scanning(spatial::Positions positions, std::span<const float> radii) {
        return PoreSearch(positions, radii, std::nullopt);
    }
    static PoreSearch indexed(spatial::Positions positions, std::span<const float> radii, ClearanceIndex index) {
        return PoreSearch(positions, radii, std::move(index));
    }
    bool uses_index() const noexcept { return index_.has_value(); }
    float clearance(const spatial::Position& point) noexcept;

private:
    PoreSearch(spatial::Positions positions, std::span<const float> radii, std::optional<ClearanceIndex> index)
        : positions_(positions), radii_(radii), index_(std::move(index)) {}
    spatial::Positions positions_;
    std::span<const float> radii_;
    std::optional<ClearanceIndex> index_;
    std::uint32_t hint_ = 0;
};

// Whether an index pays off: at least 17 atoms and (n + 1)^2 x samples x
// atoms (saturating) of at least 65536 distance evaluations.
bool pore_index_pays_off(std::uint64_t atoms, std::uint64_t grid_points, std::uint64_t samples) noexcept;

// One sample per slice, in slice order. Checks, in order: the radii count
// (RadiusCount), at least one atom (NoAtoms), finite coordinates
// (NonFiniteCoordinate, the first atom), finite non-negative radii
// (InvalidAtoms), the options (InvalidParameters), the
// grid's size (GridTooLarge), then the bytes of the result and the index
// against the limit (StorageLimit). A disc of at most one grid step across
// is searched at its centre alone.
std::expected<std::vector<PoreSample>, PoreError> pore_profile(spatial::Positions positions,
                                                               std::span<const float> radii,
                                                               const PoreProfileOptions& options);

}  // namespace korvalin::analysis
