#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/structure/structure.hpp"

namespace korvalin::core {

// A copy whose chain labels are distinct (later duplicates of a label get the
// smallest free "<label><j>", j from 2) and whose residue sequence numbers
// are distinct within each chain (residues told apart only by insertion code
// are shifted up); none when nothing needs rewriting. Author labels and
// numbers, insertion codes and names are left alone.
std::optional<Structure> with_distinct_labels(const Structure& structure);

// What with_distinct_labels rewrites.
struct LabelRewrites {
    std::vector<std::pair<std::string, std::string>> chains;  // (old, new), chain order
    std::uint64_t shifted_residues = 0;

    bool empty() const noexcept { return chains.empty() && shifted_residues == 0; }
};

LabelRewrites label_rewrites(const Structure& structure);

}  // namespace korvalin::core
