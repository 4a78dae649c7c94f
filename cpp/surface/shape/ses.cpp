/*
 * Builds a triangulated solvent-excluded surface from a voxel grid. Cells are painted and flooded,
 * a distance transform gives each cell its distance to the nearest exterior cell, and the surface
 * where that distance equals the probe radius is cut out of the grid cube by cube, six tetrahedra
 * to a cube. Triangles are counted in a first pass and emitted in a second, so memory can be
 * checked and reserved in between. Empty pockets the flood cannot reach are treated like the
 * inside and get no surface of their own.
 */
#include "surface/shape/ses.hpp"

#include <cmath>
#include <limits>

namespace korvalin::surface {

namespace {

constexpr double kTiny = 2.220446049250313e-16;  // 2^-52
// Bytes charged per output triangle, in both the workspace check and the allocation error.
constexpr std::uint64_t kTriangleBytes = 56;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The six tetrahedra around the diagonal from corner 0 to corner 7.
constexpr int kTetrahedra[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};

// Bit c set when corner c of cube (i, j, k) lies above the level.
struct Cube {
    // Not owned, so the field must outlive the Cube. Bits 0, 1 and 2 of a corner number are its
    // steps along x, y and z: with nx = 4 and ny = 3, corner 6 lies 4 * (1 + 3) = 16 cells after
    // the base.
    const float* field;
    std::size_t corner_offset[8];
    explicit Cube(const Grid& grid, const float* f) : field(f) {
        for (int c = 0; c < 8; ++c) {
            corner_offset[c] =
                static_cast<std::size_t>(c & 1) +
                grid.nx * (static_cast<std::size_t>((c >> 1) & 1) + grid.ny * static_cast<std::size_t>((c >> 2) & 1));
        }
    }
    unsigned above(std::size_t base, float level) const {
        unsigned mask = 0;
        for (int c = 0; c < 8; ++c) mask |= static_cast<unsigned>(field[base + corner_offset[c]] > level) << c;
        return mask;
    }
};

// Visits the cubes slab by slab along z; false when `cancellation` stopped
// it before a slab.
template <class Visit>
bool for_each_mixed_cube(const Grid& grid, std::span<const float> field, float level,
                         const core::CancellationToken* cancellation, Visit&& visit) {
    if (grid.nx < 2 || grid.ny < 2 || grid.nz < 2) return true;
    const Cube cube(grid, field.data());
    const float* f = field.data();
    const std::size_t nx = grid.nx, layer = grid.nx * grid.ny;
    for (std::size_t k = 0; k + 1 < grid.nz; ++k) {
        if (stop_requested(cancellation)) return false;
        for (std::size_t j = 0; j + 1 < grid.ny; ++j) {
            const std::size_t row = nx * j + layer * k;
            // Bits 0-3 of a column pair: (j, k), (j+1, k), (j, k+1), (j+1, k+1).
            auto column = [&](std::size_t i) {
                const std::size_t b = row + i;
                return static_cast<unsigned>(f[b] > level) | static_cast<unsigned>(f[b + nx] > level) << 1 |
                       static_cast<unsigned>(f[b + layer] > level) << 2 |
                       static_cast<unsigned>(f[b + layer + nx] > level) << 3;
            };
            // Neighbouring cubes share a column pair, so the right one is carried over as the next
            // left one and four new samples are read per cube instead of eight.
            unsigned left = column(0);
            for (std::size_t i = 0; i + 1 < nx; ++i) {
                const unsigned right = column(i + 1);
                const unsigned both = left | right;
                const unsigned all = left & right;
                left = right;
                // No corner above, or all eight above, means the surface does not cross this cube.
                // The carry into `left` has to happen before this skip, or the next cube would
                // test a stale column.
                if (both == 0 || all == 15) continue;
                visit(i, j, k, cube.above(row + i, level));
            }
        }
    }
    return true;
}

}  // namespace

// Takes the largest of three stages: painting (24 bytes per atom, 1 per cell), labels together
// with the float field (16 per atom, 5 per cell), and the transform with its scratch lines. For
// 100 atoms, 1,000,000 cells and a longest axis of 100 these are 1,002,400, 5,001,600 and
// 4,003,200 bytes, so the second decides. The triangles are not included; they are charged once
// their number is known.
SasaResult<void> ensure_ses_grid(std::uint64_t atoms, std::uint64_t cells, std::uint64_t longest_axis,
                                 std::uint64_t max_workspace_bytes) {
    using detail::add;
    using detail::mul;
    // These bounds keep the unchecked products 4 * cells and 16 * longest_axis below within 64
    // bits.
    if (cells >= (std::uint64_t{1} << 62) || longest_axis >= (std::uint64_t{1} << 60)) {
        return std::unexpected(SasaError::grid_index_domain());
    }
    const auto a24 = mul(24, atoms), a16 = mul(16, atoms);
    if (!a24 || !a16) return std::unexpected(SasaError::grid_index_domain());
    const auto first = add(*a24, cells);
    const auto second = mul(5, cells).and_then([&](std::uint64_t v) { return add(*a16, v); });
    const auto third = add(*a16, 4 * cells).and_then([&](std::uint64_t v) { return add(v, 16 * longest_axis); });
    if (!first || !second || !third) return std::unexpected(SasaError::grid_index_domain());
    const std::uint64_t peak = std::max(*first, std::max(*second, *third));
    if (peak > max_workspace_bytes) return std::unexpected(SasaError::workspace_over_budget(peak, max_workspace_bytes));
    return {};
}

SasaResult<DistanceScratch> DistanceScratch::create(std::uint64_t longest_axis) {
    if (longest_axis >= (std::uint64_t{1} << 61)) return std::unexpected(SasaError::grid_index_domain());
    DistanceScratch scratch;
    // Tracks the size of the reservation being attempted, so that a failure reports the array that
    // was refused.
    std::uint64_t bytes = 4 * longest_axis;
    try {
        scratch.sites_.reserve(longest_axis);
        scratch.values_.reserve(longest_axis);
        bytes = 8 * longest_axis;
        scratch.boundaries_.reserve(longest_axis);
    } catch (const std::bad_alloc&) {
        return std::unexpected(SasaError::workspace_allocation(bytes));
    }
    return scratch;
}

// Replaces each sample of a line by the minimum over sites v of value(v) + (j - v)^2, in linear
// time. The first loop keeps the parabolas that form the lower envelope, with the position from
// which each one is lowest; the second reads the envelope back. Infinity, 0, infinity, infinity
// becomes 1, 0, 1, 4.
void DistanceScratch::transform_line(float* field, std::size_t first, std::size_t stride, std::size_t n) {
    // A line of exterior cells only (most lines away from the atoms) is its
    // own transform.
    std::size_t zeros = 0;
    while (zeros < n && field[first + zeros * stride] == 0.0f) ++zeros;
    if (zeros == n) return;
    sites_.clear();
    values_.clear();
    boundaries_.clear();
    for (std::size_t j = 0; j < n; ++j) {
        const float fj = field[first + j * stride];
        if (!std::isfinite(fj)) continue;
        const double dj = static_cast<double>(j);
        bool appended = false;
        while (!sites_.empty()) {
            const double v = sites_.back();
            // Position where the new parabola drops below the last one kept. Two zero samples at 0
            // and 4 cross at 16 / 8 = 2. If the crossing is not beyond the point where the last
            // one took over, that one is nowhere lowest and is dropped.
            const double s = ((dj * dj + fj) - (static_cast<double>(values_.back()) + v * v)) / (2.0 * (dj - v));
            if (s > boundaries_.back()) {
                sites_.push_back(static_cast<std::uint32_t>(j));
                values_.push_back(fj);
                boundaries_.push_back(s);
                appended = true;
                break;
            }
            sites_.pop_back();
            values_.pop_back();
            boundaries_.pop_back();
        }
        if (!appended) {
            sites_.push_back(static_cast<std::uint32_t>(j));
            values_.push_back(fj);
            // Minus infinity lets the first site cover the start of the line, and as a finite
            // crossing always lies beyond it, the popping loop stops there at the latest.
            boundaries_.push_back(-kInf);
        }
    }
    if (sites_.empty()) return;
    std::size_t cursor = 0;
    const std::size_t last = sites_.size() - 1;
    for (std::size_t j = 0; j < n; ++j) {
        const double dj = static_cast<double>(j);
        while (cursor < last && boundaries_[cursor + 1] < dj) ++cursor;
        const double d = dj - static_cast<double>(sites_[cursor]);
        // The line is overwritten in place, so the site's value must come from values_, not from
        // the field. Positions grow with j, which is why the cursor only moves forward.
        field[first + j * stride] = static_cast<float>(static_cast<double>(values_[cursor]) + d * d);
    }
}

// Expects 0 at exterior cells and infinity elsewhere, and leaves squared distances counted in cell
// edges. Each pass adds the squared offset along one more axis to the result of the pass before,
// so the second and third passes need the earlier one complete over the whole grid. After a
// cancellation the field is part transformed and not usable.
SasaResult<void> squared_distance_transform(const Grid& grid, std::span<float> field,
                                            const core::CancellationToken* cancellation) {
    auto scratch = DistanceScratch::create(grid.longest_axis());
    if (!scratch) return std::unexpected(scratch.error());
    float* f = field.data();
    const std::size_t nx = grid.nx, ny = grid.ny, nz = grid.nz, layer = nx * ny;
    for (std::size_t z = 0; z < nz; ++z) {
        if (stop_requested(cancellation)) return std::unexpected(grid_cancelled());
        for (std::size_t y = 0; y < ny; ++y) scratch->transform_line(f, z * layer + y * nx, 1, nx);
    }
    for (std::size_t z = 0; z < nz; ++z) {
        if (stop_requested(cancellation)) return std::unexpected(grid_cancelled());
        for (std::size_t x = 0; x < nx; ++x) scratch->transform_line(f, z * layer + x, nx, ny);
    }
    for (std::size_t y = 0; y < ny; ++y) {
        if (stop_requested(cancellation)) return std::unexpected(grid_cancelled());
        for (std::size_t x = 0; x < nx; ++x) scratch->transform_line(f, y * nx + x, layer, nz);
    }
    return {};
}

// Takes the labels by value so that it can release them as soon as the field is filled, before the
// transform allocates its scratch lines; the third stage in ensure_ses_grid relies on this.
SasaResult<std::vector<float>> distance_from_exterior(const Grid& grid, std::vector<std::uint8_t> labels,
                                                      const core::CancellationToken* cancellation) {
    const std::uint64_t cells = grid.cells();
    if (cells >= (std::uint64_t{1} << 62)) return std::unexpected(SasaError::grid_index_domain());
    auto field = detail::try_vector<float>(cells, 0.0f, 4 * cells);
    if (!field) return field;
    float* f = field->data();
    for (std::size_t c = 0; c < cells; ++c) {
        f[c] = labels[c] == kCellExterior ? 0.0f : std::numeric_limits<float>::infinity();
    }
    std::vector<std::uint8_t>().swap(labels);
    if (auto done = squared_distance_transform(grid, *field, cancellation); !done) {
        return std::unexpected(done.error());
    }
    const float h = static_cast<float>(grid.spacing);
    // Squared cell counts become lengths here: 9 with a spacing of 0.5 gives 1.5.
    for (std::size_t c = 0; c < cells; ++c) f[c] = std::sqrt(f[c]) * h;
    return field;
}

// A tetrahedron with one or three corners above the level yields one triangle, with two yields
// two, otherwise none. Corner 0 alone above gives 6, as it belongs to all six tetrahedra; corner 1
// alone gives 2. The result is an upper bound, because push_triangle drops triangles without area.
SasaResult<std::uint64_t> triangle_capacity(const Grid& grid, std::span<const float> field, float level,
                                            const core::CancellationToken* cancellation) {
    std::uint64_t total = 0;
    bool overflow = false;
    const bool whole = for_each_mixed_cube(
        grid, field, level, cancellation, [&](std::size_t, std::size_t, std::size_t, unsigned mask) {
            for (const auto& tet : kTetrahedra) {
                int above = 0;
                for (int c : tet) above += static_cast<int>((mask >> c) & 1);
                const std::uint64_t add = above == 2 ? 2 : (above == 1 || above == 3) ? 1 : 0;
                if (__builtin_add_overflow(total, add, &total)) overflow = true;
            }
        });
    if (!whole) return std::unexpected(grid_cancelled());
    if (overflow) return std::unexpected(SasaError::grid_index_domain());
    return total;
}

// The order of the points sets the normal by the right-hand rule. Area and normal are taken from
// the double coordinates before the corners are rounded to float.
void push_triangle(GridSurface& out, const std::array<double, 3>& p0, const std::array<double, 3>& p1,
                   const std::array<double, 3>& p2) {
    const double ax = p1[0] - p0[0], ay = p1[1] - p0[1], az = p1[2] - p0[2];
    const double bx = p2[0] - p0[0], by = p2[1] - p0[1], bz = p2[2] - p0[2];
    const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Points can coincide when a corner's value equals the level, since the cut then collapses
    // onto that corner. The negated test drops a NaN length as well, and it protects the divisions
    // below.
    if (!(length > kTiny)) return;
    SurfaceTriangle t;
    t.area = 0.5 * length;
    const std::array<double, 3>* corners[3] = {&p0, &p1, &p2};
    for (int c = 0; c < 3; ++c) {
        for (int axis = 0; axis < 3; ++axis) t.corners[c][axis] = static_cast<float>((*corners[c])[axis]);
    }
    t.normal = {static_cast<float>(nx / length), static_cast<float>(ny / length), static_cast<float>(nz / length)};
    out.area += t.area;
    out.triangles.push_back(t);
}

namespace {

std::array<double, 3> edge_point(std::span<const std::array<double, 3>> p, std::span<const double> v, int s, int t,
                                 double level) {
    const double diff = v[t] - v[s];
    double u = 0.5;
    // Values 1 and 2 with level 1.4 give u = 0.4. Deep inside, a field value may be infinite, and
    // no ratio can be formed then, nor from nearly equal values; the midpoint stands in.
    if (std::isfinite(std::fabs(diff)) && std::fabs(diff) > kTiny) {
        u = std::clamp((level - v[s]) / diff, 0.0, 1.0);
    }
    return {p[s][0] + u * (p[t][0] - p[s][0]), p[s][1] + u * (p[t][1] - p[s][1]), p[s][2] + u * (p[t][2] - p[s][2])};
}

// Six times the signed volume of the tetrahedron (a, b, c, d): positive
// when (b - a, c - a, d - a) is right-handed. Exact in sign for the corners
// of grid cubes.
double orientation(std::span<const std::array<double, 3>> p, int a, int b, int c, int d) {
    const auto& o = p[a];
    const double ux = p[b][0] - o[0], uy = p[b][1] - o[1], uz = p[b][2] - o[2];
    const double vx = p[c][0] - o[0], vy = p[c][1] - o[1], vz = p[c][2] - o[2];
    const double wx = p[d][0] - o[0], wy = p[d][1] - o[1], wz = p[d][2] - o[2];
    return ux * (vy * wz - vz * wy) - uy * (vx * wz - vz * wx) + uz * (vx * wy - vy * wx);
}

// Which way the cuts face. Inside a tetrahedron the interpolated field is
// linear and the cut planar. The triangle of the edge points from a lone
// corner L to O0, O1, O2, in this order, faces away from L exactly when
// (L, O0, O1, O2) is right-handed; the quad Q00 Q01 Q11 Q10 of the edge
// points Qxy from Ax (above the level) to By (below) faces the B side
// exactly when (A0, A1, B0, B1) is right-handed. Every cut must face from
// the side above the level (the molecule) towards the side below, so a cut
// is reversed when its corners turn the other way.
constexpr bool lone_cut_reversed(bool lone_above, double handedness) noexcept {
    // With the lone corner above, a right-handed order already faces the lower side and is kept;
    // with the lone corner below, the same order faces the upper side and must be turned.
    return lone_above ? handedness < 0.0 : handedness > 0.0;
}

// The triangle from a lone corner, wound as its corners give it or reversed.
void emit_lone(GridSurface& out, std::span<const std::array<double, 3>> p, std::span<const double> v, int lone,
               std::array<int, 3> others, double level, bool reversed) {
    const auto e0 = edge_point(p, v, lone, others[0], level);
    const auto e1 = edge_point(p, v, lone, others[1], level);
    const auto e2 = edge_point(p, v, lone, others[2], level);
    if (reversed) {
        push_triangle(out, e0, e2, e1);
    } else {
        push_triangle(out, e0, e1, e2);
    }
}

// The two triangles of a tetrahedron with corners a0, a1 above the level
// and b0, b1 below, the quad split along Q01 Q10, wound as its corners give
// it or reversed.
void emit_quad(GridSurface& out, std::span<const std::array<double, 3>> p, std::span<const double> v, int a0, int a1,
               int b0, int b1, double level, bool reversed) {
    const auto q00 = edge_point(p, v, a0, b0, level);
    const auto q01 = edge_point(p, v, a0, b1, level);
    const auto q10 = edge_point(p, v, a1, b0, level);
    const auto q11 = edge_point(p, v, a1, b1, level);
    // Both windings split the quad along the same diagonal, so reversing changes the facing and
    // not the shape.
    if (reversed) {
        push_triangle(out, q00, q10, q01);
        push_triangle(out, q01, q10, q11);
    } else {
        push_triangle(out, q00, q01, q10);
        push_triangle(out, q01, q11, q10);
    }
}

// Every grid cube has the same shape, so which cuts of its six tetrahedra
// are reversed depends only on the tetrahedron and on which of its corners
// lie above the level (bit k: its k-th corner); worked out once on the
// unit cube, corner c at (c & 1, (c >> 1) & 1, (c >> 2) & 1).
constexpr std::array<std::array<bool, 16>, 6> reversed_cuts() {
    const auto handedness = [](int a, int b, int c, int d) {
        int u[3], v[3], w[3];
        for (int axis = 0; axis < 3; ++axis) {
            const int origin = (a >> axis) & 1;
            u[axis] = ((b >> axis) & 1) - origin;
            v[axis] = ((c >> axis) & 1) - origin;
            w[axis] = ((d >> axis) & 1) - origin;
        }
        return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
               u[2] * (v[0] * w[1] - v[1] * w[0]);
    };
    std::array<std::array<bool, 16>, 6> table{};
    for (int t = 0; t < 6; ++t) {
        for (int pattern = 1; pattern < 15; ++pattern) {
            // Corners are sorted into the two lists in the order of kTetrahedra. polygonise fills
            // its lists in the same order, and the table holds for that order alone: swapping two
            // corners in one place would turn triangles inside out.
            int above[4] = {}, below[4] = {}, na = 0, nb = 0;
            for (int k = 0; k < 4; ++k) {
                if ((pattern >> k) & 1) {
                    above[na++] = kTetrahedra[t][k];
                } else {
                    below[nb++] = kTetrahedra[t][k];
                }
            }
            // For the first tetrahedron 0, 1, 3, 7 the handedness is +1. Pattern 1 (corner 0
            // above) is therefore kept, while pattern 14 (corner 0 alone below) is reversed.
            if (na == 1) {
                table[t][pattern] = lone_cut_reversed(true, handedness(above[0], below[0], below[1], below[2]));
            } else if (na == 3) {
                table[t][pattern] = lone_cut_reversed(false, handedness(below[0], above[0], above[1], above[2]));
            } else {
                table[t][pattern] = handedness(above[0], above[1], below[0], below[1]) < 0;
            }
        }
    }
    return table;
}
constexpr auto kReversedCuts = reversed_cuts();

}  // namespace

// Works out the handedness from the given positions instead of the table, so it is not tied to
// grid cubes. The other corners may come in any order: swapping two flips the handedness and the
// winding together, and the triangle faces the same way.
void emit_single_side(GridSurface& out, std::span<const std::array<double, 3>> positions,
                      std::span<const double> values, int lone, std::array<int, 3> others, double level) {
    const double handedness = orientation(positions, lone, others[0], others[1], others[2]);
    emit_lone(out, positions, values, lone, others, level, lone_cut_reversed(values[lone] > level, handedness));
}

// The capacity must come from triangle_capacity for the same grid, field and level. Both walk the
// same cubes with the same masks, so the reservation covers all triangles pushed and the vector
// does not grow part way.
SasaResult<GridSurface> polygonise(const Grid& grid, std::span<const float> field, std::uint64_t capacity, float level,
                                   const core::CancellationToken* cancellation) {
    const auto bytes = detail::mul(capacity, kTriangleBytes);
    if (!bytes) return std::unexpected(SasaError::grid_index_domain());
    GridSurface out;
    try {
        out.triangles.reserve(capacity);
    } catch (const std::bad_alloc&) {
        return std::unexpected(SasaError::workspace_allocation(*bytes));
    } catch (const std::length_error&) {
        return std::unexpected(SasaError::workspace_allocation(*bytes));
    }
    const double lambda = level;
    const float* f = field.data();
    const std::size_t nx = grid.nx, layer = grid.nx * grid.ny;
    const bool whole = for_each_mixed_cube(
        grid, field, level, cancellation, [&](std::size_t i, std::size_t j, std::size_t k, unsigned mask) {
            std::array<std::array<double, 3>, 8> p;
            std::array<double, 8> v;
            for (int c = 0; c < 8; ++c) {
                const std::size_t ci = i + (c & 1), cj = j + ((c >> 1) & 1), ck = k + ((c >> 2) & 1);
                // Corners are cell centres, so a cube joins the centres of eight neighbouring
                // cells rather than the corners of one cell.
                p[c] = grid.centre(ci, cj, ck);
                v[c] = f[ci + nx * cj + layer * ck];
            }
            for (int t = 0; t < 6; ++t) {
                int above[4], below[4], na = 0, nb = 0;
                unsigned pattern = 0;
                for (int k = 0; k < 4; ++k) {
                    const int c = kTetrahedra[t][k];
                    // The sides come from the mask and are not compared again in double, which
                    // keeps them in step with the counting pass. With na at 0 or 4 nothing is
                    // emitted.
                    if ((mask >> c) & 1) {
                        above[na++] = c;
                        pattern |= 1u << k;
                    } else {
                        below[nb++] = c;
                    }
                }
                const bool reversed = kReversedCuts[t][pattern];
                if (na == 1) {
                    emit_lone(out, p, v, above[0], {below[0], below[1], below[2]}, lambda, reversed);
                } else if (na == 3) {
                    emit_lone(out, p, v, below[0], {above[0], above[1], above[2]}, lambda, reversed);
                } else if (na == 2) {
                    emit_quad(out, p, v, above[0], above[1], below[0], below[1], lambda, reversed);
                }
            }
        });
    if (!whole) return std::unexpected(grid_cancelled());
    return out;
}

SasaResult<GridSurface> solvent_excluded_surface_with_options(spatial::Positions positions,
                                                              std::span<const float> radii,
                                                              const SurfaceGridOptions& options, float probe) {
    auto proceed = check_grid_inputs(positions, radii, probe, options);
    if (!proceed) return std::unexpected(proceed.error());
    if (!*proceed) return GridSurface{};
    auto expanded = expanded_radii(radii, probe);
    if (!expanded) return std::unexpected(expanded.error());
    auto grid = Grid::create(positions, *expanded, options.max_cells, options.resolution);
    if (!grid) return std::unexpected(grid.error());
    const std::uint64_t atoms = positions.size(), cells = grid->cells();
    if (auto ok = ensure_ses_grid(atoms, cells, grid->longest_axis(), options.max_workspace_bytes); !ok) {
        return std::unexpected(ok.error());
    }
    const core::CancellationToken* cancellation = options.cancellation;
    auto labels = paint(*grid, positions, *expanded, cancellation);
    if (!labels) return std::unexpected(labels.error());
    // Frees 8 bytes per atom once painting is done; from here on the budget counts 16 per atom
    // instead of 24.
    std::vector<double>().swap(*expanded);
    {
        // The enclosing block ends the workspace's life before the distance field is allocated, so
        // the span stack and the field are not held at the same time.
        auto workspace = FloodWorkspace::create(cells);
        if (!workspace) return std::unexpected(workspace.error());
        if (!flood_exterior(*grid, *labels, *workspace, cancellation)) return std::unexpected(grid_cancelled());
    }
    auto field = distance_from_exterior(*grid, std::move(*labels), cancellation);
    if (!field) return std::unexpected(field.error());
    // The level is the probe radius: exterior cells are where a probe centre can reach, and going
    // that far back from them leads to the surface the probe touches.
    auto capacity = triangle_capacity(*grid, *field, probe, cancellation);
    if (!capacity) return std::unexpected(capacity.error());
    // 100 atoms, 1,000,000 cells and 50,000 triangles need 1,600 + 4,000,000 + 2,800,000 =
    // 6,801,600 bytes. ensure_ses_grid has already refused 2^62 cells or more, so 4 * cells cannot
    // wrap here.
    const auto need = detail::mul(16, atoms)
                          .and_then([&](std::uint64_t v) { return detail::add(v, 4 * cells); })
                          .and_then([&](std::uint64_t v) {
                              return detail::mul(kTriangleBytes, *capacity).and_then([&](std::uint64_t t) {
                                  return detail::add(v, t);
                              });
                          });
    if (cells >= (std::uint64_t{1} << 62) || !need) return std::unexpected(SasaError::grid_index_domain());
    if (*need > options.max_workspace_bytes) {
        return std::unexpected(SasaError::workspace_over_budget(*need, options.max_workspace_bytes));
    }
    return polygonise(*grid, *field, *capacity, probe, cancellation);
}

}  // namespace korvalin::surface
