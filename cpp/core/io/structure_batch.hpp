#pragma once

// A bounded batch of atom rows read from a large structure file: 18 columns
// with one element per row, the batch's own symbol table and the findings of
// its rows. Batches are filled by a StructureBatchBuilder, handed out as
// leases charged to the memory budget and recycled by a StructureBatchPool.

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/memory.hpp"
#include "core/io/batch.hpp"
#include "core/io/provider_error.hpp"
#include "core/symbol/interner.hpp"
#include "core/symbol/symbol_id.hpp"

namespace korvalin::core {

// Who made a batch: the source's identity, the ordinal of the batch in that
// source, and the logical index of the batch's first row within the input.
struct BatchSourceWords {
    std::uint64_t identity = 0;
    std::uint64_t ordinal = 0;
    std::uint64_t first_row = 0;

    friend bool operator==(const BatchSourceWords&, const BatchSourceWords&) = default;
};

// The failures of streamed structure reading.
class StructureBatchError {
public:
    struct Finding {
        Diagnostic diagnostic;
    };
    // A record needs more bytes than the caller's demand allows.
    struct DemandExceeded {
        std::size_t required = 0;
        std::size_t permitted = 0;
    };
    // A record needs more bytes than the memory given for batches.
    struct BudgetExceeded {
        std::size_t required = 0;
        std::size_t permitted = 0;
    };
    struct Provider {
        ProviderError error;
    };
    struct Memory {
        MemoryBudgetError error;
    };
    struct IdentifierDictionaryFull {};

    using Variant = std::variant<Finding, DemandExceeded, BudgetExceeded, Provider, Memory, IdentifierDictionaryFull>;

    // Implicit from any of the cases above.
    template <typename T>
        requires std::constructible_from<Variant, T&&>
    StructureBatchError(T&& value) : value_(std::forward<T>(value)) {}                // NOLINT: implicit on purpose
    StructureBatchError(MemoryBudgetError error) : value_(Memory{error}) {}           // NOLINT
    StructureBatchError(ProviderError error) : value_(Provider{std::move(error)}) {}  // NOLINT

    const Variant& value() const noexcept { return value_; }
    template <typename T>
    const T* get_if() const noexcept {
        return std::get_if<T>(&value_);
    }

    // "record requires 100 bytes but demand permits 64", the carried error's
    // own text, "batch identifier dictionary is full", or the one-line form
    // of a carried finding.
    std::string message() const;
    // A carried finding as it is; every other case as a new finding of its
    // code (E5101, E7001, E1903) with the text above as its message.
    Diagnostic to_diagnostic() const;

private:
    Variant value_;
};

// A finished batch of atom rows.
struct StructureBatch final : Batch {
    std::vector<std::uint32_t> model;
    std::vector<SymbolId> chain;
    std::vector<SymbolId> component;
    // The smallest signed 32-bit value when the source has no number.
    std::vector<std::int32_t> sequence;
    // NO_SYMBOL when absent.
    std::vector<SymbolId> insertion;
    std::vector<SymbolId> atom_name;
    // 0 when absent, otherwise the label's SymbolId plus 1.
    std::vector<std::uint32_t> alt_loc;
    std::vector<std::uint8_t> element;
    // Three quiet NaNs when absent.
    std::vector<std::array<float, 3>> position;
    std::vector<std::uint8_t> position_absent;
    std::vector<float> occupancy;
    std::vector<std::uint8_t> occupancy_absent;
    std::vector<float> b_factor;
    std::vector<std::uint8_t> b_factor_absent;
    std::vector<std::int8_t> charge;
    // As the source gives it (the PDB source: 0 given, 1 malformed, 2 absent).
    std::vector<std::uint8_t> charge_state;
    // 0 when unreadable.
    std::vector<std::uint32_t> serial;
    std::vector<std::uint8_t> heterogen;

    std::vector<Diagnostic> diagnostics;
    // Symbol identifiers of the chain, component, insertion, atom-name and
    // alternate-location columns refer to this table or the canonical one.
    Interner interner;
    BatchSourceWords source;
    std::uint64_t rows = 0;
    // How the source's previous batch ended and how this one ends, in the
    // source's own words (the mmCIF source: 3 full, 0 at the end of the rows).
    std::uint8_t start_marker = 0;
    std::uint8_t end_marker = 0;

    // Bytes held by the batch's buffers: capacities, not lengths, saturating
    // at 2^64 - 1.
    std::uint64_t retained_bytes() const noexcept override;

    // The smallest capacity of the row columns.
    std::size_t row_capacity() const noexcept;
    // Reserves `capacity` rows in every column.
    void reserve_rows(std::size_t capacity);
    // Empties every column and the findings, keeping their capacity.
    void clear_rows() noexcept;
};

}  // namespace korvalin::core
