#pragma once
// The common frame of the dictionary-free annotators: one integer value per
// atom, written residue by residue through the chains.

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/column/validity.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "core/topology/child_ranges.hpp"

namespace korvalin::chem::annotate {

using Entries = std::vector<std::pair<std::int64_t, core::Presence>>;

// What an annotator does with one residue reached through a chain: the
// chain's row, the residue's row, its resolved name and its atom rows (all
// below the atom count). It writes the entries of the atoms it marks.
using ResidueVisitor = std::function<void(std::uint32_t chain, std::uint32_t residue, std::string_view name,
                                          core::ChildRange atoms, Entries& entries)>;

// The structure itself when it has an annotation named `column`; otherwise a
// copy with that integer column added, every entry starting as 0 with
// presence Unknown before `visit` sees the residues. A column that cannot hold
// the atom count fails with `code` and `message` and the cause.
std::expected<core::Structure, core::Diagnostic> add_residue_column(const core::Structure& structure,
                                                                    std::string_view column, core::Code code,
                                                                    std::string_view message,
                                                                    const ResidueVisitor& visit);

}  // namespace korvalin::chem::annotate
