// The atoms of a structure as an Arrow table: one row per atom site, that is
// per atom row of every model, model after model, one batch per atom chunk
// and model; the "model" column holds the model number. Positions, occupancies and B-factors are views of
// the structure's memory; identifiers and names are dictionary columns whose
// dictionaries are built once per table, on the first batch, and shared by
// every batch and stream of the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/structure/structure.hpp"
#include "interop/arrow/array.hpp"
#include "interop/arrow/c_abi.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"
#include "interop/columnar/owner.hpp"

namespace korvalin::interop::columnar {

struct AtomDictionaryCell;

inline constexpr std::string_view kAtomSchemaVersion = "3";
inline constexpr std::string_view kProducer = "korvalin-interop 0.6.4";
inline constexpr std::string_view kUnitsJson =
    R"({"coordinates":"angstrom","b_factor":"angstrom^2","occupancy":"fraction","plddt":"score_0_100"})";

// Immutable; copies share the structure, the schema, the owner of the
// zero-copy buffers and the dictionary cell.
class AtomTable {
public:
    explicit AtomTable(core::Structure structure);

    const arrow::SchemaRef& schema() const noexcept { return schema_; }
    const core::Structure& structure() const noexcept { return structure_; }
    // The atom rows times the models of a dense ensemble (a ragged one
    // counts as one model and fails every batch).
    std::size_t row_count() const noexcept;
    std::size_t batch_count() const noexcept;
    // The rows of batch k, chunk k % chunks of model k / chunks ((0, 0) past
    // the last batch).
    std::pair<std::size_t, std::size_t> batch_rows(std::size_t k) const noexcept;

    // The record batch of atom chunk k, or an invalid-argument error ("atom
    // chunk index is out of bounds", "chunk coordinates absent", "occupancies
    // require decode", ...).
    std::expected<arrow::RecordBatch, arrow::ArrowError> batch(std::uint64_t k) const;

    // Rows [start, end), one batch per overlapping chunk, cut to the window;
    // or "row window lies outside the table".
    std::expected<ArrowArrayStream, arrow::ArrowError> arrow_stream_rows(std::uint64_t start, std::uint64_t end) const;
    // The rows of atoms [first, end) of one model (a model position), or of
    // every model, model after model, when none is given.
    std::expected<ArrowArrayStream, arrow::ArrowError> arrow_stream_atoms(std::uint32_t first, std::uint32_t end,
                                                                          std::optional<std::uint32_t> model) const;
    // The dense models the table holds (1 for a single model or a ragged one).
    std::size_t model_count() const noexcept { return models_; }

private:
    core::Structure structure_;
    arrow::SchemaRef schema_;
    // The number of model m: the model table's, else m + 1.
    std::int32_t model_number(std::size_t m) const noexcept;

    std::size_t models_ = 1;
    std::shared_ptr<const SnapshotAllocation> owner_;
    std::shared_ptr<AtomDictionaryCell> dictionaries_;
};

// The field with "korvalin:unit" set to `unit` (an existing entry replaced).
arrow::Field unit(arrow::Field field, std::string_view unit);

}  // namespace korvalin::interop::columnar
