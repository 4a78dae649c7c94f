#pragma once
// The checked query and target index lists of one spatial search, with the
// memory they occupy charged to the execution context's budget. Every search
// starts here, before any index structure is built.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial {

// Validated atom indices, in the selection's iteration order: either a view
// of a list-form selection's own storage (nothing copied) or a list of its
// own. Move-only; the view stays valid across moves.
class IndexList {
public:
    IndexList() = default;
    static IndexList borrowed(std::span<const std::uint32_t> indices) {
        IndexList list;
        list.view_ = indices;
        return list;
    }
    static IndexList owned(std::vector<std::uint32_t> indices) {
        IndexList list;
        list.owned_ = std::move(indices);
        list.view_ = list.owned_;
        list.is_owned_ = true;
        return list;
    }
    IndexList(IndexList&&) noexcept = default;
    IndexList& operator=(IndexList&&) noexcept = default;
    IndexList(const IndexList&) = delete;
    IndexList& operator=(const IndexList&) = delete;

    std::span<const std::uint32_t> indices() const noexcept { return view_; }
    std::size_t size() const noexcept { return view_.size(); }
    bool is_owned() const noexcept { return is_owned_; }
    // Bytes of the owned storage (its capacity); 0 for a borrowed view.
    std::uint64_t owned_bytes() const noexcept { return 4 * static_cast<std::uint64_t>(owned_.capacity()); }

private:
    std::vector<std::uint32_t> owned_;
    std::span<const std::uint32_t> view_;
    bool is_owned_ = false;
};

// Checks one selection against the atom count: a list-form selection is
// borrowed after every stored index is checked; any other form is copied into
// a list of exactly its length. The first index not below the count fails
// with AtomOutOfBounds.
SpatialResult<IndexList> checked_indices(const core::AtomSelection& selection, std::uint64_t atom_count);

// Whether two selections count as one: the same object, or the same form
// with equal contents. Different forms are never the same, even when they
// hold the same atoms.
bool same_selection(const core::AtomSelection& a, const core::AtomSelection& b) noexcept;

// 4 bytes per index that checked_indices will copy: 0 for the empty and
// list forms. NumericRange for a run sum of 2^62 or more.
SpatialResult<std::uint64_t> materialised_bytes(const core::AtomSelection& selection);

class IndexWorkspace {
public:
    // In order: a set cancellation token fails (OperationCancelled); the bytes
    // of the lists to copy are reserved from the budget (MemoryBudgetExceeded,
    // before any index is checked); the query list, then the target list, are
    // checked (AtomOutOfBounds). When the selections are the same there is one
    // list. On failure nothing stays reserved.
    static SpatialResult<IndexWorkspace> create(const core::AtomSelection& queries, const core::AtomSelection& targets,
                                                std::uint64_t atom_count, const core::ExecutionContext& context);
    // The same over the positions the search will read, then, unless
    // `non_finite` is Skip, NonFiniteCoordinate naming the lowest listed atom
    // (query or target) with a NaN or infinite coordinate.
    static SpatialResult<IndexWorkspace> create(const core::AtomSelection& queries, const core::AtomSelection& targets,
                                                Positions positions, const core::ExecutionContext& context,
                                                NonFiniteAtoms non_finite);

    IndexWorkspace(IndexWorkspace&&) noexcept = default;
    IndexWorkspace& operator=(IndexWorkspace&&) noexcept = default;

    std::span<const std::uint32_t> queries() const noexcept { return queries_.indices(); }
    // The query list when the selections were the same.
    std::span<const std::uint32_t> targets() const noexcept {
        return targets_ ? targets_->indices() : queries_.indices();
    }
    bool has_separate_targets() const noexcept { return targets_.has_value(); }
    const IndexList& query_list() const noexcept { return queries_; }
    const IndexList* target_list() const noexcept { return targets_ ? &*targets_ : nullptr; }
    std::uint64_t reserved_bytes() const noexcept { return reservation_.bytes(); }

private:
    IndexWorkspace(IndexList queries, std::optional<IndexList> targets, core::MemoryReservation reservation)
        : queries_(std::move(queries)), targets_(std::move(targets)), reservation_(std::move(reservation)) {}

    IndexList queries_;
    std::optional<IndexList> targets_;
    core::MemoryReservation reservation_;
};

}  // namespace korvalin::spatial
