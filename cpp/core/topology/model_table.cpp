/*
 * Appends models to the table, storing each half-open chain range as a first row and a count once
 * capacity and order are checked.
 */
#include "core/topology/model_table.hpp"

namespace korvalin::core {

std::expected<ModelIndex, TableError> ModelTable::push(std::int32_t model_number, std::uint32_t first,
                                                       std::uint32_t end) {
    const std::uint64_t rows = size();
    if (rows >= MAX_TABLE_ROWS) return std::unexpected(TableError::capacity("model table"));
    // For first 5 and end 3 the count would wrap to 4294967294, so the range is refused before a
    // column grows.
    if (end < first) return std::unexpected(TableError::reversed_range("model"));
    first_chain.push_back(first);
    chain_count.push_back(end - first);
    number.push_back(model_number);
    return ModelIndex(static_cast<std::uint32_t>(rows));
}

}  // namespace korvalin::core
