#pragma once
// Radius searches of the kd-tree: the per-caller search state, the sinks of
// the traversal, and the periodic image machinery.

#include <array>
#include <cstdint>
#include <vector>

#include "spatial/backends/kd/kd_tree.hpp"

namespace korvalin::spatial {

namespace kd {
// Query blocks of the windowed pair search and the bytes each declares.
inline constexpr std::size_t kPairBlockQueries = 2048;
inline constexpr std::size_t kPeriodicPairBlockQueries = 256;
inline constexpr std::uint64_t kPairBlockBytes = 786'432;
inline constexpr std::uint64_t kPeriodicPairBlockBytes = 98'304;

// 1.0001 r + 0.0001 in 32-bit floats: the widened radius periodic searches
// gather candidates with.
inline float periodic_margin(float radius) noexcept { return 1.0001f * radius + 0.0001f; }

// Images per cell axis for a search of this radius: ceil(|h_i*| m + 1) with
// m the widened radius and h_i* the reciprocal vector of axis i.
// DegenerateCell when a count is not finite or not representable,
// NumericRange when the image count overflows, PeriodicImageLimit when it
// exceeds `maximum_image_count`.
SpatialResult<std::array<std::int64_t, 3>> image_counts(const PeriodicBox& box, float radius,
                                                        std::uint64_t maximum_image_count);
}  // namespace kd

// Search state for one radius, reused for many queries of one caller.
struct RadiusCollector {
    std::vector<Vec3d> translations;  // periodic trees only, shortest first
    std::vector<KdFrame> stack;
    std::vector<std::uint32_t> candidates;
    float radius = 0.0f;
    float radius_squared = 0.0f;
};

// The radius sink: appends the index of every accepted entry.
struct CandidateSink {
    bool exclude = false;
    std::uint32_t excluded = 0;
    std::vector<std::uint32_t>* out = nullptr;
    float limit_squared = 0.0f;

    float limit() const noexcept { return limit_squared; }
    bool excludes(std::uint32_t index) const noexcept { return exclude && index == excluded; }
    void accept(std::uint32_t index, float) { out->push_back(index); }
};

// One accepted entry with its squared distance.
struct KdHit {
    std::uint32_t index = 0;
    float distance_squared = 0.0f;
};

// A radius sink that keeps the squared distances too.
struct HitSink {
    bool exclude = false;
    std::uint32_t excluded = 0;
    std::vector<KdHit>* out = nullptr;
    float limit_squared = 0.0f;

    float limit() const noexcept { return limit_squared; }
    bool excludes(std::uint32_t index) const noexcept { return exclude && index == excluded; }
    void accept(std::uint32_t index, float d2) { out->push_back(KdHit{index, d2}); }
};

}  // namespace korvalin::spatial
