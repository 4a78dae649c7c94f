#pragma once
// The model runs of an atom_site category.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cif/document/document.hpp"

namespace korvalin::cif::lower {

// A maximal run of consecutive atom_site rows [start, end) with one model number.
struct ModelRange {
    std::int64_t model = 1;
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const ModelRange&, const ModelRange&) = default;
};

// The runs in row order, covering every row once. A row whose
// pdbx_PDB_model_num is absent or not an integer counts as model 1; a number
// that comes back after another starts a new run.
std::vector<ModelRange> model_ranges(const Category& atom_site);

}  // namespace korvalin::cif::lower
