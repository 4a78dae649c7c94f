#pragma once
// The scan of component definitions embedded in an mmCIF input: the
// chem_comp, chem_comp_atom and chem_comp_bond categories of one data block,
// with the rows of each component found by its comp_id but not yet lowered.
//
// The scan is one pass per category, a sort of the runs and entries, and
// binary searches; identifiers that are texts in the document are shared with
// it, not copied. Identifiers compare as byte strings.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "chem/provider/component_provider.hpp"
#include "chem/provider/lowering.hpp"
#include "cif/document/document.hpp"
#include "cif/document/shared_text.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::chem::embedded {

// A maximal stretch of consecutive rows [start, end) of one category with the
// same comp_id.
struct Run {
    cif::SharedText id;
    std::size_t start = 0;
    std::size_t end = 0;
};

// The one-time result of lowering one definition: a component, or the first
// finding of a failed lowering.
class LoweredCell {
public:
    // Runs `lower` on the first call only; concurrent callers wait for it and
    // all receive the one answer.
    template <class Lower>
    ComponentAnswer get(Lower&& lower) const {
        std::call_once(once_, [&] {
            ComponentAnswer answer = lower();
            if (answer) {
                component_ = std::move(*answer);
            } else {
                failure_ = std::move(answer.error());
            }
        });
        if (failure_) return std::unexpected(*failure_);
        return component_;
    }

private:
    mutable std::once_flag once_;
    mutable ComponentRef component_;
    mutable std::optional<core::Diagnostic> failure_;
};

// One chem_comp row that defines a component (its id has atom rows).
struct Entry {
    cif::SharedText id;
    std::size_t row = 0;
    std::unique_ptr<LoweredCell> lowered = std::make_unique<LoweredCell>();
};

// The component categories of one data block.
class Source {
public:
    // None when no chem_comp row defines a component with atom rows.
    static std::optional<Source> create(cif::Category chem_comp, cif::Category chem_comp_atom,
                                        std::optional<cif::Category> chem_comp_bond);

    const cif::Category& chem_comp() const noexcept { return chem_comp_; }
    const cif::Category& chem_comp_atom() const noexcept { return chem_comp_atom_; }
    const cif::Category* chem_comp_bond() const noexcept { return chem_comp_bond_ ? &*chem_comp_bond_ : nullptr; }
    std::span<const Run> atom_runs() const noexcept { return atom_runs_; }
    std::span<const Run> bond_runs() const noexcept { return bond_runs_; }
    // Sorted by (id, row).
    std::span<const Entry> entries() const noexcept { return entries_; }
    // True when chem_comp_atom has a "charge" item, whatever its values.
    bool has_charge() const noexcept { return has_charge_; }

    // The first entry (smallest row) with the id, or null.
    const Entry* entry(std::string_view id) const noexcept;

    // The atom and bond rows of an id, in row order.
    std::vector<std::size_t> atom_rows(std::string_view id) const;
    std::vector<std::size_t> bond_rows(std::string_view id) const;

    // Whether the definition at the entry would lower, found without building
    // a component or a finding.
    bool entry_is_valid(const Entry& entry) const;
    // The definition of an entry, lowered in embedded mode on the first request.
    ComponentAnswer lowered(const Entry& entry) const;
    // The findings of lowering every defining row in row order (repeated ids
    // included).
    std::vector<core::Diagnostic> findings() const;

private:
    Source(cif::Category chem_comp, cif::Category chem_comp_atom, std::optional<cif::Category> chem_comp_bond)
        : chem_comp_(std::move(chem_comp)),
          chem_comp_atom_(std::move(chem_comp_atom)),
          chem_comp_bond_(std::move(chem_comp_bond)) {}

    lowering::Lowered lower_row(std::size_t row, std::string_view id) const;

    cif::Category chem_comp_;
    cif::Category chem_comp_atom_;
    std::optional<cif::Category> chem_comp_bond_;
    std::vector<Run> atom_runs_;
    std::vector<Run> bond_runs_;
    std::vector<Entry> entries_;
    bool has_charge_ = false;
};

// `Source::entry_is_valid` for many entries of one source: the item columns
// are found once and the buffers kept from one entry to the next. The source
// must outlive the checker and stay where it is.
class EntryCheck {
public:
    explicit EntryCheck(const Source& source) noexcept;
    bool valid(const Entry& entry);

private:
    const Source* source_;
    const cif::Column* name_;
    const cif::Column* type_;
    lowering::AtomItems atoms_;
    std::optional<lowering::BondItems> bonds_;
    lowering::TopologyCheck topology_;
    std::vector<std::size_t> atom_rows_;
    std::vector<std::size_t> bond_rows_;
};

// The identifier at (item, row) as shared text: a text value shares the
// document's storage, a number is formatted into new text; none for an absent
// item, a row beyond its column, "?" and ".".
std::optional<cif::SharedText> shared_id(const cif::Category& category, std::string_view item, std::size_t row);

// The runs of "comp_id" of a category, sorted by (id, start); rows without a
// comp_id belong to no run.
std::vector<Run> runs(const cif::Category& category);
// The stretch of sorted runs with the id (empty when there is none).
std::span<const Run> runs_of(std::span<const Run> runs, std::string_view id) noexcept;
// The rows the runs cover, run after run, each in ascending order.
std::vector<std::size_t> rows_of(std::span<const Run> runs);
// The same rows written into `out` (its old contents dropped).
void rows_of(std::span<const Run> runs, std::vector<std::size_t>& out);

}  // namespace korvalin::chem::embedded
