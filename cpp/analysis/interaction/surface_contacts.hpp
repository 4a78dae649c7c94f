#pragma once
// The pair pass of the surface-contact analysis: atom pairs within
// `tolerance` of touching, that is no farther apart than the sum of their
// radii plus the tolerance.

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/interaction/atom_pairs.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "spatial/model/types.hpp"
#include "surface/exposure/contact.hpp"
#include "surface/exposure/sasa_error.hpp"

namespace korvalin::analysis {

// First atom < second atom; the distance in the unit of the positions.
struct SurfaceContact {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    float distance = 0.0f;
    friend bool operator==(const SurfaceContact&, const SurfaceContact&) = default;
};

// The engine's cutoff, the widest limit any pair can need: tolerance + 2 x
// the largest radius, the largest starting from 0 and passing over NaN (32
// bits).
float surface_contact_cutoff(std::span<const float> radii, float tolerance) noexcept;

// The contact test of one pair (d2 unused): the 64-bit distance between the
// stored positions, sqrt(dz^2 + (dy^2 + dx^2)) rounded to 32 bits, against
// (radius[first] + radius[second]) + tolerance in 32 bits; appended when the
// limit is at least the distance (never with a NaN on either side). Atoms
// past the positions or the radii are skipped.
struct SurfaceContactFold {
    spatial::Positions positions;
    std::span<const float> radii;
    float tolerance = 0.0f;
    void operator()(std::vector<SurfaceContact>& out, std::uint32_t first, std::uint32_t second, float d2) const;
};

// Every surface contact among the structure's atoms (its current positions,
// no periodic images), sorted by (first, second). `radii` holds one radius
// per atom. The engine's errors: InvalidCutoff for an infinite radius or
// tolerance, AtomOutOfBounds when the positions do not reach every atom,
// the option and budget errors.
spatial::SpatialResult<std::vector<SurfaceContact>> surface_contact_pairs(const core::Structure& structure,
                                                                          std::span<const float> radii, float tolerance,
                                                                          spatial::SpatialBackend backend,
                                                                          const core::ExecutionContext& context);

struct SurfaceContactOptions {
    float tolerance = 0.0f;        // added to the sum of the two radii; finite, >= 0
    float probe = 0.0f;            // probe radius of the accessible surface
    float surface_density = 0.0f;  // sample points per square angstrom
    float minimum_area = 0.0f;     // exposed area each side must show; finite, > 0
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
};

// Whether at least `required` (at least one) of `points` lie within
// sqrt(bound_squared) of the segment PQ (of P itself when P and Q nearly
// coincide), in 32-bit arithmetic; false for no points.
bool support(std::span<const surface::contact::ExcludedSurfacePoint> points, const spatial::Position& p,
             const spatial::Position& q, std::uint64_t required, float bound_squared) noexcept;

// The atom pairs whose accessible surfaces face each other across an exposed
// patch: within the sum of their radii plus the tolerance, and each carrying
// at least minimum_area (as sample points at the surface density) of contact
// points near the line between the centres. Ascending by (first, second).
// In order: the radii count (RadiusCount), the tolerance and the minimum
// area (InvalidRadius), the candidate search (Spatial), the surface points'
// own checks (density, probe, radii, coordinates), then a required point
// count beyond 64 bits (InvalidDensity).
surface::SasaResult<std::vector<Contact>> surface_contacts(const core::Structure& structure,
                                                           std::span<const float> radii,
                                                           const SurfaceContactOptions& options,
                                                           const core::ExecutionContext& context);

}  // namespace korvalin::analysis
