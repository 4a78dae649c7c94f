#include "core/topology/residue_table.hpp"

namespace korvalin::core {

// Flattened: a residue row is a handful of stores, and the columns' appends
// inlined here cost a fraction of seven calls.
[[gnu::flatten]] std::expected<ResidueIndex, TableError> ResidueTable::push(const ResidueRecord& record,
                                                                            std::uint32_t first, std::uint32_t end) {
    const std::uint64_t rows = size();
    if (rows >= MAX_TABLE_ROWS) return std::unexpected(TableError::capacity("residue table"));
    if (end < first) return std::unexpected(TableError::reversed_range("residue"));
    // A table's first row gives its columns room for a few dozen, so that a
    // reader that does not reserve does not grow them row by row at first.
    if (rows == 0) reserve_first_rows();
    if (!hetero.push(record.hetero)) return std::unexpected(TableError::capacity("residue table"));
    first_atom.push_back(first);
    atom_count.push_back(end - first);
    name.push_back(record.name);
    auth_name.push_back(record.auth_name);
    number.push_back(record.number);
    auth_number.push_back(record.auth_number);
    insertion_code.push_back(record.insertion_code);
    return ResidueIndex(static_cast<std::uint32_t>(rows));
}

void ResidueTable::reserve_first_rows() {
    constexpr std::size_t kFirstRows = 64;
    first_atom.mut().reserve(kFirstRows);
    atom_count.mut().reserve(kFirstRows);
    name.mut().reserve(kFirstRows);
    auth_name.mut().reserve(kFirstRows);
    number.mut().reserve(kFirstRows);
    auth_number.mut().reserve(kFirstRows);
    insertion_code.mut().reserve(kFirstRows);
}

}  // namespace korvalin::core
