#pragma once
// Internal to the analyses' pair passes: the request they hand to the
// pair-reduce engine and the join of its per-block lists.

#include <cstddef>
#include <utility>
#include <vector>

#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/model/types.hpp"
#include "spatial/queries/visit.hpp"

namespace korvalin::analysis::pass_detail {

// The default spatial options with the caller's backend.
inline spatial::SpatialOptions options_with(spatial::SpatialBackend backend) {
    spatial::SpatialOptions options;
    options.backend = backend;
    return options;
}

// The blocks' lists appended in block order.
template <class T>
std::vector<T> concatenate(std::vector<std::vector<T>>&& blocks) {
    if (blocks.size() == 1) return std::move(blocks.front());
    std::size_t total = 0;
    for (const auto& block : blocks) total += block.size();
    std::vector<T> out;
    out.reserve(total);
    for (auto& block : blocks) out.insert(out.end(), block.begin(), block.end());
    return out;
}

}  // namespace korvalin::analysis::pass_detail
