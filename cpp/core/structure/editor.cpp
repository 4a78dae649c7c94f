/*
 * Applies edits to a private copy of a structure's payload and turns the result into a new
 * Structure. Each fallible edit checks its arguments first and returns a Diagnostic on refusal, so
 * an empty optional means success. Edits that change the payload raise flags, and commit reads
 * them to choose between full validation and a check of the coordinates alone. materialize runs
 * the whole sequence: check the selection, drop extensions, delete the complement, commit.
 */
#include "core/structure/editor.hpp"

#include <limits>
#include <string>

#include "core/structure/remap.hpp"
#include "core/structure/validate.hpp"

namespace korvalin::core {

std::optional<Diagnostic> validate_selection(const AtomSelection& selection, std::uint32_t atom_count) {
    SelectionIter it = selection.iter();
    while (auto i = it.next()) {
        // Indices count from 0, so with 10 atoms index 9 passes and index 10 is reported.
        if (*i >= atom_count) return Diagnostic(Code::error(6009)).with_context("atom", *i);
    }
    return std::nullopt;
}

std::optional<Diagnostic> require_no_extensions(const StructureData& data) {
    if (data.extensions.empty()) return std::nullopt;
    std::string keys;
    for (const auto& [key, value] : data.extensions) {
        // The store iterates in byte order of its keys, so the text does not depend on insertion
        // order: "b" then "a" still reads "a,b".
        if (!keys.empty()) keys += ',';
        keys += key;
    }
    return Diagnostic(Code::error(3014)).with_context("extensions", std::move(keys));
}

StructureEditor StructureEditor::open(const Structure& structure) { return StructureEditor(structure.data()); }

std::optional<Diagnostic> StructureEditor::delete_atoms(const AtomSelection& selection) {
    if (auto bad = validate_selection(selection, data_.atom_count())) return bad;
    // Returning here leaves both flags alone, so an empty deletion by itself causes neither a new
    // coordinate generation nor a full validation.
    if (selection.len() == 0) return std::nullopt;
    auto edited = delete_from(data_, selection);
    if (!edited) return std::move(edited.error());
    // The payload is replaced only after delete_from has succeeded, which keeps a failed deletion
    // from leaving a half-edited copy or raised flags.
    data_ = std::move(*edited);
    atoms_changed_ = true;
    needs_validation_ = true;
    return std::nullopt;
}

std::optional<Diagnostic> StructureEditor::rename_chain(ChainIndex chain, std::string_view label) {
    auto& chains = data_.topology.chains;
    const auto missing = [&] { return Diagnostic(Code::error(6006)).with_context("chain", chain.value()); };
    if (chain.index() >= chains.label.size()) return missing();
    if (label.empty()) return Diagnostic(Code::error(6007));
    if (auto blocked = require_no_extensions(data_)) return blocked;
    auto symbol = data_.symbols.intern(label);
    if (!symbol) {
        return Diagnostic(Code::error(1901))
            .with_context("limit", "dictionary entries")
            .with_context("identifier", label);
    }
    // The author label column can be shorter than the label column, so it has its own check. Both
    // checks precede the writes, so a refusal leaves both labels unchanged.
    if (chain.index() >= chains.auth_label.size()) return missing();
    chains.label.mut()[chain.index()] = *symbol;
    chains.auth_label.mut()[chain.index()] = *symbol;
    needs_validation_ = true;
    return std::nullopt;
}

std::optional<Diagnostic> StructureEditor::set_annotation(std::string_view name, AtomAnnotation column) {
    if (name.empty()) return Diagnostic(Code::error(6007));
    const std::uint32_t atoms = data_.atom_count();
    if (column.row_count() != atoms) {
        return Diagnostic(Code::error(3011))
            .with_context("annotation", name)
            .with_context("column rows", column.row_count())
            .with_context("atoms", atoms);
    }
    data_.annotations.insert(name, std::move(column));
    needs_validation_ = true;
    return std::nullopt;
}

void StructureEditor::clear_extensions() {
    data_.extensions.clear();
    needs_validation_ = true;
}

std::expected<Structure, Findings> StructureEditor::commit() && {
    if (atoms_changed_ || needs_validation_) {
        // The counter is unsigned: incrementing its maximum would wrap to 0 and repeat old
        // generations, so the commit fails instead.
        if (data_.coordinate_generation == std::numeric_limits<std::uint64_t>::max()) {
            return std::unexpected(
                Findings::from(Diagnostic(Code::error(6003)).with_context("coordinate_generation", "exhausted")));
        }
        ++data_.coordinate_generation;
    }
    std::vector<Diagnostic> findings;
    // A write through mutable_data raises no flag by itself. Without mark_needs_validation such a
    // change gets only the coordinate checks of the other branch.
    if (needs_validation_) {
        findings = validate(data_);
    } else {
        Diagnostics collected;
        check_coordinate_counts(data_, data_.atom_count(), collected);
        check_coordinates(data_, collected);
        findings = std::move(collected).finish();
    }
    if (!findings.empty()) return std::unexpected(Findings(std::move(findings)));
    return Structure(std::move(data_));
}

std::expected<Structure, Findings> materialize(const Structure& structure, const AtomSelection& keep) {
    const std::uint32_t n = structure->atom_count();
    if (auto bad = validate_selection(keep, n)) return std::unexpected(Findings::from(std::move(*bad)));
    // With five atoms and keep {1, 3}, drop is {0, 2, 4}.
    const AtomSelection drop = difference(AtomSelection::all(n), keep);
    StructureEditor editor = StructureEditor::open(structure);
    // This also sets needs_validation_, so commit validates in full even when drop is empty and
    // delete_atoms returns early.
    editor.clear_extensions();
    if (auto failed = editor.delete_atoms(drop)) return std::unexpected(Findings::from(std::move(*failed)));
    // A deletion leaves the hierarchy compacted; without one it is compacted here.
    if (drop.len() == 0) {
        if (auto failed = compact_hierarchy(editor.mutable_data()))
            return std::unexpected(Findings::from(std::move(*failed)));
    }
    return std::move(editor).commit();
}

}  // namespace korvalin::core
