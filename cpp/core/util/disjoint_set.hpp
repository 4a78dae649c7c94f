#pragma once

#include <cstddef>
#include <numeric>
#include <vector>

namespace korvalin::core {

// Union-find over 0 to n - 1 whose roots are the smallest items of their
// sets, so a set's root is also its smallest member.
class DisjointSet {
public:
    explicit DisjointSet(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }

    // The smallest item of the set of `item`; halves the path on the way.
    std::size_t find(std::size_t item) noexcept {
        while (parent_[item] != item) {
            parent_[item] = parent_[parent_[item]];
            item = parent_[item];
        }
        return item;
    }

    // Joins the sets of a and b; false when they were one set already.
    bool join(std::size_t a, std::size_t b) noexcept {
        const std::size_t ra = find(a);
        const std::size_t rb = find(b);
        if (ra == rb) return false;
        if (ra < rb) {
            parent_[rb] = ra;
        } else {
            parent_[ra] = rb;
        }
        return true;
    }

private:
    std::vector<std::size_t> parent_;
};

}  // namespace korvalin::core
