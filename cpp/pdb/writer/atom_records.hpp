#pragma once
// The atom records of one model: ATOM, HETATM, ANISOU and TER for PDB, the
// ATOM and HETATM lines of PQR and PDBQT. Columns are formatted straight into
// one text buffer per stretch of whole residues (about kStretchAtoms atoms),
// and each buffer goes to the output whole.
//
// A model of kParallelAtoms atoms or more is formatted on the workers the
// caller's context lends: workers take stretches ahead of the calling thread,
// which writes the stretches in order and formats itself every stretch no
// worker has taken. A write is never cancelled and never refused for want of
// workers or memory: when the context's budget, pool or cancellation runs
// out, workers stop taking stretches and the calling thread formats the rest.
// The text, the serials and the first refusal are therefore the same as
// those of the calling thread alone.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/coords/coordinate_block.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "pdb/writer/connections.hpp"
#include "pdb/writer/options.hpp"

namespace korvalin::core {
class AtomAnnotation;
class ExecutionContext;
struct StructureData;
class TextOutput;
}  // namespace korvalin::core

namespace korvalin::pdb::writer {

// The per-atom annotations the PQR and PDBQT lines show; both present for
// those dialects.
struct VariantColumns {
    const core::AtomAnnotation* charge = nullptr;
    // "radius" for PQR, "autodock_type" for PDBQT.
    const core::AtomAnnotation* second = nullptr;
};

// What the records of one model are formatted from.
struct ModelRecords {
    const core::StructureData* data = nullptr;
    const PdbOptions* options = nullptr;
    WriteDialect dialect = WriteDialect::Pdb;
    // Replaces the positions of the atoms that have one (PDB frames).
    std::optional<std::span<const core::Vec3f>> coordinates;
    // A frame's own occupancies and B-factors (NaN: none); empty columns
    // leave the atom rows' values.
    std::span<const float> occupancies;
    std::span<const float> b_factors;
    VariantColumns variant;
    // Receives the serial of every atom written (PDB).
    SerialMap* serials = nullptr;
};

// Atoms a stretch holds, about: whole residues, cut where an atom chunk starts.
inline constexpr std::size_t kStretchAtoms = 8192;
// Models of fewer atoms are formatted on the calling thread alone.
inline constexpr std::size_t kParallelAtoms = 4 * kStretchAtoms;

// Writes the model's records to `out`, stretch by stretch. A record that
// lacks a value it needs stops the model: the records before it are written
// and its one E4105 finding is returned. Workers of `context` help with a
// large model; without a context everything runs on the calling thread.
std::expected<void, core::Diagnostic> write_atom_records(core::TextOutput& out, const ModelRecords& model,
                                                         const core::ExecutionContext* context = nullptr);

// Where the stretches of a model start, in the writer's walk (chains in table
// order, their residues in row order, their atoms in row order).
struct StretchStart {
    std::uint32_t chain = 0;
    std::uint32_t residue = 0;  // the first residue of the stretch, in `chain`
    std::int64_t serial = 1;    // the serial of its first record
    std::uint64_t atoms = 0;    // the atoms walked before it
};

// The stretches of one model: `starts` ends with the end of the walk (one
// past the last chain), so stretch k runs from starts[k] to starts[k + 1].
struct StretchPlan {
    std::vector<StretchStart> starts;
    // Every atom is walked once, in ascending order, and is a row of the
    // structure: stretches then touch disjoint atoms.
    bool ordered = true;
    std::size_t count() const noexcept { return starts.size() - 1; }
    std::uint64_t atoms() const noexcept { return starts.back().atoms; }
};

// Cuts the walk into stretches of about `atoms` atoms; TER records take a
// serial in the PDB dialect only.
StretchPlan plan_stretches(const core::StructureData& data, WriteDialect dialect, std::size_t atoms = kStretchAtoms);

// The workers that help with a plan under `context`: none for a model below
// kParallelAtoms atoms or with atoms out of order, on a pool worker, without
// pool workers or once cancelled; else one fewer than the context's workers,
// at most one fewer than the stretches.
std::size_t stretch_helpers(const StretchPlan& plan, const core::ExecutionContext& context);

}  // namespace korvalin::pdb::writer
