#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "core/index/typed_index.hpp"
#include "core/topology/child_ranges.hpp"
#include "core/topology/table_error.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

// One row per model: its run of chains and the model number from the file.
// Columns are shared copy-on-write vectors: copying the table copies
// references only.
struct ModelTable {
    SharedVec<std::uint32_t> first_chain;
    SharedVec<std::uint32_t> chain_count;
    SharedVec<std::int32_t> number;

    std::size_t size() const noexcept { return number.size(); }
    bool empty() const noexcept { return size() == 0; }

    // Appends a model owning chains [first_chain, end_chain).
    std::expected<ModelIndex, TableError> push(std::int32_t model_number, std::uint32_t first, std::uint32_t end);

    std::optional<ChildRange> chains(ModelIndex model) const noexcept {
        return child_range_of(first_chain, chain_count, model.index());
    }
};

}  // namespace korvalin::core
