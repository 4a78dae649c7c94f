#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "core/annotation/atom_annotations.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/index/typed_index.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core {

// Topology and annotation edits on a private copy of a structure's payload.
// The source structure never changes; `commit` validates the copy and wraps
// it as a new Structure. Column storage stays shared with the source until an
// edit writes it. Coordinate edits go through CoordinateEditor instead.
class StructureEditor {
public:
    static StructureEditor open(const Structure& structure);

    // Removes the selected atoms from every per-atom store, renumbers the rest
    // densely and compacts the hierarchy. On failure nothing changes.
    std::optional<Diagnostic> delete_atoms(const AtomSelection& selection);
    // Gives a chain a new label (also its author label).
    std::optional<Diagnostic> rename_chain(ChainIndex chain, std::string_view label);
    // Stores an annotation column under a name, replacing any previous one.
    std::optional<Diagnostic> set_annotation(std::string_view name, AtomAnnotation column);
    // Removes every extension value.
    void clear_extensions();

    // Validates the edited payload and wraps it; the findings when any.
    std::expected<Structure, Findings> commit() &&;

    const StructureData& data() const noexcept { return data_; }
    StructureData& mutable_data() noexcept { return data_; }
    bool atoms_changed() const noexcept { return atoms_changed_; }
    bool needs_validation() const noexcept { return needs_validation_; }
    void mark_needs_validation() noexcept { needs_validation_ = true; }

private:
    explicit StructureEditor(StructureData data) : data_(std::move(data)) {}

    StructureData data_;
    bool atoms_changed_ = false;
    bool needs_validation_ = false;
};

// E6009 with ("atom", i) for the first selected index not below atom_count.
std::optional<Diagnostic> validate_selection(const AtomSelection& selection, std::uint32_t atom_count);
// E3014 naming every extension key, comma-joined, when any is attached.
std::optional<Diagnostic> require_no_extensions(const StructureData& data);

// A new structure holding only the kept atoms: the complement is deleted, the
// hierarchy compacted, every extension dropped and the result fully validated.
std::expected<Structure, Findings> materialize(const Structure& structure, const AtomSelection& keep);

}  // namespace korvalin::core
