#pragma once
// A growing list of pairs written without a branch per candidate: the caller
// makes room for a run of candidates, writes each one and advances past it
// only when it is kept.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spatial/model/types.hpp"

namespace korvalin::spatial {

class PairBuffer {
 public:
  explicit PairBuffer(std::size_t initial = 0) { data_.resize(std::max<std::size_t>(initial, 16)); }

  // Room for `extra` more candidates.
  void ensure(std::size_t extra) {
    if (data_.size() - size_ < extra) data_.resize(std::max(data_.size() * 2, size_ + extra));
  }
  // Writes one candidate (room must have been made) and keeps it when `keep`.
  void put(std::uint32_t i, std::uint32_t j, float distance_squared, bool keep) noexcept {
    data_[size_] = NeighborPair{i, j, distance_squared};
    size_ += keep ? 1 : 0;
  }
  void push(std::uint32_t i, std::uint32_t j, float distance_squared) {
    ensure(1);
    put(i, j, distance_squared, true);
  }
  // Appends one pair; room must have been made.
  void append(std::uint32_t i, std::uint32_t j, float distance_squared) noexcept {
    put(i, j, distance_squared, true);
  }
  std::size_t size() const noexcept { return size_; }

  std::vector<NeighborPair> finish() && {
    data_.resize(size_);
    return std::move(data_);
  }

 private:
  std::vector<NeighborPair> data_;
  std::size_t size_ = 0;
};

}  // namespace korvalin::spatial
