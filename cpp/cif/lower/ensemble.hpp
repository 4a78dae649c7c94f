#pragma once
// The model runs of an atom_site category.

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "cif/document/document.hpp"
#include "cif/lower/atom_site_row.hpp"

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

// The rows an atom builder filtering on a run's model number reads, for every
// model number of the runs, found in one pass: the rows numbered with it and,
// for model 1, every row without a number; for a model from 2 up, the rows
// without a number that follow its first row (they continue the open model).
class ModelRows {
public:
    ModelRows(const AtomSiteColumns& columns, const std::vector<ModelRange>& runs);

    // The rows of the model number in row order; empty for a number no run has.
    std::span<const std::uint32_t> of(std::int64_t model) const noexcept;

private:
    std::unordered_map<std::int64_t, std::vector<std::uint32_t>> rows_;
};

}  // namespace korvalin::cif::lower
