/*
 * Computes for each atom the distance to its nearest surface point. Surface points are first
 * sorted into a hash map of cubic cells; then each atom searches outwards from its own cell, one
 * cubic shell at a time, until no farther shell can hold a closer point. The cell size affects how
 * much work this takes, not which point is nearest. Cancellation is polled throughout and discards
 * the depths found so far.
 */
#include "surface/shape/depth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "spatial/model/finite.hpp"

namespace korvalin::surface {

std::string AtomDepthError::message() const {
    if (kind == Kind::NonFiniteCoordinate) return coordinate.message();
    return kind == Kind::Cancelled ? "execution cancelled"
                                   : "atom-depth cell size must be finite and greater than zero";
}

core::Diagnostic AtomDepthError::to_diagnostic() const {
    if (kind == Kind::NonFiniteCoordinate) return coordinate.to_diagnostic();
    const std::uint16_t code = kind == Kind::Cancelled ? 1904 : 5101;
    return core::Diagnostic(core::Code::error(code)).with_message(message());
}

namespace {

using Cell = std::array<std::int64_t, 3>;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kCheckEvery = 4096;

// Casting to unsigned makes negative cell indices wrap in a defined way. A collision costs time
// but not correctness, since the map still compares the whole cell.
struct CellHash {
    std::size_t operator()(const Cell& c) const noexcept {
        std::uint64_t h = static_cast<std::uint64_t>(c[0]) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(c[1]) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= static_cast<std::uint64_t>(c[2]) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// floor(v / size) as a signed 64-bit value, saturating.
std::int64_t axis_cell(float v, double size) noexcept {
    // Floor, not truncation, keeps cells equally wide around zero: with size 3, -0.5 falls in cell
    // -1 and 0.5 in cell 0. The limits are +-2^63 and are tested before the cast, which is
    // undefined for values out of range.
    const double q = std::floor(static_cast<double>(v) / size);
    if (q >= 9.2233720368547758e18) return kMax;
    if (q < -9.2233720368547758e18) return kMin;
    return static_cast<std::int64_t>(q);
}

// |a - b| as unsigned, capped at the largest signed value.
std::uint64_t distance(std::int64_t a, std::int64_t b) noexcept {
    // The subtraction is done unsigned because the signed one can overflow: kMax against kMin
    // differs by 2^64 - 1. The cap lets the result be cast back to a signed shell number.
    const std::uint64_t d = a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                   : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    return std::min<std::uint64_t>(d, static_cast<std::uint64_t>(kMax));
}

}  // namespace

std::expected<std::vector<float>, AtomDepthError> atom_depths(spatial::Positions atoms, spatial::Positions surface,
                                                              double cell_size, const core::ExecutionContext& context) {
    if (!(std::isfinite(cell_size) && cell_size > 0.0)) return std::unexpected(AtomDepthError{});
    // Besides reporting bad input, this keeps NaN away from axis_cell, where it would pass both
    // range tests and reach the cast. Atoms are checked first, so their error wins.
    for (const auto& [points, name] : {std::pair{atoms, "atoms"}, std::pair{surface, "surface"}}) {
        if (auto finite = spatial::refuse_non_finite(points, name); !finite) {
            return std::unexpected(AtomDepthError{AtomDepthError::Kind::NonFiniteCoordinate, finite.error()});
        }
    }
    const auto& token = context.cancellation();
    const auto cancelled = [] { return std::unexpected(AtomDepthError{AtomDepthError::Kind::Cancelled}); };
    constexpr float kInfinity = std::numeric_limits<float>::infinity();

    std::unordered_map<Cell, std::vector<std::uint32_t>, CellHash> grid;
    grid.reserve(surface.size());
    // The bounds start inverted so that the first point sets both ends on every axis.
    Cell lo{kMax, kMax, kMax}, hi{kMin, kMin, kMin};
    bool placed = false;
    for (std::size_t k = 0; k < surface.size(); ++k) {
        const auto& p = surface[k];
        const Cell c{axis_cell(p[0], cell_size), axis_cell(p[1], cell_size), axis_cell(p[2], cell_size)};
        grid[c].push_back(static_cast<std::uint32_t>(k));
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a]);
        }
        placed = true;
    }
    std::vector<float> depths(atoms.size(), kInfinity);
    // With no surface points the bounds are still inverted and cannot limit a search, so every
    // depth stays infinite. The token is checked here because the atom loop is never entered.
    if (!placed) {
        if (token.is_cancelled()) return cancelled();
        return depths;
    }

    // Counts cells across all atoms, so the polling interval does not restart with each one.
    std::uint64_t visits = 0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (token.is_cancelled()) return cancelled();
        const auto& a = atoms[i];
        const Cell home{axis_cell(a[0], cell_size), axis_cell(a[1], cell_size), axis_cell(a[2], cell_size)};
        std::uint64_t kmax = 0;
        // The number of the last shell needed to cover the whole occupied box. On an axis with
        // home 2, lo 0 and hi 7 the distances are 2 and 5, so at least 5 shells are allowed.
        for (int ax = 0; ax < 3; ++ax) kmax = std::max({kmax, distance(home[ax], lo[ax]), distance(home[ax], hi[ax])});
        const double ax = a[0], ay = a[1], az = a[2];
        double best = std::numeric_limits<double>::infinity();
        // Returns false only on cancellation; an empty cell counts as a normal visit.
        auto visit = [&](std::int64_t x, std::int64_t y, std::int64_t z) -> bool {
            if (++visits % kCheckEvery == 0 && token.is_cancelled()) return false;
            auto found = grid.find(Cell{x, y, z});
            if (found == grid.end()) return true;
            for (const std::uint32_t k : found->second) {
                if (k >= surface.size()) continue;
                const auto& p = surface[k];
                const double dx = ax - static_cast<double>(p[0]);
                const double dy = ay - static_cast<double>(p[1]);
                const double dz = az - static_cast<double>(p[2]);
                best = std::min(best, (dy * dy + dx * dx) + dz * dz);
            }
            return true;
        };
        // home + offset, or nothing when it leaves the signed 64-bit range.
        auto shifted = [](std::int64_t base, std::int64_t offset, std::int64_t& out) {
            return !__builtin_add_overflow(base, offset, &out);
        };
        for (std::uint64_t k = 0;; ++k) {
            const auto sk = static_cast<std::int64_t>(k);
            bool going = true;
            if (k == 0) {
                going = visit(home[0], home[1], home[2]);
            } else {
                // The faces x = +-k (all y, z), then y = +-k (|x| < k), then z = +-k
                // (|x|, |y| < k): every cell of the shell once.
                for (std::int64_t dx = -sk; dx <= sk && going; ++dx) {
                    const bool x_face = dx == -sk || dx == sk;
                    for (std::int64_t dy = -sk; dy <= sk && going; ++dy) {
                        const bool y_face = dy == -sk || dy == sk;
                        // Off the x and y faces only the two ends dz = -k and dz = +k belong to
                        // the shell, so the step jumps between them. For k = 1 that gives 8 * 3 +
                        // 1 * 2 = 26 cells, the 27 of the cube less the home cell.
                        const std::int64_t step = (x_face || y_face) ? 1 : 2 * sk;
                        for (std::int64_t dz = -sk; dz <= sk && going; dz += step) {
                            std::int64_t x = 0, y = 0, z = 0;
                            // Skipping is enough, as no stored cell can lie outside the signed
                            // 64-bit range.
                            if (!shifted(home[0], dx, x) || !shifted(home[1], dy, y) || !shifted(home[2], dz, z))
                                continue;
                            going = visit(x, y, z);
                        }
                    }
                }
            }
            if (!going) return cancelled();
            if (k == kmax) break;
            const double reach = static_cast<double>(k) * cell_size;
            // Points in unvisited shells are more than k cells away along some axis. With cell
            // size 3 and a best squared distance of 20, shell 1 cannot stop the search (reach
            // squared 9), because shell 2 might hold something closer; after shell 2 the reach
            // squared is 36 and it ends.
            if (k >= 1 && best < reach * reach) break;
        }
        // Distances are compared squared until here, so the root is taken once per atom.
        if (std::isfinite(best)) depths[i] = static_cast<float>(std::sqrt(best));
    }
    return depths;
}

}  // namespace korvalin::surface
