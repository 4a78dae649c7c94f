/*
 * Follows a batch of atom rows from builder to pool: rows are pushed, finish() gives the batch or
 * an overflow error, and a pool leases the batch out with a memory reservation and takes it back
 * as a spare. The pool tests watch three figures that have to agree, the batch's retained_bytes(),
 * the reservation's bytes() and the context's memory()->used(). Order matters there: acquire, fill
 * and finish the builder, then lease or recycle with the reservation from the same acquire. The
 * other tests pin the byte count and the texts and codes of errors.
 */
#include "core/io/structure_batch.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/execution/context.hpp"
#include "core/io/structure_batch_builder.hpp"
#include "core/io/structure_batch_pool.hpp"

namespace korvalin::core {

namespace {

// Bytes per row of the 18 columns: ten 4-byte columns, the 12-byte position
// and seven 1-byte columns.
constexpr std::uint64_t kRowBytes = 10 * 4 + 12 + 7;

// The two absent flags are set opposite ways, so a flag written to the wrong column shows up. The
// floats have exact binary forms, which lets the tests compare them with ==.
BatchAtomRow row(std::string_view atom, std::string_view alt = "", bool present = true) {
    BatchAtomRow r;
    r.position_present = present;
    r.x = 1.5f;
    r.y = -2.0f;
    r.z = 3.25f;
    r.occupancy = 0.5f;
    r.occupancy_absent = false;
    r.b_factor = 12.0f;
    r.b_factor_absent = true;
    r.chain = "A";
    r.component = "GLYX";
    r.atom_name = atom;
    r.alt_loc = alt;
    r.model = 1;
    r.sequence = 42;
    r.serial = 7;
    r.charge = -1;
    r.charge_state = 0;
    r.heterogen = true;
    r.element = 6;
    return r;
}

// The result of create is dereferenced without a check, so `bytes` must be a value that create
// accepts.
ExecutionContext batch_context_with_budget(std::uint64_t bytes) {
    return ExecutionContext::builder().memory_budget(*MemoryBudget::create(bytes)).finish();
}

// finish() can be dereferenced unchecked because the third source word is 0, far from the 64-bit
// limit it tests for. `rows` may be smaller than `capacity`, which tells bytes counted by capacity
// from bytes counted by rows in use.
StructureBatch filled_batch(std::uint32_t capacity, std::uint32_t rows) {
    StructureBatchBuilder builder(BatchSourceWords{1, 0, 0}, capacity);
    for (std::uint32_t i = 0; i < rows; ++i) EXPECT_TRUE(builder.push(row("CA")));
    return *std::move(builder).finish();
}

}  // namespace

// The second row differs from the first in atom name, alternate location and position, so the
// present and absent forms of a column are seen side by side.
TEST(StructureBatch, PushFillsEveryColumn) {
    StructureBatchBuilder builder(BatchSourceWords{9, 3, 100}, 4);
    ASSERT_TRUE(builder.push(row("CA")));
    ASSERT_TRUE(builder.push(row("CB1X", "B", false)));
    auto finished = std::move(builder).finish();
    ASSERT_TRUE(finished.has_value());
    const StructureBatch& b = *finished;
    EXPECT_EQ(b.rows, 2u);
    EXPECT_EQ(b.source, (BatchSourceWords{9, 3, 100}));
    EXPECT_EQ(b.interner.resolve(b.chain[0]), "A");
    EXPECT_EQ(b.interner.resolve(b.component[1]), "GLYX");
    EXPECT_EQ(b.interner.resolve(b.atom_name[1]), "CB1X");
    // The row helper leaves the insertion code unset, and an unset one is stored as NO_SYMBOL.
    EXPECT_EQ(b.insertion[0], NO_SYMBOL);
    // alt_loc stores the symbol plus one, which frees 0 to mean no alternate location. That is why
    // 1 is taken off again before resolve.
    EXPECT_EQ(b.alt_loc[0], 0u);
    EXPECT_EQ(b.interner.resolve(b.alt_loc[1] - 1), "B");
    EXPECT_EQ(b.position[0], (std::array<float, 3>{1.5f, -2.0f, 3.25f}));
    EXPECT_EQ(b.position_absent, (std::vector<std::uint8_t>{0, 1}));
    // An absent position is stored as quiet NaNs, not as the 1.5, -2 and 3.25 that were pushed.
    // The bits are compared because a NaN is unequal even to itself.
    for (float v : b.position[1]) EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0x7fc00000u);
    EXPECT_EQ(b.occupancy_absent[0], 0);
    EXPECT_EQ(b.b_factor_absent[0], 1);
    EXPECT_EQ(b.sequence[0], 42);
    EXPECT_EQ(b.charge[0], -1);
    EXPECT_EQ(b.serial[1], 7u);
    EXPECT_EQ(b.heterogen[1], 1);
    EXPECT_EQ(b.element[0], 6);
}

// The third source word plus the row count must fit in 64 bits. With the word at 2^64 - 1, zero
// rows still finish, while a single row would reach 2^64 and is refused.
TEST(StructureBatch, FinishChecksTheLogicalRowRange) {
    const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    EXPECT_TRUE(StructureBatchBuilder(BatchSourceWords{7, 0, last}, 0).finish().has_value());

    StructureBatchBuilder builder(BatchSourceWords{7, 0, last}, 1);
    ASSERT_TRUE(builder.push(row("CA")));
    auto failed = std::move(builder).finish();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "dataset 7 logical row range overflows 64-bit provider identity");
    EXPECT_EQ(failed.error().to_diagnostic().code, Code::error(1903));
}

// Columns are charged by what they reserved, not by the rows in use: a capacity of 10 costs 10 *
// 59 = 590 bytes with no row pushed and with three. The interner's storage and the memory held by
// findings come on top.
TEST(StructureBatch, RetainedBytesCountCapacities) {
    StructureBatchBuilder builder(BatchSourceWords{}, 10);
    const StructureBatch& empty = builder.batch();
    EXPECT_EQ(empty.retained_bytes(), 10 * kRowBytes + empty.interner.storage_bytes());

    StructureBatch batch = filled_batch(10, 3);
    const std::uint64_t rows_only =
        10 * kRowBytes + batch.interner.storage_bytes() + batch.diagnostics.capacity() * sizeof(Diagnostic);
    EXPECT_EQ(batch.retained_bytes(), rows_only);

    batch.diagnostics.reserve(1);
    batch.diagnostics.push_back(Diagnostic(Code::error(3009)).with_message("0123456789"));
    // Read from capacity() because a vector may allocate more room than was asked for.
    const std::uint64_t record = batch.diagnostics.capacity() * sizeof(Diagnostic);
    // The last 10 is the ten characters of the message.
    EXPECT_EQ(batch.retained_bytes(), rows_only + record + 10);

    // Two context items live inside the finding; a third moves them all to a heap block.
    batch.diagnostics.back().with_context("atoms", "12345");
    // Just the value `12345` adds bytes here; the key `atoms` is not charged.
    EXPECT_EQ(batch.retained_bytes(), rows_only + record + 10 + 5);
    batch.diagnostics.back().with_context("a", "1").with_context("b", "22");
    const auto& context = batch.diagnostics.back().context;
    EXPECT_GE(context.heap_capacity(), 3u);
    // Once the items are on the heap, the block is charged at its full capacity, used or not. The
    // last 8 is the text of the three values: 5 for `12345`, 1 for `1` and 2 for `22`.
    EXPECT_EQ(batch.retained_bytes(), rows_only + record + 10 + context.heap_capacity() * sizeof(ContextItem) + 8);

    batch.clear_rows();  // a recycled batch still holds its buffers
    // A lower bound is enough, as the test leaves open how much the interner and the findings
    // still hold.
    EXPECT_GE(batch.retained_bytes(), 10 * kRowBytes);
}

// Each entry is converted to a StructureBatchError, the plain memory and provider errors included,
// so the table also shows that wrapping keeps the inner text and code.
TEST(StructureBatchError, TextsAndCodes) {
    struct Case {
        StructureBatchError error;
        std::string text;
        Code code;
    };
    const Case cases[] = {
        {StructureBatchError::DemandExceeded{65664, 65663}, "record requires 65664 bytes but demand permits 65663",
         Code::error(5101)},
        {StructureBatchError::DemandExceeded{100, 64}, "record requires 100 bytes but demand permits 64",
         Code::error(5101)},
        {StructureBatchError::BudgetExceeded{16384, 100}, "record requires 16384 bytes but budget permits 100",
         Code::error(7001)},
        {StructureBatchError::IdentifierDictionaryFull{}, "batch identifier dictionary is full", Code::error(1903)},
        {MemoryBudgetError::zero(), "execution memory budget must be non-zero", Code::error(7001)},
        {ProviderError::identity_overflow(3, "batch rows"), "dataset 3 batch rows overflows 64-bit provider identity",
         Code::error(1903)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        const Diagnostic d = c.error.to_diagnostic();
        EXPECT_EQ(d.code, c.code) << c.text;
        EXPECT_EQ(d.message(), c.text);
        EXPECT_EQ(d.explicit_message, c.text);
        EXPECT_TRUE(d.context.empty());
    }
    // The table does not compare severity, so it is checked here for one refusal.
    EXPECT_EQ(StructureBatchError(StructureBatchError::DemandExceeded{1, 0}).to_diagnostic().severity,
              Severity::Invalidating);
}

// A wrapped finding comes back equal to the one put in, here one with a context item and a byte
// span. Its message() is the finding's to_string(), unlike the table above, where message() is the
// diagnostic's plain message.
TEST(StructureBatchError, CarriedFindingIsKeptWhole) {
    Diagnostic finding = Diagnostic(Code::error(3001)).with_message("bad row").with_context("row", "4");
    finding.at(ByteSpan{Position{10, 2, 3}, 14});
    const StructureBatchError error(StructureBatchError::Finding{finding});
    EXPECT_EQ(error.to_diagnostic(), finding);
    EXPECT_EQ(error.message(), finding.to_string());
}

// A fresh reservation is the amount asked for, 5000 bytes, whatever the buffers really take. Only
// lease() brings it in line with the batch.
TEST(StructureBatchPool, FreshAcquireReservesExactlyTheBytes) {
    const ExecutionContext context = batch_context_with_budget(1 << 20);
    StructureBatchPool pool;
    auto acquired = pool.acquire(BatchRequest{{1, 0, 0}, 16}, 5000, 1 << 20, context);
    ASSERT_TRUE(acquired.has_value() && acquired->has_value());
    EXPECT_EQ((*acquired)->reservation.bytes(), 5000u);
    EXPECT_EQ(context.memory()->used(), 5000u);
    // The columns may reserve more than the 16 rows requested, hence the lower bound.
    EXPECT_GE((*acquired)->builder.batch().row_capacity(), 16u);
}

// Lack of room is not an error: the outer result has a value and the inner one is empty, so a
// caller must test both layers. The request is one byte over the budget, and nothing stays
// reserved afterwards.
TEST(StructureBatchPool, AcquireBeyondTheBudgetGivesNothing) {
    const ExecutionContext context = batch_context_with_budget(1000);
    StructureBatchPool pool;
    auto acquired = pool.acquire(BatchRequest{{1, 0, 0}, 4}, 1001, 1 << 20, context);
    ASSERT_TRUE(acquired.has_value());
    EXPECT_FALSE(acquired->has_value());
    EXPECT_EQ(context.memory()->used(), 0u);
}

// Follows one set of buffers through acquire, lease, return, reuse and recycle, with the address
// of the model column as its identity.
TEST(StructureBatchPool, DroppedLeaseIsReusedInTheSameContextOnly) {
    const ExecutionContext context = batch_context_with_budget(1 << 20);
    const ExecutionContext other = batch_context_with_budget(1 << 20);
    StructureBatchPool pool;

    auto acquired = *pool.acquire(BatchRequest{{1, 0, 0}, 8}, 4000, 1 << 20, context);
    ASSERT_TRUE(acquired.has_value());
    // Only the builder is moved out. The reservation stays in `acquired` until lease() takes it,
    // so the bytes remain charged while rows are pushed.
    StructureBatchBuilder builder = std::move(acquired->builder);
    ASSERT_TRUE(builder.push(row("CA", "A")));
    // Moving a vector hands over its buffer, so this address still identifies the column after the
    // batch has passed through finish(), the lease and the pool.
    const std::uint32_t* buffer = builder.batch().model.data();
    auto lease = pool.lease(*std::move(builder).finish(), std::move(acquired->reservation));
    ASSERT_TRUE(lease.has_value());
    // Leasing cuts the reservation from 4000 bytes to what the batch retains, but the lease
    // remembers the figure that was requested.
    EXPECT_EQ(lease->requested_bytes(), 4000u);
    EXPECT_EQ(lease->reservation().bytes(), lease->retained_bytes());
    EXPECT_EQ(context.memory()->used(), lease->retained_bytes());
    EXPECT_EQ(context.memory()->live_leases.load(), 1u);
    {
        // Moving the lease into a local ends it at the closing brace, and that is what returns the
        // batch to the pool.
        auto dropped = std::move(*lease);
    }
    EXPECT_EQ(context.memory()->live_leases.load(), 0u);
    EXPECT_TRUE(pool.holds_spare());

    // Same context and same capacity, so the spare is handed out again: same buffers, but no rows,
    // no local strings in the interner and the new source words.
    auto again = *pool.acquire(BatchRequest{{1, 1, 1}, 8}, 4000, 1 << 20, context);
    ASSERT_TRUE(again.has_value());
    const StructureBatch& reused = again->builder.batch();
    EXPECT_EQ(reused.model.data(), buffer);
    EXPECT_EQ(reused.model.size(), 0u);
    EXPECT_EQ(reused.interner.local_count(), 0u);
    EXPECT_EQ(reused.source, (BatchSourceWords{1, 1, 1}));
    EXPECT_EQ(again->reservation.bytes(), 4000u);  // grown back to the bytes asked
    EXPECT_FALSE(pool.holds_spare());
    ASSERT_TRUE(again->builder.push(row("OXTQ", "C")));
    EXPECT_EQ(again->builder.batch().interner.resolve(again->builder.batch().atom_name[0]), "OXTQ");
    EXPECT_EQ(again->builder.batch().interner.local_count(), 2u);  // GLYX and OXTQ; "A" and "C" are canonical

    // Returned as the spare again, then asked for by another context: dropped.
    pool.recycle(std::move(again->builder).finish().value(), std::move(again->reservation));
    EXPECT_TRUE(pool.holds_spare());
    // The spare's reservation is charged to `context` and cannot serve `other`. The pool lets the
    // spare go, which brings `context` back to 0 bytes used.
    auto elsewhere = *pool.acquire(BatchRequest{{2, 0, 0}, 8}, 4000, 1 << 20, other);
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_NE(elsewhere->builder.batch().model.data(), buffer);
    EXPECT_FALSE(pool.holds_spare());
    EXPECT_EQ(context.memory()->used(), 0u);
}

// Whoever keeps the shared_ptr may read the batch after the lease has ended, so its buffers must
// not be refilled. The next acquire gets other buffers while the held batch stays in the pool as
// the spare.
TEST(StructureBatchPool, HeldBatchIsNotReused) {
    const ExecutionContext context = batch_context_with_budget(1 << 20);
    StructureBatchPool pool;
    auto acquired = *pool.acquire(BatchRequest{{1, 0, 0}, 4}, 4000, 1 << 20, context);
    auto lease = pool.lease(*std::move(acquired->builder).finish(), std::move(acquired->reservation));
    ASSERT_TRUE(lease.has_value());
    std::shared_ptr<const StructureBatch> kept = lease->batch();
    {
        auto dropped = std::move(*lease);
    }
    auto next = *pool.acquire(BatchRequest{{1, 1, 0}, 4}, 4000, 1 << 20, context);
    ASSERT_TRUE(next.has_value());
    EXPECT_NE(&next->builder.batch(), kept.get());
    EXPECT_NE(next->builder.batch().model.data(), kept->model.data());
    EXPECT_TRUE(pool.holds_spare());
}

// Four rows take at least 4 * 59 = 236 bytes, far beyond the 10 reserved, so lease() refuses. The
// refusal gives the reservation back and leaves no spare behind.
TEST(StructureBatchPool, LeaseRefusesABatchThatOutgrewItsReservation) {
    const ExecutionContext context = batch_context_with_budget(1 << 20);
    StructureBatchPool pool;
    auto acquired = *pool.acquire(BatchRequest{{1, 0, 0}, 4}, 10, 1 << 20, context);
    StructureBatch batch = *std::move(acquired->builder).finish();
    // Measured before the batch is moved into lease(), since the error has to quote this figure.
    const std::uint64_t retained = batch.retained_bytes();
    auto refused = pool.lease(std::move(batch), std::move(acquired->reservation));
    ASSERT_FALSE(refused.has_value());
    const auto* memory = refused.error().get_if<StructureBatchError::Memory>();
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->error, MemoryBudgetError::exceeded(retained, 10));
    EXPECT_EQ(context.memory()->used(), 0u);
    EXPECT_FALSE(pool.holds_spare());
}

// The pool keeps one returned batch, so of the two that come back one is let go together with its
// reservation. Both have a capacity of 4 and no rows, so used() comes to the same figure whichever
// is kept.
TEST(StructureBatchPool, TwoLeasesLeaveOneSpare) {
    const ExecutionContext context = batch_context_with_budget(1 << 20);
    StructureBatchPool pool;
    auto first = *pool.acquire(BatchRequest{{1, 0, 0}, 4}, 4000, 1 << 20, context);
    // Acquired while the first batch is still out, which forces a second set of buffers.
    auto second = *pool.acquire(BatchRequest{{1, 1, 4}, 4}, 4000, 1 << 20, context);
    auto lease_a = pool.lease(*std::move(first->builder).finish(), std::move(first->reservation));
    auto lease_b = pool.lease(*std::move(second->builder).finish(), std::move(second->reservation));
    ASSERT_TRUE(lease_a && lease_b);
    EXPECT_EQ(context.memory()->peak_leases.load(), 2u);
    // Read now, because the lease is moved away below.
    const std::uint64_t spare_bytes = lease_a->reservation().bytes();
    {
        auto a = std::move(*lease_a);
    }
    {
        auto b = std::move(*lease_b);
    }
    EXPECT_EQ(context.memory()->live_leases.load(), 0u);
    EXPECT_TRUE(pool.holds_spare());
    EXPECT_EQ(context.memory()->used(), spare_bytes);
}

}  // namespace korvalin::core
