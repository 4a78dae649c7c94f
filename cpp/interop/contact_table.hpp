// The contact table shared by the contact analyses and their Arrow export:
// three equally long columns, one row per contact (the two atom indices and
// the distance the analysis computed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvalin::interop {

struct ContactTable {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> second;
    std::vector<float> distance;

    // The number of contacts, judged by `first`.
    std::size_t size() const noexcept { return first.size(); }
    bool empty() const noexcept { return first.empty(); }
};

}  // namespace korvalin::interop
