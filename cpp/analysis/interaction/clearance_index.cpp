/*
 * Builds a k-d tree over atom centres and answers clearance queries by branch and bound. build
 * counts the nodes, reserves them and fills the permutation with atom indices; build_node then
 * partitions that permutation in place and appends nodes parent first, so a left child directly
 * follows its parent. clearance takes a first value from the hint atom and passes it to
 * search_node, which skips a subtree when lower_bound shows that it cannot improve on the value.
 * scanned_clearance computes the minimum without a tree, through the same centre_distance.
 */
#include "analysis/interaction/clearance_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <new>

namespace korvalin::analysis {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::size_t kLeafSize = 16;

// The IEEE total order of 32-bit floats as signed integers.
std::int32_t total_order_key(float value) noexcept {
    // Flipping the lower 31 bits of a negative value makes larger magnitudes sort lower: -2.0f
    // becomes 0xBFFFFFFF and -1.0f becomes 0xC07FFFFF, which compare correctly as signed integers.
    // Unlike operator<, the key also separates -0 from +0 and gives NaN a place.
    const auto bits = std::bit_cast<std::int32_t>(value);
    return bits ^ ((bits >> 31) & 0x7fffffff);
}

// Node counts by atom count: only two sizes occur on each level.
using NodeCounts = std::map<std::uint64_t, std::optional<std::uint64_t>>;

std::optional<std::uint64_t> node_count_memo(std::uint64_t n, NodeCounts& memo) {
    if (n == 0) return 0;
    if (n <= kLeafSize) return 1;
    if (auto it = memo.find(n); it != memo.end()) return it->second;
    const auto left = node_count_memo(n / 2, memo);
    const auto right = node_count_memo(n - n / 2, memo);
    // Stays empty when either half or the sum overflows, and that empty result is memoised too.
    // For n = 40, two halves of 20 each split into two leaves of 10, giving 3 + 3 + 1 = 7.
    std::optional<std::uint64_t> out;
    std::uint64_t sum = 0;
    if (left && right && !__builtin_add_overflow(*left, *right, &sum) && !__builtin_add_overflow(sum, 1, &sum))
        out = sum;
    memo.emplace(n, out);
    return out;
}

// The next representable float below: a positive value loses one ulp, zero
// of either sign becomes the negative value of least magnitude, -inf and NaN
// become -inf.
inline float next_below(float value) noexcept {
    if (std::isnan(value) || value == -kInf) return -kInf;
    // Zero needs its own branch: adding 1 to the bits of +0 would give the smallest positive
    // float, a step up instead of down.
    if (value == 0.0f) return -std::numeric_limits<float>::denorm_min();
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return std::bit_cast<float>(value > 0.0f ? bits - 1 : bits + 1);
}

}  // namespace

float centre_distance(const spatial::Position& p, const spatial::Position& c) noexcept {
    // The tree search and the full scan both measure through this function, so one atom yields the
    // same rounded distance in either.
    const float dx = p[0] - c[0];
    const float dy = p[1] - c[1];
    const float dz = p[2] - c[2];
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

std::optional<std::uint64_t> clearance_node_count(std::uint64_t n) {
    NodeCounts memo;
    return node_count_memo(n, memo);
}

int widest_axis(spatial::Positions positions) noexcept {
    float lower[3] = {kInf, kInf, kInf};
    float upper[3] = {-kInf, -kInf, -kInf};
    for (const auto& p : positions) {
        for (int k = 0; k < 3; ++k) {
            if (p[k] < lower[k]) lower[k] = p[k];
            if (p[k] > upper[k]) upper[k] = p[k];
        }
    }
    const float ex = upper[0] - lower[0];
    const float ey = upper[1] - lower[1];
    const float ez = upper[2] - lower[2];
    // Extents (2, 5, 5) give 1 and (3, 4, 6) give 2. With no positions all three extents are
    // -infinity, both tests fail and the result is 0.
    if (ey > ex && ey >= ez) return 1;
    if (ez > ex) return 2;
    return 0;
}

std::expected<ClearanceIndex, ClearanceIndex::BuildFailure> ClearanceIndex::build(spatial::Positions positions,
                                                                                  std::span<const float> radii) {
    const std::uint64_t n = positions.size();
    // Atom indices are 32-bit, and the fill loop below ends only because its 32-bit counter can
    // reach n.
    if (n > 0xFFFF'FFFFull) return std::unexpected(BuildFailure::Capacity);
    const auto count = clearance_node_count(n);
    // Node::first stores a child's index in 32 bits, so the node count has to fit as well.
    if (!count || *count >= 0x1'0000'0000ull) return std::unexpected(BuildFailure::Capacity);
    ClearanceIndex index(positions, radii);
    try {
        index.permutation_.resize(n);
        index.nodes_.reserve(*count);
    } catch (const std::bad_alloc&) {
        return std::unexpected(BuildFailure::Allocation);
    }
    for (std::uint32_t k = 0; k < n; ++k) index.permutation_[k] = k;
    // An empty index has no nodes at all; clearance tests for that before it reads node 0.
    if (n == 0) return index;
    auto root = index.build_node(0, n, widest_axis(positions));
    if (!root) return std::unexpected(root.error());
    return index;
}

std::expected<std::uint32_t, ClearanceIndex::BuildFailure> ClearanceIndex::build_node(std::size_t begin,
                                                                                      std::size_t end, int axis) {
    if (nodes_.size() >= 0x1'0000'0000ull) return std::unexpected(BuildFailure::Capacity);
    const auto self = static_cast<std::uint32_t>(nodes_.size());
    // Appended before the children so that the left child lands at self + 1. The inverted box and
    // zero radius are the neutral start for min and max.
    nodes_.push_back(Node{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}, 0.0f, 0, 0});
    const std::size_t m = end - begin;
    if (m <= kLeafSize) {
        if (begin > 0xFFFF'FFFFull) return std::unexpected(BuildFailure::Capacity);
        Node& node = nodes_[self];
        for (std::size_t k = begin; k < end; ++k) {
            const std::uint32_t atom = permutation_[k];
            // A radii span shorter than the positions ends the build here, reported as Capacity.
            if (atom >= positions_.size() || atom >= radii_.size()) return std::unexpected(BuildFailure::Capacity);
            for (int c = 0; c < 3; ++c) {
                // The running bound goes first: std::min and std::max return their first argument
                // when the second is NaN, so a NaN coordinate or radius leaves the node unchanged.
                node.lower[c] = std::min(node.lower[c], positions_[atom][c]);
                node.upper[c] = std::max(node.upper[c], positions_[atom][c]);
            }
            node.largest_radius = std::max(node.largest_radius, radii_[atom]);
        }
        node.first = static_cast<std::uint32_t>(begin);
        node.count = static_cast<std::uint32_t>(m);
        return self;
    }
    const std::size_t half = m / 2;
    // Equal keys fall back to the atom index, so no two atoms tie and the set of atoms in each
    // half is fully determined.
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        const std::int32_t ka = total_order_key(positions_[a][axis]);
        const std::int32_t kb = total_order_key(positions_[b][axis]);
        return ka != kb ? ka < kb : a < b;
    };
    const auto first = permutation_.begin() + static_cast<std::ptrdiff_t>(begin);
    // Only the split matters, not the order within a half. For m = 17 the left gets 8 atoms and
    // the right 9, the same division clearance_node_count assumes.
    std::nth_element(first, first + static_cast<std::ptrdiff_t>(half), first + static_cast<std::ptrdiff_t>(m), before);
    const int next = (axis + 1) % 3;
    auto left = build_node(begin, begin + half, next);
    if (!left) return left;
    auto right = build_node(begin + half, end, next);
    if (!right) return right;
    // The references are taken after both recursive calls, because those append to nodes_; only
    // the index self is held across them.
    const Node& l = nodes_[*left];
    const Node& r = nodes_[*right];
    Node& node = nodes_[self];
    for (int c = 0; c < 3; ++c) {
        node.lower[c] = std::min(l.lower[c], r.lower[c]);
        node.upper[c] = std::max(l.upper[c], r.upper[c]);
    }
    node.largest_radius = std::max(l.largest_radius, r.largest_radius);
    // A count of 0 marks an inner node. Leaves hold at least one atom, so the two cases cannot be
    // confused.
    node.first = *right;
    node.count = 0;
    return self;
}

inline float ClearanceIndex::lower_bound(std::uint32_t node, const spatial::Position& point) const noexcept {
    const Node& n = nodes_[node];
    // Below the box: lower - p; above it: p - upper; inside: 0 (both
    // differences are then at most 0).
    float gap[3];
    for (int c = 0; c < 3; ++c) gap[c] = std::max(std::max(n.lower[c] - point[c], point[c] - n.upper[c]), 0.0f);
    const float distance = std::sqrt((gap[0] * gap[0] + gap[1] * gap[1]) + gap[2] * gap[2]);
    // Subtracting the largest radius bounds every sphere below the node, and the step down adds a
    // margin of one float. A NaN distance turns into -infinity, so such a subtree is searched
    // instead of skipped.
    return next_below(distance - n.largest_radius);
}

void ClearanceIndex::search_node(std::uint32_t node, std::uint32_t first, std::uint32_t count,
                                 const spatial::Position& point, float& best, std::uint32_t& best_atom) const noexcept {
    if (count > 0) {
        // The sum is formed in 64 bits, since first + count could wrap in 32.
        if (std::uint64_t{first} + count > permutation_.size()) return;
        for (std::uint32_t k = first; k < first + count; ++k) {
            const std::uint32_t atom = permutation_[k];
            if (atom >= positions_.size() || atom >= radii_.size()) continue;
            const float d = centre_distance(point, positions_[atom]) - radii_[atom];
            // Strict comparison keeps the atom found earlier on a tie, and is false for a NaN
            // distance.
            if (d < best) {
                best = d;
                best_atom = atom;
            }
        }
        return;
    }
    const std::uint64_t left = std::uint64_t{node} + 1;
    const std::uint32_t right = first;
    if (left >= nodes_.size() || right >= nodes_.size()) return;
    const auto l = static_cast<std::uint32_t>(left);
    const float left_bound = lower_bound(l, point);
    const float right_bound = lower_bound(right, point);
    // best is read at the moment of the visit, so the second child is tested against whatever the
    // first one already lowered it to.
    const auto visit = [&](std::uint32_t child, float bound) {
        if (!(best <= bound)) search_node(child, nodes_[child].first, nodes_[child].count, point, best, best_atom);
    };
    // The child with the smaller bound goes first, as it is likelier to lower best enough to rule
    // out the other.
    if (right_bound >= left_bound) {
        visit(l, left_bound);
        visit(right, right_bound);
    } else {
        visit(right, right_bound);
        visit(l, left_bound);
    }
}

ClearanceIndex::Clearance ClearanceIndex::clearance(const spatial::Position& point, std::uint32_t hint) const noexcept {
    if (hint >= positions_.size()) hint = 0;
    float best = kInf;
    if (hint < positions_.size() && hint < radii_.size()) {
        best = centre_distance(point, positions_[hint]) - radii_[hint];
        // A NaN start would make every later comparison false, and no atom could replace it.
        if (std::isnan(best)) best = kInf;
    }
    std::uint32_t best_atom = hint;
    // For atoms at x = 0 (radius 1.5) and x = 4 (radius 1), the point x = 3 with hint 0 starts at
    // 1.5; the root bound is just below -1.5, so the leaf is scanned and atom 1 wins with 0. If
    // nothing beats the start, the hint itself is returned.
    if (!nodes_.empty() && lower_bound(0, point) < best) {
        search_node(0, nodes_[0].first, nodes_[0].count, point, best, best_atom);
    }
    return {best, best_atom};
}

float scanned_clearance(spatial::Positions positions, std::span<const float> radii,
                        const spatial::Position& point) noexcept {
    // Surplus entries of the longer span are ignored.
    const std::size_t n = std::min(positions.size(), radii.size());
    float best = kInf;
    for (std::size_t k = 0; k < n; ++k) {
        const float d = centre_distance(point, positions[k]) - radii[k];
        best = d < best ? d : best;
    }
    return best;
}

}  // namespace korvalin::analysis
