#pragma once
// The kd-tree traversal, generic over the sink that receives accepted
// entries. A sink offers:
//   float limit() const;                  // the current squared limit
//   bool excludes(std::uint32_t) const;   // an atom never reported
//   void accept(std::uint32_t, float);    // an entry with d^2 <= limit()
// The limit is re-read at every prune test, so a sink may shrink it while the
// search runs (k nearest neighbours).

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spatial/backends/kd/kd_tree.hpp"

namespace korvalin::spatial {

namespace kd {
// Subtrees are pruned when their bound exceeds this factor times the limit.
inline constexpr float kPruneFactor = 1.00001f;
}  // namespace kd

template <class Sink>
void KdTree::traverse(const Position& q, std::vector<KdFrame>& stack, Sink& sink) const {
    stack.clear();
    const std::size_t n = ids_.size();
    if (!non_empty_ || n == 0 || n > std::numeric_limits<std::uint32_t>::max()) return;
    const std::uint32_t count = static_cast<std::uint32_t>(n);
    const std::uint32_t internal = static_cast<std::uint32_t>(split_values_.size());

    auto outside = [](float v, float lo, float hi) { return v < lo ? v - lo : (v > hi ? v - hi : 0.0f); };
    {
        const float ox = outside(q[0], bounds_min_[0], bounds_max_[0]);
        const float oy = outside(q[1], bounds_min_[1], bounds_max_[1]);
        const float oz = outside(q[2], bounds_min_[2], bounds_max_[2]);
        stack.push_back(KdFrame{0, 0, count, ox, oy, oz, (ox * ox + oy * oy) + oz * oz});
    }

    const float* xs = xs_.data();
    const float* ys = ys_.data();
    const float* zs = zs_.data();
    const std::uint32_t* ids = ids_.data();
    const float qx = q[0];
    const float qy = q[1];
    const float qz = q[2];
    float d2[kKdLeafSize];

    while (!stack.empty()) {
        const KdFrame frame = stack.back();
        stack.pop_back();
        if (frame.bound > kd::kPruneFactor * sink.limit()) continue;
        std::uint32_t node = frame.node;
        std::uint32_t start = frame.start;
        std::uint32_t end = frame.end;
        float offsets[3] = {frame.ox, frame.oy, frame.oz};
        while (node < internal) {
            const std::uint8_t axis = split_axes_[node];
            const float diff = q[axis] - split_values_[node];
            const std::uint32_t mid = start + (end - start) / 2;
            std::uint32_t near_node = 0;
            std::uint32_t far_node = 0;
            std::uint32_t near_start = 0;
            std::uint32_t near_end = 0;
            std::uint32_t far_start = 0;
            std::uint32_t far_end = 0;
            if (diff < 0.0f) {
                near_node = 2 * node + 1, near_start = start, near_end = mid;
                far_node = 2 * node + 2, far_start = mid, far_end = end;
            } else {
                near_node = 2 * node + 2, near_start = mid, near_end = end;
                far_node = 2 * node + 1, far_start = start, far_end = mid;
            }
            float far_offsets[3] = {offsets[0], offsets[1], offsets[2]};
            far_offsets[axis] = diff;
            const float far_bound =
                (far_offsets[0] * far_offsets[0] + far_offsets[1] * far_offsets[1]) + far_offsets[2] * far_offsets[2];
            if (far_bound <= kd::kPruneFactor * sink.limit()) {
                stack.push_back(
                    KdFrame{far_node, far_start, far_end, far_offsets[0], far_offsets[1], far_offsets[2], far_bound});
            }
            node = near_node;
            start = near_start;
            end = near_end;
        }
        if (end <= start || end > count) continue;
        const std::uint32_t len = std::min<std::uint32_t>(end - start, kKdLeafSize);
        for (std::uint32_t k = 0; k < len; ++k) {
            const float dx = qx - xs[start + k];
            const float dy = qy - ys[start + k];
            const float dz = qz - zs[start + k];
            d2[k] = (dx * dx + dy * dy) + dz * dz;
        }
        // The limit changes only when an entry is accepted, and never grows, so
        // an entry above it now stays above it.
        float limit = sink.limit();
        auto offer = [&](std::uint32_t k) {
            if (d2[k] <= limit && !sink.excludes(ids[start + k])) {
                sink.accept(ids[start + k], d2[k]);
                limit = sink.limit();
            }
        };
        std::uint32_t k = 0;
#if defined(__SSE2__)
        for (; k + 4 <= len; k += 4) {
            unsigned mask =
                static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(_mm_loadu_ps(d2 + k), _mm_set1_ps(limit))));
            while (mask != 0) {
                offer(k + static_cast<std::uint32_t>(std::countr_zero(mask)));
                mask &= mask - 1;
            }
        }
#endif
        for (; k < len; ++k) offer(k);
    }
}

}  // namespace korvalin::spatial
