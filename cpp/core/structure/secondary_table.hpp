#pragma once

#include <memory>

#include "core/structure/secondary_structure.hpp"
#include "core/util/pending.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

class SecondaryTable;

// The work behind a pending secondary-structure table.
using PendingSecondary = PendingWork<SecondaryTable>;

// The per-residue secondary structure of a structure: two shared columns,
// the state of each residue and who assigned it, both empty when nothing is
// assigned; a residue past their end has none.
//
// A table may also be pending: made by `deferred`, it holds work that yields
// the columns (a read's assignment from the backbone) and answers both
// accessors from what that work gives. The work runs once, at the first
// access of any copy, on the thread that asks, and every copy shares that one
// result; when it gives nothing or throws, the fallback stands. Assigning
// another table over a pending one replaces it, work and all.
class SecondaryTable {
public:
    SecondaryTable() = default;
    SecondaryTable(SharedVec<SecondaryStructure> structure, SharedVec<SecondarySource> source)
        : structure_(std::move(structure)), source_(std::move(source)) {}

    // A pending table: `work` is run by the first access and then dropped;
    // until then `fallback` is kept, and it stands when the work gives none.
    // The work must not hold this table or a copy of it.
    static SecondaryTable deferred(SecondaryTable fallback, std::unique_ptr<PendingSecondary> work);

    const SharedVec<SecondaryStructure>& structure() const noexcept { return settled().structure_; }
    const SharedVec<SecondarySource>& source() const noexcept { return settled().source_; }

    // Whether the table's work has yet to run; never runs it.
    bool is_pending() const noexcept { return pending_.is_pending(); }

private:
    template <class>
    friend class Pending;

    // This table, or for a pending one the table its work gave (run now if
    // it has not run yet).
    const SecondaryTable& settled() const noexcept { return pending_ ? resolved() : *this; }
    const SecondaryTable& resolved() const noexcept;

    SharedVec<SecondaryStructure> structure_;
    SharedVec<SecondarySource> source_;
    // Set only on a pending table; its own columns then stay empty.
    Pending<SecondaryTable> pending_;
};

}  // namespace korvalin::core
