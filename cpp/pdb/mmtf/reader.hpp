#pragma once
// Reading MMTF: the entry, the lowering into a structure, and the steps that
// build each model and join the models. Everything runs on the calling
// thread; a failure is the read's only diagnostic.

#include <array>
#include <cstdint>
#include <optional>
#include <expected>
#include <span>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure.hpp"
#include "pdb/mmtf/records.hpp"

namespace korvalin::pdb::mmtf::reader {

// Decodes the whole input, lowers it, then applies the occupancy policy and
// the parse mode. A decoding failure is E1401 "MMTF MessagePack could not be
// decoded" with ("decoder", the failure text).
std::expected<core::ReadOutcome, core::Findings> read_mmtf(const core::InputBuffer& input,
                                                           const core::ReadOptions& options);
std::expected<core::ReadOutcome, core::Findings> read_mmtf_bytes(std::span<const std::uint8_t> input,
                                                                 const core::ReadOptions& options);

// A lowered file: the structure with the metadata extension attached, and the
// findings of lowering (one W3015 when a later model's occupancies or
// B-factors differ from model 1's in a dense ensemble).
struct Lowered {
    core::Structure structure;
    std::vector<core::Diagnostic> findings;
};

// `source_bytes`, when known, is the size of the MessagePack the file was
// decoded from: the counts it declares are held to the compression-ratio limit
// against it, since run-length columns expand from a few bytes.
std::expected<Lowered, core::Diagnostic> lower(schema::File file, const core::ReadOptions& options,
                                               std::uint64_t source_bytes = 0);

// What every model shares, prepared once by the lowering.
struct Shared {
    const Decoded* decoded = nullptr;
    bool discard_hydrogens = false;
    const core::StructureData* template_payload = nullptr;
    std::span<const std::uint32_t> chain_entity;  // entity row per file-wide chain
    // Symbols interned in the template, so every model copy resolves them.
    std::vector<core::SymbolId> group_names;
    std::vector<std::vector<core::SymbolId>> atom_names;  // per group type
    std::vector<std::vector<std::uint8_t>> elements;      // per group type: atomic number, 0 unknown
    std::vector<core::SymbolId> chain_ids, chain_names;
    std::array<core::SymbolId, 128> chars{};
};

// The complete payload of one model.
std::expected<core::StructureData, core::Diagnostic> build_model_data(const Shared& shared,
                                                                      std::span<const bonds::GlobalBond> bonds,
                                                                      std::uint32_t model_index,
                                                                      const ModelRange& range);

// The model and model-local indices of a file-wide bond; none when the pair
// does not lie within one model.
struct Placed {
    std::uint32_t model = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};
std::expected<std::optional<Placed>, core::Diagnostic> local_bond_endpoints(std::int32_t a, std::int32_t b,
                                                                            std::span<const ModelRange> ranges);

namespace topology {

// True when the two payloads hold the same atoms, residues, chains and bonds
// (positions, occupancies, B-factors and serials aside).
bool same_topology(const core::StructureData& a, const core::StructureData& b);
bool same_atom_topology(const core::StructureData& a, const core::StructureData& b);
// True when some atom's occupancy or B-factor (value or presence) differs.
// Model b's occupancies and B-factors where they differ from model a's.
core::ModelAtomValues model_values(const core::StructureData& a, const core::StructureData& b);

}  // namespace topology

namespace ensemble {

std::expected<core::CoordinateBlock, core::Diagnostic> take_frame(core::StructureData& payload);
std::expected<void, core::Diagnostic> push_model(core::StructureData& payload, std::uint64_t index,
                                                 std::uint64_t chain_count);
// `values` holds each frame's own occupancies and B-factors (by frame).
std::expected<core::Structure, core::Diagnostic> dense_ensemble(core::StructureData model0,
                                                                std::vector<core::CoordinateBlock> frames,
                                                                std::vector<core::ModelAtomValues> values);
// Models before k become copies of model 0's topology with their own frame
// and values, model k keeps its payload, later models are built as they are.
std::expected<core::Structure, core::Diagnostic> build_ragged_after_mismatch(
    const Shared& shared, std::span<const std::vector<bonds::GlobalBond>> bonds, std::span<const ModelRange> ranges,
    const core::StructureData& model0, std::vector<core::CoordinateBlock> frames,
    std::span<const core::ModelAtomValues> values, std::uint32_t k, core::StructureData model_k);

}  // namespace ensemble

}  // namespace korvalin::pdb::mmtf::reader
