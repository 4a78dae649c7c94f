#pragma once
// The clearance index: a k-d tree over atom spheres that answers, for a
// point, the smallest distance to an atom centre minus that atom's radius
// (the radius of the largest sphere at the point that overlaps no atom).
// Each node keeps its centres' bounding box and the largest radius below it,
// so a subtree is ruled out by the box distance minus that radius. Built and
// queried on one thread; it views the positions and radii it was built over.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// The distance from p to an atom centre c: the 32-bit square root of
// ((px-cx)^2 + (py-cy)^2) + (pz-cz)^2.
float centre_distance(const spatial::Position& p, const spatial::Position& c) noexcept;

// The nodes an index over n atoms has (leaves hold up to 16 atoms, inner
// nodes split floor(n/2) left, the rest right); none when beyond 64 bits.
std::optional<std::uint64_t> clearance_node_count(std::uint64_t n);

// The axis (0, 1, 2) along which the centres' bounding box is widest; x wins
// ties with y and z, y wins ties with z. NaN coordinates are passed over.
int widest_axis(spatial::Positions positions) noexcept;

class ClearanceIndex {
public:
    // 36 bytes: the box of the centres below, their largest radius (>= 0),
    // and for a leaf its range of the permutation; for an inner node `first`
    // is its right child (the left child is the next node) and `count` 0.
    struct Node {
        float lower[3];
        float upper[3];
        float largest_radius;
        std::uint32_t first;
        std::uint32_t count;
    };
    static_assert(sizeof(Node) == 36);

    enum class BuildFailure : std::uint8_t { Capacity, Allocation };

    // The tree over every position (radii one per position); the root splits
    // on the widest axis, the levels below cycle x, y, z.
    static std::expected<ClearanceIndex, BuildFailure> build(spatial::Positions positions,
                                                             std::span<const float> radii);

    struct Clearance {
        float value = 0.0f;
        std::uint32_t atom = 0;
    };
    // The clearance at `point` and the atom that gives it, starting from the
    // bound of `hint` (atom 0 when the hint is beyond the atoms); equal to the
    // minimum over all atoms of centre_distance - radius, NaN values ignored.
    Clearance clearance(const spatial::Position& point, std::uint32_t hint) const noexcept;

    // Lowers `best` (and sets `best_atom`) from the atoms below one node.
    void search_node(std::uint32_t node, std::uint32_t first, std::uint32_t count, const spatial::Position& point,
                     float& best, std::uint32_t& best_atom) const noexcept;

    std::span<const Node> nodes() const noexcept { return nodes_; }
    std::span<const std::uint32_t> permutation() const noexcept { return permutation_; }

private:
    ClearanceIndex(spatial::Positions positions, std::span<const float> radii) : positions_(positions), radii_(radii) {}
    std::expected<std::uint32_t, BuildFailure> build_node(std::size_t begin, std::size_t end, int axis);
    float lower_bound(std::uint32_t node, const spatial::Position& point) const noexcept;

    std::vector<std::uint32_t> permutation_;
    std::vector<Node> nodes_;
    spatial::Positions positions_;
    std::span<const float> radii_;
};

// The clearance by scanning every atom: the minimum of centre_distance -
// radius over all atoms, starting from +infinity, NaN values ignored.
float scanned_clearance(spatial::Positions positions, std::span<const float> radii,
                        const spatial::Position& point) noexcept;

}  // namespace korvalin::analysis
