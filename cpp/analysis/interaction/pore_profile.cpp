/*
 * Samples the free radius of a pore along an axis. After checking its input, the code builds two
 * directions across the axis, sizes a square grid on them, and chooses between scanning the atoms
 * and querying an index. It then visits each sample along the axis and keeps the grid point inside
 * the search disc with the largest clearance. Sizes are checked for overflow and against the
 * memory limit before the index or the result is allocated.
 */
#include "analysis/interaction/pore_profile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "spatial/model/finite.hpp"

namespace korvalin::analysis {

namespace {

// Serves both as the value of a saturated product and as the byte count reported when the real one
// is unknown or does not fit 64 bits.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The numbers default to 0 for the kinds whose message uses none.
PoreError error_of(PoreError::Kind kind, std::uint64_t first = 0, std::uint64_t second = 0) {
    return PoreError{kind, first, second};
}

bool finite3(const std::array<float, 3>& v) noexcept {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Parallel inputs give a zero vector, which is why the axis frame below chooses its reference
// direction with care.
std::array<float, 3> cross(const std::array<float, 3>& a, const std::array<float, 3>& b) noexcept {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float length(const std::array<float, 3>& v) noexcept { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }

}  // namespace

std::string PoreError::message() const {
    switch (kind) {
        case Kind::RadiusCount: return "expected " + std::to_string(first) + " radii, found " + std::to_string(second);
        case Kind::NoAtoms: return "at least one atom is required to bound a pore";
        case Kind::InvalidAtoms: return "atom positions and radii must be finite and radii non-negative";
        case Kind::InvalidParameters:
            return "axis and sampling parameters must be finite, positive where required, and non-degenerate";
        case Kind::GridTooLarge: return "the transverse pore-search grid is too large";
        case Kind::StorageLimit:
            return "pore-profile storage requires " + std::to_string(first) + " bytes, over the " +
                   std::to_string(second) + " byte limit";
        case Kind::NonFiniteCoordinate: return spatial::non_finite_coordinate_message(first);
    }
    return {};
}

core::Diagnostic PoreError::to_diagnostic() const {
    // The starting code stays for bad atoms, bad parameters and non-finite coordinates; the tests
    // below replace it for the other kinds.
    std::uint16_t code = 5101;
    if (kind == Kind::RadiusCount) code = 5102;
    if (kind == Kind::NoAtoms) code = 5103;
    if (kind == Kind::GridTooLarge || kind == Kind::StorageLimit) code = 7001;
    return core::Diagnostic(core::Code::error(code)).with_message(message());
}

// With an index, the atom found by one query becomes the hint for the next, so the call changes
// the object. Without one, the hint is neither read nor written.
float PoreSearch::clearance(const spatial::Position& point) noexcept {
    if (!index_) return scanned_clearance(positions_, radii_, point);
    const auto found = index_->clearance(point, hint_);
    hint_ = found.atom;
    return found.value;
}

// Compares the cost of a full scan, grid points times samples times atoms, with a fixed threshold.
// For 100 atoms and 121 grid points, 10 samples make 121000 and choose the index, while 5 samples
// make 60500 and choose the scan. Sixteen atoms or fewer are always scanned.
bool pore_index_pays_off(std::uint64_t atoms, std::uint64_t grid_points, std::uint64_t samples) noexcept {
    if (atoms < 17) return false;
    std::uint64_t work = 0;
    // The second product is formed only if the first one fits. An overflow in either counts as the
    // largest possible work, so it selects the index.
    if (__builtin_mul_overflow(grid_points, samples, &work) || __builtin_mul_overflow(work, atoms, &work)) {
        work = kMax64;
    }
    return work >= 65536;
}

std::expected<std::vector<PoreSample>, PoreError> pore_profile(spatial::Positions positions,
                                                               std::span<const float> radii,
                                                               const PoreProfileOptions& options) {
    using Kind = PoreError::Kind;
    // Radii belong to positions by index, so the counts must match before anything else is looked
    // at.
    if (radii.size() != positions.size()) {
        return std::unexpected(error_of(Kind::RadiusCount, positions.size(), radii.size()));
    }
    if (positions.empty()) return std::unexpected(error_of(Kind::NoAtoms));
    if (const auto atom = spatial::first_non_finite(positions)) {
        return std::unexpected(error_of(Kind::NonFiniteCoordinate, *atom));
    }
    if (!std::all_of(radii.begin(), radii.end(), [](float r) { return std::isfinite(r) && r >= 0.0f; })) {
        return std::unexpected(error_of(Kind::InvalidAtoms));
    }
    // A NaN or infinite component, or squares that overflow, make this length non-finite, so
    // testing the length below also covers the direction's components.
    const float axis_length = length(options.axis_direction);
    const float spacing = options.grid_spacing;
    const float big_r = options.search_radius;
    // A zero length must be refused because its inverse is taken next. The positive spacing
    // matters in the same way, as the grid size divides by it.
    if (!finite3(options.axis_origin) || !std::isfinite(axis_length) || axis_length == 0.0f ||
        !std::isfinite(options.start) || !std::isfinite(options.end) || options.samples < 1 || !std::isfinite(big_r) ||
        !(big_r > 0.0f) || !std::isfinite(spacing) || !(spacing > 0.0f) || !std::isfinite(options.probe_radius) ||
        options.probe_radius < 0.0f || options.memory_limit_bytes < 1) {
        return std::unexpected(error_of(Kind::InvalidParameters));
    }

    // The axis frame: u along the axis, e1 and e2 across it.
    const float inverse = 1.0f / axis_length;
    const std::array<float, 3> u{options.axis_direction[0] * inverse, options.axis_direction[1] * inverse,
                                 options.axis_direction[2] * inverse};
    // The coordinate axis along which u is smallest becomes the reference, which keeps the cross
    // product well away from zero. For u = (0, 0, 1) x and y tie and x wins, giving e1 = (0, 1, 0)
    // and e2 = (-1, 0, 0).
    const float ax = std::fabs(u[0]), ay = std::fabs(u[1]), az = std::fabs(u[2]);
    std::array<float, 3> reference{0, 0, 0};
    if (ax <= ay && ax <= az) {
        reference[0] = 1;
    } else if (az < ay) {
        reference[2] = 1;
    } else {
        reference[1] = 1;
    }
    std::array<float, 3> e1 = cross(u, reference);
    const float e1_length = length(e1);
    // Only e1 needs scaling: e2 is the product of two perpendicular unit vectors and so already
    // has unit length, up to rounding.
    for (float& c : e1) c /= e1_length;
    const std::array<float, 3> e2 = cross(u, e1);

    // The transverse grid: (n + 1)^2 points across the disc's square.
    const float steps = std::ceil((big_r + big_r) / spacing);
    // The bound is 2^64, beyond which the cast below would be undefined. The negated form also
    // refuses infinity, which arises when the doubled radius or the quotient overflows.
    if (!(steps < 18446744073709551616.0f)) return std::unexpected(error_of(Kind::GridTooLarge));
    const auto n = static_cast<std::uint64_t>(steps);
    std::uint64_t side = 0;
    std::uint64_t per_slice = 0;
    std::uint64_t total = 0;
    // A radius of 5 with spacing 0.3 gives 34 steps, 35 points a side and 1225 per slice. The
    // chain stops at the first step that overflows, so no later product uses a wrapped value.
    if (n == kMax64 || __builtin_add_overflow(n, 1, &side) || __builtin_mul_overflow(side, side, &per_slice) ||
        __builtin_mul_overflow(per_slice, options.samples, &total)) {
        return std::unexpected(error_of(Kind::GridTooLarge));
    }

    const std::uint64_t limit = options.memory_limit_bytes;
    std::uint64_t result_bytes = 0;
    // The result is charged at 20 bytes per sample, so 1000 samples need a limit of at least
    // 20000.
    if (__builtin_mul_overflow(options.samples, 20, &result_bytes)) {
        return std::unexpected(error_of(Kind::StorageLimit, kMax64, limit));
    }
    if (result_bytes > limit) return std::unexpected(error_of(Kind::StorageLimit, result_bytes, limit));

    const std::uint64_t atoms = positions.size();
    std::optional<PoreSearch> search;
    // The estimate uses the whole square, including the corners that the disc test later skips.
    if (pore_index_pays_off(atoms, per_slice, options.samples)) {
        const auto nodes = clearance_node_count(atoms);
        std::uint64_t required = 0;
        std::uint64_t node_bytes = 0;
        std::uint64_t atom_bytes = 0;
        // The index adds 36 bytes per node and 4 per atom to the result's share. A missing node
        // count is tested first, so the dereference after it is valid.
        if (!nodes || __builtin_mul_overflow(*nodes, 36, &node_bytes) ||
            __builtin_mul_overflow(atoms, 4, &atom_bytes) ||
            __builtin_add_overflow(result_bytes, atom_bytes, &required) ||
            __builtin_add_overflow(required, node_bytes, &required)) {
            return std::unexpected(error_of(Kind::StorageLimit, kMax64, limit));
        }
        // Going over the limit here refuses the profile; it does not fall back to scanning.
        if (required > limit) return std::unexpected(error_of(Kind::StorageLimit, required, limit));
        auto index = ClearanceIndex::build(positions, radii);
        if (!index) {
            // A capacity failure is reported as a grid that is too large, and any other build
            // failure as a storage limit with no exact byte count.
            if (index.error() == ClearanceIndex::BuildFailure::Capacity) {
                return std::unexpected(error_of(Kind::GridTooLarge));
            }
            return std::unexpected(error_of(Kind::StorageLimit, kMax64, limit));
        }
        search = PoreSearch::indexed(positions, radii, std::move(*index));
    } else {
        search = PoreSearch::scanning(positions, radii);
    }

    std::vector<PoreSample> out;
    // A failed allocation becomes an error value here. Once the space is reserved, the appends in
    // the loop do not reallocate.
    try {
        out.reserve(options.samples);
    } catch (const std::bad_alloc&) {
        return std::unexpected(error_of(Kind::StorageLimit, kMax64, limit));
    }
    // A disc of at most one step across has no grid point inside it but its
    // centre: search the centre alone, as for a grid of one point.
    const bool centre_only = n <= 1;
    const float fn = static_cast<float>(n);
    const float width = big_r + big_r;
    const float r2 = big_r * big_r;
    // Both grid loops include `last`, so n steps visit n + 1 offsets and the centre-only case
    // makes a single pass.
    const std::uint64_t last = centre_only ? 0 : n;
    for (std::uint64_t k = 0; k < options.samples; ++k) {
        // A single sample sits at the start, which avoids dividing by zero. Five samples from 0 to
        // 8 fall at 0, 2, 4, 6 and 8.
        const float t = options.samples == 1 ? 0.0f : static_cast<float>(k) / static_cast<float>(options.samples - 1);
        const float s = (options.end - options.start) * t + options.start;
        const spatial::Position c{u[0] * s + options.axis_origin[0], u[1] * s + options.axis_origin[1],
                                  u[2] * s + options.axis_origin[2]};
        // Starting at minus infinity lets a negative clearance win, so the best point is known
        // even where the probe does not fit.
        float best = -kInf;
        spatial::Position best_point = c;
        for (std::uint64_t i = 0; i <= last; ++i) {
            // The width is divided into n equal steps, so the offsets run from -big_r to big_r and
            // the real step is at most the requested spacing: 10 / 34, about 0.294, where 0.3 was
            // asked for.
            const float a = centre_only ? 0.0f : (static_cast<float>(i) * width) / fn - big_r;
            for (std::uint64_t j = 0; j <= last; ++j) {
                const float b = centre_only ? 0.0f : (static_cast<float>(j) * width) / fn - big_r;
                // Drops the square's corners. With a radius of 5, the offsets (-5, -5) give 50,
                // which is over 25.
                if (!(std::fma(a, a, b * b) <= r2)) continue;
                const spatial::Position p{(c[0] + a * e1[0]) + b * e2[0], (c[1] + a * e1[1]) + b * e2[1],
                                          (c[2] + a * e1[2]) + b * e2[2]};
                const float v = search->clearance(p) - options.probe_radius;
                // The strict comparison keeps the first of equal points, in order of i and then j,
                // so ties are settled by grid order.
                if (v > best) {
                    best = v;
                    best_point = p;
                }
            }
        }
        // A negative best is recorded as radius 0 together with its point: a clearance of 1.2 with
        // a probe of 1.4 gives -0.2 and is stored as 0.
        out.push_back({s, best_point[0], best_point[1], best_point[2], best > 0.0f ? best : 0.0f});
    }
    return out;
}

}  // namespace korvalin::analysis
