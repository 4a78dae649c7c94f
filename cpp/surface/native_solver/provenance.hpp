#pragma once
// Whether a vertex of an external program's output lies on an atom's bare
// sphere with its normal pointing outward along the radius.

#include <cstdint>
#include <expected>

#include "core/execution/cancellation.hpp"
#include "surface/native_solver/native_surface.hpp"

namespace korvalin::surface {

// The centre of atom `row` in the sample: the single frame's position, or
// the weighted one of two frames; nothing when it cannot be formed or is not
// finite.
std::optional<std::array<float, 3>> sample_centre(const core::CoordinateSample& sample, std::uint32_t row);

// dot(n, p - c) >= 0.99999 |p - c| and ||p - c| - radius| <= 0.002.
bool matches_vertex(const SurfaceVertex& position, const SurfaceVertex& normal, const NativeSurfaceInput& input,
                    std::uint32_t row);

// Every vertex of the component matches atom `row`.
std::expected<bool, NativeSurfaceError> fits(const IndexedSurfaceMesh& mesh, const NativeSurfaceInput& input,
                                             std::uint32_t row, const core::CancellationToken& token);

}  // namespace korvalin::surface
