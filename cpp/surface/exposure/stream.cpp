/*
 * Computes the accessible area of one atom by placing test points on its expanded sphere and
 * marking those that lie inside a neighbour's expanded sphere. Candidates from the cell search are
 * filtered by centre distance and gathered into batches; a full batch is tested against the points
 * not yet buried. One bit per point records what is buried and is shared by all batches, so each
 * point is counted once. The search ends early when no open point is left, and otherwise the
 * remaining partial batch is tested before the area is formed.
 */
#include "surface/exposure/stream.hpp"

#include <algorithm>
#include <cstring>

#include "surface/exposure/candidates.hpp"

namespace korvalin::surface {

namespace {

// Point k lives in word k / 64 at bit k % 64: point 70 is bit 6 of word 1.
inline bool is_set(std::span<const std::uint64_t> bits, std::size_t k) noexcept {
    return (bits[k >> 6] >> (k & 63)) & 1u;
}
inline void set_bit(std::span<std::uint64_t> bits, std::size_t k) noexcept {
    bits[k >> 6] |= std::uint64_t{1} << (k & 63);
}

}  // namespace

// Four lanes as one vector (two SSE2 registers, or one AVX register in the
// AVX2 clone); every lane is computed exactly as the scalar expression.
using Lanes = double __attribute__((vector_size(32)));
using LaneMask = long long __attribute__((vector_size(32)));

// Tests the open points against the batched spheres, four at a time, and returns how many points
// were newly buried. The caller adds up these counts, so points already marked must not be counted
// again.
__attribute__((target_clones("avx2", "default"))) std::uint32_t NeighbourTile::occlude(
    std::span<const Direction> points, std::span<std::uint64_t> buried,
    std::span<const std::uint16_t> order) const noexcept {
    // Rounded up to whole groups: five spheres take two groups. The three spare lanes must have a
    // squared radius of 0, because no squared distance is below it and they then bury nothing.
    const std::size_t groups = (fill + 3) / 4;
    // An order of another length cannot be a permutation of these points, so they are taken by
    // index instead.
    const bool ordered = order.size() == points.size();
    std::size_t start = 0;
    std::uint32_t marked = 0;
    for (std::size_t step_k = 0; step_k < points.size(); ++step_k) {
        const std::size_t k = ordered ? order[step_k] : step_k;
        if (is_set(buried, k)) continue;
        const Lanes px = {points[k][0], points[k][0], points[k][0], points[k][0]};
        const Lanes py = {points[k][1], points[k][1], points[k][1], points[k][1]};
        const Lanes pz = {points[k][2], points[k][2], points[k][2], points[k][2]};
        // Begins with the group that buried the last point, since the next point in locality order
        // is probably covered by the same sphere. The scan wraps around: starting at 3 of 5 groups
        // it visits 3, 4, 0, 1, 2.
        std::size_t g = start;
        for (std::size_t step = 0; step < groups; ++step, ++g) {
            if (g == groups) g = 0;
            Lanes lx, ly, lz, lr;
            std::memcpy(&lx, x + 4 * g, sizeof lx);
            std::memcpy(&ly, y + 4 * g, sizeof ly);
            std::memcpy(&lz, z + 4 * g, sizeof lz);
            std::memcpy(&lr, r2 + 4 * g, sizeof lr);
            const Lanes dx = px - lx, dy = py - ly, dz = pz - lz;
            const LaneMask inside = ((dx * dx + dy * dy) + dz * dz) < lr;
            // A true comparison sets all bits of its lane and a false one clears them, so the
            // combined value is nonzero if at least one sphere holds the point.
            if ((inside[0] | inside[1]) | (inside[2] | inside[3])) {
                set_bit(buried, k);
                ++marked;
                start = g;
                break;
            }
        }
    }
    return marked;
}

// Scalar counterpart that can search periodic images. The displacement is taken for each point,
// because two points of one sphere may be nearest to different images of the same neighbour.
std::uint32_t Sampling::occlude(const spatial::PeriodicBox* box, std::span<const Direction> points,
                                std::span<std::uint64_t> buried, std::span<const NeighbourRecord> records) noexcept {
    std::uint32_t marked = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (is_set(buried, k)) continue;
        for (const NeighbourRecord& r : records) {
            double dx = 0.0, dy = 0.0, dz = 0.0;
            if (box != nullptr) {
                const spatial::Vec3d d = box->displacement(points[k], {r.x, r.y, r.z});
                dx = d[0], dy = d[1], dz = d[2];
            } else {
                dx = r.x - points[k][0], dy = r.y - points[k][1], dz = r.z - points[k][2];
            }
            if ((dy * dy + dx * dx) + dz * dz < r.r2) {
                set_bit(buried, k);
                ++marked;
                break;
            }
        }
    }
    return marked;
}

std::expected<double, spatial::SpatialError> Sampling::area(std::uint64_t atom, std::span<Direction> points,
                                                            std::span<std::uint64_t> buried) const {
    using spatial::SpatialError;
    const std::uint64_t n = points.size();
    // An index beyond the radii cannot be read; it fails below as a numeric
    // range or as an atom outside the coordinates.
    const bool known = atom < radii.size();
    const double R = known ? static_cast<double>(radii[atom]) + probe : 0.0;
    // A sphere without extent has no area; this is settled before the range and cell checks, so
    // such an atom succeeds even where those would fail.
    if (known && R <= 0.0) return 0.0;
    // Buried points are counted in 16 bits, and atoms are indexed in 32.
    if (n > 65535 || atom >= (std::uint64_t{1} << 32)) return std::unexpected(SpatialError::numeric_range());
    if (auto ok = detail::check_atom(*cells, atom, cutoff); !ok) return std::unexpected(ok.error());
    if (!known || atom >= positions.size()) {
        return std::unexpected(SpatialError::atom_out_of_bounds(static_cast<std::uint32_t>(atom)));
    }

    const std::size_t words = (n + 63) / 64;
    const std::size_t m = std::min<std::size_t>(n, directions.size());
    std::uint16_t buried_count = 0;
    // Points are placed and the mask cleared only at the first real overlap. An isolated atom
    // skips that work, and the caller's scratch may hold old data until then.
    bool ready = false;
    NeighbourTile tile{};  // zero-filled
    std::array<NeighbourRecord, 64> list{};
    std::size_t listed = 0;
    const spatial::Position& ci = positions[atom];
    const double cx = ci[0], cy = ci[1], cz = ci[2];
    const std::span<std::uint64_t> bits = buried.first(words);

    auto overlap = [&](std::uint32_t j) -> bool {
        if (buried_count == n) return false;  // every point is buried already
        const double Rj = static_cast<double>(radii[j]) + probe;
        const spatial::Position& pj = positions[j];
        double px = pj[0], py = pj[1], pz = pj[2];
        double dx = 0.0, dy = 0.0, dz = 0.0;
        if (box != nullptr && single_image) {
            // The only image that can bury a point (the nearest, by rounding when
            // it is within reach): the points are tested against it as in open
            // space.
            const spatial::Vec3d d = box->rounded_displacement({cx, cy, cz}, {px, py, pz});
            dx = d[0], dy = d[1], dz = d[2];
            px = cx + dx, py = cy + dy, pz = cz + dz;
        } else if (box != nullptr) {
            const spatial::Vec3d d = box->displacement({cx, cy, cz}, {px, py, pz});
            dx = d[0], dy = d[1], dz = d[2];
        } else {
            dx = px - cx, dy = py - cy, dz = pz - cz;
        }
        const double reach = R + Rj;
        // The search cutoff fits the largest spheres, so many candidates are too far away for
        // their own radii. Touching counts as no overlap; returning true merely continues the
        // search.
        if ((dy * dy + dx * dx) + dz * dz >= reach * reach) return true;
        if (!ready) {
            for (std::size_t k = 0; k < m; ++k) {
                const Direction& u = directions[k];
                points[k] = {R * u[0] + cx, R * u[1] + cy, R * u[2] + cz};
            }
            std::fill(bits.begin(), bits.end(), 0);
            ready = true;
        }
        // In a narrow box the neighbour keeps its original centre and the image is chosen per
        // point; otherwise the centre is already the right one and the faster tile can be used.
        if (box != nullptr && !single_image) {
            list[listed++] = {px, py, pz, Rj * Rj};
            if (listed == list.size()) {
                buried_count = static_cast<std::uint16_t>(buried_count + occlude(box, points, bits, list));
                listed = 0;
            }
        } else {
            const std::size_t lane = tile.fill++;
            tile.x[lane] = px, tile.y[lane] = py, tile.z[lane] = pz, tile.r2[lane] = Rj * Rj;
            if (tile.fill == NeighbourTile::kWidth) {
                buried_count = static_cast<std::uint16_t>(buried_count + tile.occlude(points, bits, order));
                // Clearing the radii disables all lanes, so a later partial batch cannot be tested
                // against spheres left from this one. Their old centres may stay.
                std::fill(tile.r2, tile.r2 + NeighbourTile::kWidth, 0.0);
                tile.fill = 0;
            }
        }
        return true;
    };
    // The search stops early once every point is buried.
    auto visit = [&](std::uint32_t j) {
        overlap(j);
        return buried_count != n;
    };
    if (auto ok = detail::for_each_candidate(*cells, static_cast<std::uint32_t>(atom), cutoff, visit); !ok) {
        return std::unexpected(ok.error());
    }
    // No neighbour overlapped, so the whole sphere is open and the points were never placed.
    if (!ready) return (kFourPi * R) * R;
    // Up to 63 neighbours may still wait in the list; without this pass their buried points would
    // count as open.
    if (listed > 0) {
        buried_count =
            static_cast<std::uint16_t>(buried_count + occlude(box, points, bits, std::span(list).first(listed)));
    }
    if (tile.fill > 0) buried_count = static_cast<std::uint16_t>(buried_count + tile.occlude(points, bits, order));
    // Each point stands for an equal share of the sphere: with 100 points, 40 of them buried, and
    // R = 2, the area is 4 pi / 100 * 60 * 4, about 30.16.
    const double total = static_cast<double>(static_cast<std::uint16_t>(n));
    const double open = static_cast<double>(static_cast<std::uint16_t>(n - buried_count));
    return ((kFourPi / total) * open) * R * R;
}

}  // namespace korvalin::surface
