#pragma once
// The canonical view of a structure that the canonical writers render: the
// checks that every atom_site row and connection they will write can be
// expressed, the data block name, and the atom rows built one at a time in
// canonical order.
//
// Canonical row order: models in position order; within a model every chain
// of the model's structure in chain-table order; within a chain its residues
// in row order; within a residue its atoms in row order. A single coordinate
// block is one model (position 0); a per-model store has one model per block
// over the same topology; a ragged ensemble has one member structure per
// model, each walked through its own topology.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "cif/write/options.hpp"
#include "cif/write/repeated_names.hpp"
#include "core/chunk/atom_chunk.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/record_hetero.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::cif::write {

// The canonical atom_site items, in column order. The formal-charge column
// exists only when the projection carries formal charges.
inline constexpr std::array<std::string_view, 21> kAtomSiteColumns = {"group_PDB",         "id",
                                                                      "type_symbol",       "label_atom_id",
                                                                      "label_alt_id",      "label_comp_id",
                                                                      "label_asym_id",     "label_entity_id",
                                                                      "label_seq_id",      "pdbx_PDB_ins_code",
                                                                      "Cartn_x",           "Cartn_y",
                                                                      "Cartn_z",           "occupancy",
                                                                      "B_iso_or_equiv",    "auth_seq_id",
                                                                      "auth_comp_id",      "auth_asym_id",
                                                                      "auth_atom_id",      "pdbx_formal_charge",
                                                                      "pdbx_PDB_model_num"};

// One model of the canonical walk.
struct CanonicalModel {
    core::Structure structure;               // the ensemble member, or the structure itself
    core::ModelIndex row;                    // its row in that structure's model table
    std::span<const core::Vec3f> positions;  // empty when the model has none
    // The model's own occupancies and B-factors (NaN: none); empty when it
    // has the atom rows' values.
    std::span<const float> occupancies;
    std::span<const float> b_factors;
    std::int32_t number = 0;  // the deposited model number
    // Some atom of the model's structure carries no `_atom_site.id` (a file
    // that gave none, or a serial a reader could not read): every atom is
    // numbered by its row, from 1, so that no two rows share an id.
    bool numbered_by_row = false;
    // Each atom's record (HETATM or ATOM) in the model's structure.
    core::RecordHetero hetero;
};

// One atom of one model, as the canonical writers render it.
struct CanonicalAtomRow {
    std::optional<core::Vec3f> position;
    const core::Structure* structure = nullptr;
    core::AtomRef atom;
    core::ResidueRef residue;
    core::ChainRef chain;
    std::string_view atom_name;
    std::string_view component_id;
    std::string_view label_asym_id;
    std::uint32_t source_id = 0;
    std::int32_t model_number = 0;
    // The chunk holding the atom and the atom's row in it.
    const core::AtomChunk* chunk = nullptr;
    std::uint32_t chunk_row = 0;
    // The model's own occupancy and B-factor columns (see CanonicalModel).
    std::span<const float> occupancies;
    std::span<const float> b_factors;
    core::RecordHetero hetero;

    // The written occupancy and B-factor: the model's own, else the row's.
    std::optional<float> occupancy() const noexcept;
    std::optional<float> b_factor() const noexcept;

    // "HETATM" when the atom's record is one (its residue's flag, unless the
    // atom keeps its own), else "ATOM".
    std::string_view group() const noexcept;
};

// A validated structure: borrowed, valid while the structure and options live.
struct CanonicalProjection {
    const core::Structure* structure = nullptr;
    const CifWriteOptions* options = nullptr;
    std::string_view block_id;
    // The label names of atoms whose name repeats within their residue.
    std::shared_ptr<const RepeatedNameLabels> labels;

    // `labels`, or no labels when the projection was made without them.
    const RepeatedNameLabels& name_labels() const noexcept;

    // Whether some canonical row of some model has a formal charge.
    bool carries_formal_charge() const;
};

// Checks the structure (block name, row count, models and atoms, connections,
// text values) and returns the projection or the first failure. Secondary
// structure never fails it: a range whose ends cannot be told apart by their
// label identity is left out (`secondary::unwritten_ranges` counts them).
std::expected<CanonicalProjection, CifWriteError> canonical_projection(const core::Structure& structure,
                                                                       const CifWriteOptions& options);

// The number of canonical models: 1 for a single block, the block count of a
// per-model store, the member count of a ragged ensemble.
std::size_t canonical_model_count(const core::Structure& structure) noexcept;
// Model position m, or MissingModelNumber / ModelPositionOutOfRange. The
// model before it, when given, lends its row numbering to a model over the
// same payload.
std::expected<CanonicalModel, CifWriteError> canonical_model(const core::Structure& structure, std::uint64_t m,
                                                             const CanonicalModel* previous = nullptr);

// The chain's label text, or MissingAtomItem("label_asym_id") for the first
// atom of the chain's first residue when it has none or it is empty.
std::expected<std::string_view, CifWriteError> chain_label(const core::ChainRef& chain);

// Whether some atom of the structure carries no `_atom_site.id` (0).
bool lacks_source_ids(const core::StructureData& data);

// The `_atom_site.id` written for an atom: its own, or its row plus one in a
// structure numbered by row; none when it has none.
std::optional<std::uint32_t> written_source_id(const core::AtomChunk& chunk, std::uint32_t atom,
                                               bool numbered_by_row) noexcept;

// The row of one atom of a model; `hint` may name the chunk that holds it.
std::expected<CanonicalAtomRow, CifWriteError> atom_row(const CanonicalModel& model, std::uint32_t atom,
                                                        core::ResidueRef residue, core::ChainRef chain,
                                                        std::string_view label, const core::AtomChunk* hint = nullptr);

// Calls visit(model, chain, label, residue, atom, chunk) for every atom of
// every model in canonical row order, `chunk` the chunk holding the atom
// (null when none does); stops at and returns the first failure of a model,
// of a chain (its label), or of `visit`.
template <typename Visit>
std::expected<void, CifWriteError> for_each_canonical_atom(const core::Structure& structure, Visit&& visit);

// Calls visit(row) for every canonical row of every model in order; stops at
// and returns the first failure of a model, a chain or an atom, or the first
// failure `visit` returns.
template <typename Visit>
std::expected<void, CifWriteError> for_each_canonical_row(const core::Structure& structure, Visit&& visit);

// --- implementation of the walks ---

template <typename Visit>
std::expected<void, CifWriteError> for_each_canonical_atom(const core::Structure& structure, Visit&& visit) {
    const std::size_t models = canonical_model_count(structure);
    std::optional<CanonicalModel> previous;
    for (std::size_t m = 0; m < models; ++m) {
        auto model = canonical_model(structure, m, previous ? &*previous : nullptr);
        if (!model) return std::unexpected(std::move(model).error());
        previous = *model;
        const core::StructureData& data = model->structure.data();
        const core::AtomChunk* chunk = nullptr;
        for (const core::ChainRef chain : core::chain_refs(data)) {
            auto label = chain_label(chain);
            if (!label) return std::unexpected(std::move(label).error());
            for (const core::ResidueRef residue : chain.residues()) {
                const core::ChildRange atoms = residue.atom_range();
                for (std::uint32_t a = atoms.first; a < atoms.end; ++a) {
                    if (chunk == nullptr || !chunk->contains(a)) chunk = core::find_chunk(data.chunks.span(), a);
                    if (auto done = visit(*model, chain, *label, residue, a, chunk); !done) return done;
                }
            }
        }
    }
    return {};
}

template <typename Visit>
std::expected<void, CifWriteError> for_each_canonical_row(const core::Structure& structure, Visit&& visit) {
    return for_each_canonical_atom(
        structure,
        [&](const CanonicalModel& model, core::ChainRef chain, std::string_view label, core::ResidueRef residue,
            std::uint32_t atom, const core::AtomChunk* chunk) -> std::expected<void, CifWriteError> {
            auto row = atom_row(model, atom, residue, chain, label, chunk);
            if (!row) return std::unexpected(std::move(row).error());
            return visit(*row);
        });
}

}  // namespace korvalin::cif::write
