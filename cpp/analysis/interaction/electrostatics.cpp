/*
 * Computes a screened Coulomb potential at each point of a grid from the charges of nearby atoms.
 * contact_potential_in checks its input, widens the cutoff through conservative_radius and builds
 * a cell list with it. PointSum then evaluates one grid point at a time from the neighbouring
 * cells, in blocks that are appended to the grid in order. Failures of every stage are folded into
 * PotentialError.
 */
#include "analysis/interaction/electrostatics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>

#include "core/parallel/ordered.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/model/finite.hpp"

namespace korvalin::analysis {

namespace {

constexpr double kCoulombAt298K = 560.7414325445884;  // e^2 / (4 pi eps0 kB T) in angstrom
// At this limit a grid of 8-byte values takes 2^63 - 8 bytes, still within a signed 64-bit size.
constexpr std::uint64_t kPointLimit = (std::uint64_t{1} << 60) - 1;
constexpr std::size_t kBlockPoints = 4096;

PotentialError error_of(PotentialError::Kind kind) { return PotentialError{kind, {}}; }

PotentialError spatial_error(spatial::SpatialError error) {
    return PotentialError{PotentialError::Kind::Spatial, std::move(error)};
}

bool valid_grid(const GridSpec& spec) noexcept {
    const auto& m = spec.voxel_to_world;
    // PointSum divides by the dimensions, so a zero must be refused before any point is evaluated.
    if (std::any_of(spec.dimensions.begin(), spec.dimensions.end(), [](std::uint64_t n) { return n == 0; })) {
        return false;
    }
    if (!std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); })) return false;
    // The matrix is row-major with the translation in elements 3, 7 and 11, so the last row has to
    // be exactly 0, 0, 0, 1.
    if (m[12] != 0.0 || m[13] != 0.0 || m[14] != 0.0 || m[15] != 1.0) return false;
    // Determinant of the 3x3 part; zero would mean that the grid's axes collapse into a plane or a
    // line. Voxels of 0.5 along each axis give 0.125.
    const double det =
        m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) + m[2] * (m[4] * m[9] - m[5] * m[8]);
    return std::isfinite(det) && det != 0.0;
}

// The grid's point count, when below 2^60.
std::optional<std::uint64_t> point_count(const GridSpec& spec) noexcept {
    const auto [ni, nj, nk] = spec.dimensions;
    std::uint64_t plane = 0;
    std::uint64_t total = 0;
    // nj and nk need no test of their own: valid_grid has already refused zeros, so each product
    // is at least as large as its factors.
    if (ni > kPointLimit || __builtin_mul_overflow(ni, nj, &plane) || plane > kPointLimit ||
        __builtin_mul_overflow(plane, nk, &total) || total > kPointLimit) {
        return std::nullopt;
    }
    return total;
}

// The value of one grid point.
struct PointSum {
    const GridSpec& spec;
    const spatial::CellList& list;
    spatial::Positions positions;
    std::span<const double> charges;
    float rc2 = 0.0f;
    double r2 = 0.0;

    PotentialResult<double> operator()(std::uint64_t p) const {
        const auto& m = spec.voxel_to_world;
        const std::uint64_t ni = spec.dimensions[0];
        const std::uint64_t nj = spec.dimensions[1];
        // The first axis runs fastest. With dimensions 10 x 20 x 30, p = 437 gives i = 7, j = 43 %
        // 20 = 3 and k = 437 / 200 = 2.
        const auto i = static_cast<double>(p % ni);
        const auto j = static_cast<double>((p / ni) % nj);
        const auto k = static_cast<double>(p / (ni * nj));
        double world[3];
        spatial::Position point;
        for (int r = 0; r < 3; ++r) {
            world[r] = ((m[4 * r] * i + m[4 * r + 1] * j) + m[4 * r + 2] * k) + m[4 * r + 3];
            // The float copy serves the cell lookup and the coarse test, while the double stays
            // for the exact distance. A value too large for float becomes infinite and is refused.
            point[r] = static_cast<float>(world[r]);
            if (!std::isfinite(point[r])) return std::unexpected(spatial_error(spatial::SpatialError::numeric_range()));
        }
        if (positions.empty()) return 0.0;
        auto cell = spatial::cell::coords::raw_cell(list.origin(), list.dims(), point, list.edge());
        if (!cell) return std::unexpected(spatial_error(std::move(cell.error())));
        const auto& dims = list.dims();
        double sum = 0.0;
        for (const auto& offset : spatial::cell::kStencil) {
            std::uint64_t c[3];
            bool inside = true;
            for (int a = 0; a < 3; ++a) {
                // The edges are tested before the offset is applied, because the indices are
                // unsigned and 0 - 1 would wrap. A wrapped index is never used, as the cell is
                // skipped below.
                if ((offset[a] < 0 && (*cell)[a] == 0) || (offset[a] > 0 && (*cell)[a] + 1 >= dims[a])) inside = false;
                c[a] = (*cell)[a] + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset[a]));
            }
            if (!inside) continue;
            // The last axis runs fastest here, unlike in the grid. With dims (4, 5, 6), cell (1,
            // 2, 3) has key (1 * 5 + 2) * 6 + 3 = 45.
            const spatial::CellKey key = (static_cast<spatial::CellKey>(c[0]) * dims[1] + c[1]) * dims[2] + c[2];
            const auto members = spatial::cell::coords::members_of_cell(list, key);
            if (!members) continue;
            for (const std::uint32_t atom : *members) {
                const spatial::Position& a = positions[atom];
                const float dx = point[0] - a[0], dy = point[1] - a[1], dz = point[2] - a[2];
                // Coarse float test against the widened radius; the double test below makes the
                // final decision at the true cutoff.
                if (!((dx * dx + dy * dy) + dz * dz <= rc2)) continue;
                const double ex = world[0] - static_cast<double>(a[0]);
                const double ey = world[1] - static_cast<double>(a[1]);
                const double ez = world[2] - static_cast<double>(a[2]);
                const double d2 = (ex * ex + ey * ey) + ez * ez;
                if (!(d2 <= r2)) continue;
                // The squared distance is clamped to at least 1, so an atom on the grid point adds
                // a finite amount. A charge of 0.5 at distance 2 adds 0.5 * 560.74 / 16, about
                // 17.5; at any distance up to 1 it adds about 70.1.
                sum += (charges[atom] * kCoulombAt298K) / (std::max(d2, 1.0) * 4.0);
            }
        }
        return sum;
    }
};

}  // namespace

std::string PotentialError::message() const {
    switch (kind) {
        case Kind::InputShape: return "contact potential requires one dense coordinate and charge per atom";
        case Kind::NonFinite: return "contact potential input must be finite";
        case Kind::InvalidGrid: return "invalid contact potential grid";
        case Kind::IndexRange: return "contact potential grid exceeds the platform index range";
        case Kind::Spatial: return spatial.message_after("contact potential spatial query failed: ");
        case Kind::WorkerPanicked: return "a contact potential worker panicked";
    }
    return {};
}

// Widens the cutoff by a margin that grows with the largest coordinate magnitude of atoms and
// grid, because the rounding error of float coordinates grows with it too.
PotentialResult<float> conservative_radius(const GridSpec& spec, spatial::Positions positions, float cutoff) {
    double largest = 0.0;
    for (const auto& p : positions) {
        for (const float v : p) largest = std::max(largest, std::fabs(static_cast<double>(v)));
    }
    const auto& m = spec.voxel_to_world;
    const auto span_of = [&](int axis) { return static_cast<double>(spec.dimensions[axis]) - 1.0; };
    for (int r = 0; r < 3; ++r) {
        // Absolute matrix entries times the last index on each axis, plus the translation, bound
        // this coordinate for every grid point without visiting them.
        const double bound = ((std::fabs(m[4 * r]) * span_of(0) + std::fabs(m[4 * r + 1]) * span_of(1)) +
                              std::fabs(m[4 * r + 2]) * span_of(2)) +
                             std::fabs(m[4 * r + 3]);
        if (!std::isfinite(bound) || bound > 3.4028234663852886e38) {
            return std::unexpected(error_of(PotentialError::Kind::InvalidGrid));
        }
        largest = std::max(largest, bound);
    }
    const double r = cutoff;
    // The margin is eight float epsilons of the magnitude plus the cutoff: a largest coordinate of
    // 100 and a cutoff of 10 give about 10.000105.
    const auto radius = static_cast<float>(((largest + r) * 1.1920928955078125e-7 * 8.0) + r);
    if (!std::isfinite(radius)) return std::unexpected(error_of(PotentialError::Kind::InvalidGrid));
    return radius;
}

PotentialResult<ScalarGrid> contact_potential_in(const core::Structure& structure, std::span<const double> charges,
                                                 const GridSpec& spec, const core::ExecutionContext& context,
                                                 float cutoff) {
    using Kind = PotentialError::Kind;
    const spatial::Positions positions = structure.positions();
    const std::uint32_t atoms = structure.data().atom_count();
    if (positions.size() != atoms || charges.size() != atoms) return std::unexpected(error_of(Kind::InputShape));
    // Has to come before conservative_radius, whose std::max would pass over a NaN coordinate
    // without notice.
    if (auto finite = spatial::refuse_non_finite(positions); !finite) {
        return std::unexpected(spatial_error(std::move(finite.error())));
    }
    if (!std::all_of(charges.begin(), charges.end(), [](double q) { return std::isfinite(q); })) {
        return std::unexpected(error_of(Kind::NonFinite));
    }
    if (!valid_grid(spec)) return std::unexpected(error_of(Kind::InvalidGrid));
    const auto total = point_count(spec);
    if (!total) return std::unexpected(error_of(Kind::IndexRange));
    // The negated isfinite also catches a NaN cutoff, which the comparison with 0 would let
    // through.
    if (!std::isfinite(cutoff) || cutoff < 0.0f) {
        return std::unexpected(spatial_error(spatial::SpatialError::invalid_cutoff()));
    }
    const auto rc = conservative_radius(spec, positions, cutoff);
    if (!rc) return std::unexpected(rc.error());
    // The cell list takes an explicit selection, here every atom index in ascending order.
    std::vector<std::uint32_t> everyone(atoms);
    std::iota(everyone.begin(), everyone.end(), 0u);
    auto list = spatial::CellList::build_in(positions, everyone, nullptr, *rc, 2.0f, 1000000, context);
    if (!list) return std::unexpected(spatial_error(std::move(list.error())));

    ScalarGrid grid{spec, {}};
    // Reserved in full before any work starts, so a grid too large for memory fails early,
    // reported as IndexRange.
    try {
        grid.values.reserve(*total);
    } catch (const std::bad_alloc&) {
        return std::unexpected(error_of(Kind::IndexRange));
    } catch (const std::length_error&) {
        return std::unexpected(error_of(Kind::IndexRange));
    }
    const double r = cutoff;
    const PointSum sum{spec, *list, positions, charges, *rc * *rc, r * r};
    // Each block fills a vector of its own and only the last callback touches the grid. Since it
    // appends, value p ends up at index p only if blocks are delivered in ascending order.
    auto done = core::try_for_each_block_in(
        context, static_cast<std::size_t>(*total), kBlockPoints, kBlockPoints * sizeof(double),
        [&](std::size_t begin, std::size_t end) -> PotentialResult<std::vector<double>> {
            std::vector<double> values;
            values.reserve(end - begin);
            for (std::size_t p = begin; p < end; ++p) {
                auto value = sum(p);
                // The first failing point ends its block, and its error comes back below as
                // Stop::Block.
                if (!value) return std::unexpected(std::move(value.error()));
                values.push_back(*value);
            }
            return values;
        },
        [&](std::vector<double>&& values) { grid.values.insert(grid.values.end(), values.begin(), values.end()); });
    if (!done) {
        auto& failure = done.error();
        using Stop = core::BlockExecutionError<PotentialError>::Kind;
        switch (failure.kind) {
            case Stop::Memory:
                return std::unexpected(spatial_error(spatial::SpatialError::memory_budget_exceeded(failure.memory)));
            case Stop::Cancelled: return std::unexpected(spatial_error(spatial::SpatialError::cancelled()));
            case Stop::WorkerPanicked: return std::unexpected(error_of(Kind::WorkerPanicked));
            case Stop::Block: return std::unexpected(std::move(*failure.block));
        }
    }
    return grid;
}

PotentialResult<ScalarGrid> contact_potential(const core::Structure& structure, std::span<const double> charges,
                                              const GridSpec& spec, float cutoff) {
    // Runs with a default-built context, for callers that set no limits of their own.
    const core::ExecutionContext context = core::ExecutionContextBuilder().finish();
    return contact_potential_in(structure, charges, spec, context, cutoff);
}

}  // namespace korvalin::analysis
