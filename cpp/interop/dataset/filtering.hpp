#pragma once
// The criteria of Dataset::filter; an entry passes when every stated one
// holds.

#include <cstdint>
#include <optional>
#include <string>

namespace korvalin::interop::dataset {

struct DatasetFilter {
    std::optional<std::uint64_t> minimum_atoms;  // atom_count >= this
    std::optional<std::uint64_t> maximum_atoms;  // atom_count < this
    std::optional<float> resolution_below;       // resolution present and < this
    std::optional<std::string> method;           // method equal, byte for byte
    std::optional<std::string> tag;              // one tag equal, byte for byte
};

}  // namespace korvalin::interop::dataset
