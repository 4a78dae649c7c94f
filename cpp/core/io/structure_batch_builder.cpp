/*
 * Fills a StructureBatch row by row and seals it. A builder starts from fresh columns or, through
 * reuse, from the emptied buffers of an earlier batch; push then appends to every row column, and
 * finish checks the row count, records it and gives the batch away. All row columns keep the same
 * length throughout, so one index addresses a whole row.
 */
#include "core/io/structure_batch_builder.hpp"

#include <bit>
#include <limits>

namespace korvalin::core {

namespace {

// The single-precision quiet NaN with only the top fraction bit set.
const float kAbsentCoordinate = std::bit_cast<float>(std::uint32_t{0x7fc00000});

}  // namespace

StructureBatchBuilder::StructureBatchBuilder(BatchSourceWords source, std::uint32_t capacity) {
    batch_.source = source;
    batch_.reserve_rows(capacity);
}

StructureBatchBuilder StructureBatchBuilder::reuse(StructureBatch batch, BatchSourceWords source) {
    batch.source = source;
    batch.rows = 0;
    // Rows and symbols are emptied together, because identifiers in the old rows would mean
    // nothing against a refilled table.
    batch.interner.clear();
    batch.clear_rows();
    return StructureBatchBuilder(std::move(batch));
}

// Every text is interned before the first column grows, so a full dictionary cannot leave columns
// of unequal length. Texts interned before the failing one do stay in the table.
std::expected<void, StructureBatchError> StructureBatchBuilder::push(const BatchAtomRow& row) {
    const StructureBatchError full{StructureBatchError::IdentifierDictionaryFull{}};
    Interner& symbols = batch_.interner;
    const auto chain = symbols.intern(row.chain);
    if (!chain) return std::unexpected(full);
    const auto component = symbols.intern(row.component);
    if (!component) return std::unexpected(full);
    const auto atom_name = symbols.intern(row.atom_name);
    if (!atom_name) return std::unexpected(full);
    SymbolId insertion = NO_SYMBOL;
    if (!row.insertion.empty()) {
        const auto id = symbols.intern(row.insertion);
        if (!id) return std::unexpected(full);
        insertion = *id;
    }
    std::uint32_t alt_loc = 0;
    if (!row.alt_loc.empty()) {
        const auto id = symbols.intern(row.alt_loc);
        if (!id || *id == NO_SYMBOL) return std::unexpected(full);
        // Zero is reserved for "no label", so symbol 0 is stored as 1 and readers subtract 1.
        alt_loc = *id + 1;
    }

    StructureBatch& b = batch_;
    b.model.push_back(row.model);
    b.chain.push_back(*chain);
    b.component.push_back(*component);
    b.sequence.push_back(row.sequence);
    b.insertion.push_back(insertion);
    b.atom_name.push_back(*atom_name);
    b.alt_loc.push_back(alt_loc);
    b.element.push_back(row.element);
    if (row.position_present) {
        b.position.push_back({row.x, row.y, row.z});
    } else {
        // An absent position still takes an entry, which keeps later rows aligned with the other
        // columns.
        b.position.push_back({kAbsentCoordinate, kAbsentCoordinate, kAbsentCoordinate});
    }
    b.position_absent.push_back(row.position_present ? 0 : 1);
    b.occupancy.push_back(row.occupancy);
    b.occupancy_absent.push_back(row.occupancy_absent);
    b.b_factor.push_back(row.b_factor);
    b.b_factor_absent.push_back(row.b_factor_absent);
    b.charge.push_back(row.charge);
    b.charge_state.push_back(row.charge_state);
    b.serial.push_back(row.serial);
    b.heterogen.push_back(row.heterogen ? 1 : 0);
    return {};
}

std::expected<StructureBatch, StructureBatchError> StructureBatchBuilder::finish() && {
    // The model column stands for all of them, as push appends to each exactly once.
    const std::uint64_t rows = batch_.model.size();
    if (rows > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(ProviderError::identity_overflow(batch_.source.identity, "batch rows"));
    }
    // Written as a subtraction so the test itself cannot wrap. With first_row at 2^64 - 1, a
    // single row is already refused, because the end of the range, first_row + rows, must fit too.
    if (rows > std::numeric_limits<std::uint64_t>::max() - batch_.source.first_row) {
        return std::unexpected(ProviderError::identity_overflow(batch_.source.identity, "logical row range"));
    }
    batch_.rows = rows;
    // Moves the batch out, which is why finish can only be called on an expiring builder.
    return std::move(batch_);
}

}  // namespace korvalin::core
