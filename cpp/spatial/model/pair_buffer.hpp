#pragma once
// A growing list of pairs: the caller makes room for a run of candidates
// once, then appends the ones it keeps without a capacity check each.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/util/numeric_buffer.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial {

class PairBuffer {
public:
    explicit PairBuffer(std::size_t initial = 0) { core::reserve_fresh(data_, std::max<std::size_t>(initial, 16)); }

    // Room for `extra` more pairs (capacity doubles, nothing is initialised).
    void ensure(std::size_t extra) {
        if (data_.capacity() - data_.size() < extra)
            data_.reserve(std::max(data_.capacity() * 2, data_.size() + extra));
    }
    // Appends when `keep` (room must have been made).
    void put(std::uint32_t i, std::uint32_t j, float distance_squared, bool keep) {
        if (keep) data_.push_back(NeighborPair{i, j, distance_squared});
    }
    void push(std::uint32_t i, std::uint32_t j, float distance_squared) {
        ensure(1);
        data_.push_back(NeighborPair{i, j, distance_squared});
    }
    // Appends one pair; room must have been made.
    void append(std::uint32_t i, std::uint32_t j, float distance_squared) {
        data_.push_back(NeighborPair{i, j, distance_squared});
    }
    std::size_t size() const noexcept { return data_.size(); }

    std::vector<NeighborPair> finish() && { return std::move(data_); }

private:
    std::vector<NeighborPair> data_;
};

}  // namespace korvalin::spatial
