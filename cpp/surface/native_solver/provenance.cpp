/*
 * Forms an atom's centre from one frame or a blend of two, and tests mesh vertices against the
 * sphere around it. fits runs matches_vertex over a mesh, and matches_vertex asks sample_centre
 * for the centre each time, so no state is kept between calls. runner.cpp writes the program's
 * input from the same sample_centre, so both sides use equal centres.
 */
#include "surface/native_solver/provenance.hpp"

#include <cmath>

namespace korvalin::surface {

namespace {
bool finite3(const core::Vec3f& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
}  // namespace

std::optional<std::array<float, 3>> sample_centre(const core::CoordinateSample& sample, std::uint32_t row) {
    if (sample.second.empty()) {
        if (row >= sample.first.size() || !finite3(sample.first[row])) return std::nullopt;
        return sample.first[row];
    }
    const float w = sample.fraction;
    if (sample.first.size() != sample.second.size() || !std::isfinite(w) || w < 0.0f || w > 1.0f ||
        row >= sample.first.size() || !finite3(sample.first[row]) || !finite3(sample.second[row])) {
        return std::nullopt;
    }
    // The end weights return the stored position without arithmetic. Otherwise the weight belongs
    // to the second frame: 0.25 between 2 and 6 gives 0.25 * 6 + 0.75 * 2 = 3.
    if (w == 0.0f) return sample.first[row];
    if (w == 1.0f) return sample.second[row];
    std::array<float, 3> out;
    for (int axis = 0; axis < 3; ++axis) {
        out[axis] =
            static_cast<float>(double(w) * sample.second[row][axis] + (1.0 - double(w)) * sample.first[row][axis]);
    }
    if (!finite3(out)) return std::nullopt;
    return out;
}

bool matches_vertex(const SurfaceVertex& position, const SurfaceVertex& normal, const NativeSurfaceInput& input,
                    std::uint32_t row) {
    const auto centre = sample_centre(input.sample, row);
    if (!centre || row >= input.radii.size()) return false;
    const double dx = double(position[0]) - (*centre)[0], dy = double(position[1]) - (*centre)[1],
                 dz = double(position[2]) - (*centre)[2];
    const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double dot = double(normal[0]) * dx + double(normal[1]) * dy + double(normal[2]) * dz;
    // For a unit normal the first bound allows about 0.26 degrees of tilt. With radius 1.5, a
    // distance of 1.501 passes and 1.503 fails. A NaN makes either comparison false, so such a
    // vertex does not match.
    return dot >= 0.99999 * dist && std::fabs(dist - double(input.radii[row])) <= 0.002;
}

std::expected<bool, NativeSurfaceError> fits(const IndexedSurfaceMesh& mesh, const NativeSurfaceInput& input,
                                             std::uint32_t row, const core::CancellationToken& token) {
    const std::size_t n = std::min(mesh.vertices().size(), mesh.normals().size());
    for (std::size_t v = 0; v < n; ++v) {
        // Polled every 1024 vertices, the first included; cancellation is an error, distinct from
        // a false result.
        if (v % 1024 == 0 && token.is_cancelled()) return std::unexpected(NativeSurfaceError::cancelled());
        if (!matches_vertex(mesh.vertices()[v], mesh.normals()[v], input, row)) return false;
    }
    return true;
}

}  // namespace korvalin::surface
