#pragma once
// An assembly materialised as a stream of structures, each holding whole
// operator instances (runs of consecutive records sharing a transform index)
// and about a given number of atoms. One label ledger and an atom serial
// offset pass from chunk to chunk, so identifiers stay unique and serials
// continuous over the stream; bonds exist only inside a chunk.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "xtal/assembly/labels.hpp"
#include "xtal/assembly/view.hpp"

namespace korvalin::xtal {

class AssemblyChunks {
public:
    using Item = std::expected<core::Structure, std::vector<core::Diagnostic>>;

    AssemblyChunks(AssemblyView view, std::uint64_t max_atoms)
        : view_(std::move(view)), max_atoms_(max_atoms == 0 ? 1 : max_atoms), ledger_(LabelLedger{}) {}

    // The next chunk, or nothing once the view is exhausted or an item
    // failed. E6003 for a ragged source; E1901 ("limit", "atoms") when the
    // serials would pass 32 bits; materialisation failures as they are.
    std::optional<Item> next();

    std::uint64_t max_atoms() const noexcept { return max_atoms_; }

private:
    AssemblyView view_;
    std::uint64_t max_atoms_;
    std::size_t next_instance_ = 0;
    std::optional<LabelLedger> ledger_;
    std::uint32_t atom_offset_ = 0;
};

}  // namespace korvalin::xtal
