#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/io/structure_batch.hpp"

namespace korvalin::core {

// One atom row as a batch source hands it to `StructureBatchBuilder::push`.
// Texts are borrowed for the call; empty insertion and alternate-location
// texts mean none. The absence of an occupancy or B-factor is a presence
// code: 0 present, 1 unknown (or no such item), 2 inapplicable.
struct BatchAtomRow {
    bool position_present = false;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float occupancy = 0.0f;
    std::uint8_t occupancy_absent = 1;
    float b_factor = 0.0f;
    std::uint8_t b_factor_absent = 1;
    std::string_view chain;
    std::string_view component;
    std::string_view insertion;
    std::string_view atom_name;
    std::string_view alt_loc;
    std::uint32_t model = 0;
    std::int32_t sequence = INT32_MIN;
    std::uint32_t serial = 0;
    std::int8_t charge = 0;
    std::uint8_t charge_state = 0;
    bool heterogen = false;
    std::uint8_t element = 0;
};

// A StructureBatch under construction.
class StructureBatchBuilder {
public:
    // A new batch with room for `capacity` rows in every column and a new
    // symbol table.
    StructureBatchBuilder(BatchSourceWords source, std::uint32_t capacity);
    // Continues with the buffers of a recycled batch, emptied for reuse.
    static StructureBatchBuilder reuse(StructureBatch batch, BatchSourceWords source);

    // Appends one row. Fails with IdentifierDictionaryFull when the symbol
    // table refuses a text; no column is touched then.
    std::expected<void, StructureBatchError> push(const BatchAtomRow& row);

    std::uint64_t rows() const noexcept { return batch_.model.size(); }
    const StructureBatch& batch() const noexcept { return batch_; }
    // The markers the finished batch carries (StructureBatch::start_marker,
    // end_marker).
    void set_markers(std::uint8_t start, std::uint8_t end) noexcept {
        batch_.start_marker = start;
        batch_.end_marker = end;
    }
    // Findings of the rows pushed so far travel with the batch.
    void add_diagnostic(Diagnostic diagnostic) { batch_.diagnostics.push_back(std::move(diagnostic)); }

    // Sets the row count. Fails with the provider's identity overflow when the
    // rows do not fit 32 bits ("batch rows") or the logical row range does not
    // fit 64 bits ("logical row range").
    std::expected<StructureBatch, StructureBatchError> finish() &&;

private:
    explicit StructureBatchBuilder(StructureBatch batch) : batch_(std::move(batch)) {}
    StructureBatch batch_;
};

}  // namespace korvalin::core
