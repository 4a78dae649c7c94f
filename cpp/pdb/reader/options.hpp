#pragma once
// What a PDB-family read decides, and the verdict that ends every read.

#include <expected>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/category_filter.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::pdb::reader {

// The read-option fields the PDB reader consults.
struct ReaderOptions {
    bool first_model_only = false;
    bool discard_hydrogens = false;
    core::MissingElementPolicy missing_element = core::MissingElementPolicy::PreserveUnknown;
    core::ParseMode mode = core::ParseMode::Permissive;
    core::OccupancyPolicy occupancy_policy = core::OccupancyPolicy::Keep;
    core::CategoryFilter filter;
};

// A successful read: the structure and the findings that did not fail it.
struct PdbRead {
    core::Structure structure;
    std::vector<core::Diagnostic> findings;
};

using ReadResult = std::expected<PdbRead, core::Findings>;

// Applies the occupancy policy (when asked) and judges the findings by the
// parse mode: success with the ordered findings, or the ordered findings alone.
ReadResult finish_read(const ReaderOptions& options, core::Structure structure, core::Diagnostics findings,
                       bool apply_occupancy = true);

}  // namespace korvalin::pdb::reader
