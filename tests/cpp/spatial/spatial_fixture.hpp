#pragma once
// Shared helpers of the spatial tests: contexts with a chosen worker count
// and budget, and small point sets.

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <random>
#include <vector>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/backends/brute.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/distance.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial::testing {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

inline core::ExecutionContext context_with(std::size_t workers, std::uint64_t budget = 1ull << 32) {
    return *core::ExecutionContext::builder()
                .workers(workers)
                .memory_budget(*core::MemoryBudget::create(budget))
                .scratch_bytes(0)
                .build();
}

// `n` points uniform in [lo, hi)^3 from a fixed seed.
inline std::vector<Position> random_points(std::size_t n, float lo, float hi, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coordinate(lo, hi);
    std::vector<Position> out(n);
    for (auto& p : out) p = {coordinate(rng), coordinate(rng), coordinate(rng)};
    return out;
}

// A chain: each atom 1.2 from the one before, turning at random, so the atom
// numbers follow space.
inline std::vector<Position> chain(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> step(0.0f, 1.0f);
    std::vector<Position> out(n);
    Position at{0, 0, 0};
    for (auto& p : out) {
        const float dx = step(rng);
        const float dy = step(rng);
        const float dz = step(rng);
        const float scale = 1.2f / std::sqrt(dx * dx + dy * dy + dz * dz);
        at = {at[0] + dx * scale, at[1] + dy * scale, at[2] + dz * scale};
        p = at;
    }
    return out;
}

inline std::vector<std::uint32_t> iota(std::uint32_t n) {
    std::vector<std::uint32_t> out(n);
    for (std::uint32_t k = 0; k < n; ++k) out[k] = k;
    return out;
}

// Every pair of distinct atoms, one from each list, within the cutoff, in
// canonical order, by testing them all: the reference the searches must
// match exactly.
inline std::vector<NeighborPair> reference_pairs(Positions positions, std::span<const std::uint32_t> queries,
                                                 std::span<const std::uint32_t> targets, const PeriodicBox* box,
                                                 float cutoff) {
    std::vector<NeighborPair> out;
    const float c2 = cutoff * cutoff;
    for (std::uint32_t a : queries) {
        for (std::uint32_t b : targets) {
            if (a == b || !is_finite(positions[a]) || !is_finite(positions[b])) continue;
            const float d2 = pair_distance_squared(box, positions[a], positions[b]);
            if (d2 <= c2) out.push_back({std::min(a, b), std::max(a, b), d2});
        }
    }
    brute::canonicalise(out);
    return out;
}

// A named point set with an optional box and a search cutoff.
struct Scene {
    const char* name;
    std::vector<Position> positions;
    std::optional<PeriodicBox> box;
    float cutoff;

    const PeriodicBox* box_or_null() const { return box ? &*box : nullptr; }
};

// Every backend word, and a selection in list form.
inline constexpr SpatialBackend kAllBackends[] = {SpatialBackend::BruteForce, SpatialBackend::CellList,
                                                  SpatialBackend::KdTree, SpatialBackend::NeighborList,
                                                  SpatialBackend::Auto};

inline core::AtomSelection list_of(std::vector<std::uint32_t> indices) {
    return core::AtomSelection(core::AtomSelection::Sorted{std::move(indices)});
}

inline PeriodicBox cubic_box(double edge) { return *PeriodicBox::from_cell(edge, edge, edge, 90, 90, 90); }

// One scene per grid form: dense, sparse (far-apart clusters), orthorhombic
// with a NaN atom, triclinic.
inline std::vector<Scene> scenes() {
    std::vector<Scene> out;
    out.push_back({"dense", random_points(2000, -10, 15, 1), std::nullopt, 2.5f});
    auto sparse = random_points(800, 0, 400, 2);
    for (std::size_t k = 0; k < 200; ++k)
        sparse[k] = {sparse[k + 200][0] + 0.7f, sparse[k + 200][1], sparse[k + 200][2]};
    out.push_back({"sparse", sparse, std::nullopt, 1.5f});
    auto with_gaps = random_points(1000, 0, 20, 3);
    with_gaps[5] = {kNaN, 1, 1};
    out.push_back({"orthorhombic", with_gaps, cubic_box(20), 3.0f});
    out.push_back({"triclinic", random_points(700, -5, 20, 4), *PeriodicBox::from_cell(14, 16, 15, 70, 80, 85), 3.5f});
    return out;
}

}  // namespace korvalin::spatial::testing
