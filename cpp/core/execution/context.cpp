/*
 * Collects execution settings in a builder, validates them and turns them into a context that
 * hands out shared controls. build() runs check() and then finish(), while finish() alone skips
 * the checks, as the default context does. The context constructor does the real work: it creates
 * the accounting record, the admission object and the optional temporary storage, and fits the
 * worker count to the pool. These objects are held by shared pointer, so copies of one context
 * draw on the same budget and admission.
 */
#include "core/execution/context.hpp"

#include <algorithm>
#include <limits>

#include "core/parallel/shared_pool.hpp"

namespace korvalin::core {

std::string ContextError::message() const {
    switch (kind) {
        case Kind::ScratchExceedsBudget:
            return "scratch policy retains " + std::to_string(scratch) + " bytes but memory budget is " +
                   std::to_string(budget);
        case Kind::ZeroTemporaryCapacity: return "enabled temporary storage must have non-zero capacity";
        case Kind::ZeroWorkers: return "execution worker budget must be non-zero";
    }
    return "execution worker budget must be non-zero";
}

Diagnostic ContextError::to_diagnostic() const { return Diagnostic(Code::error(6102)).with_message(message()); }

// automatic() runs here, so the environment variable is read when the builder is created, even if
// memory_budget() replaces the result later.
ExecutionContextBuilder::ExecutionContextBuilder() : memory_budget_(MemoryBudget::automatic()) {}
ExecutionContextBuilder::ExecutionContextBuilder(CancellationToken token)
    : cancellation_(std::move(token)), memory_budget_(MemoryBudget::automatic()) {}

ExecutionContextBuilder& ExecutionContextBuilder::workers(std::size_t count) {
    workers_ = count;
    return *this;
}
ExecutionContextBuilder& ExecutionContextBuilder::memory_budget(MemoryBudget budget) {
    memory_budget_ = budget;
    automatic_budget_ = false;
    return *this;
}
ExecutionContextBuilder& ExecutionContextBuilder::scratch_bytes(std::uint64_t bytes) {
    scratch_bytes_ = bytes;
    return *this;
}
ExecutionContextBuilder& ExecutionContextBuilder::temporary_storage(std::filesystem::path directory,
                                                                    std::uint64_t capacity) {
    temp_directory_ = std::move(directory);
    temp_bytes_ = capacity;
    return *this;
}
ExecutionContextBuilder& ExecutionContextBuilder::image_limit(std::uint64_t limit) {
    image_limit_ = limit;
    return *this;
}
ExecutionContextBuilder& ExecutionContextBuilder::cancellation(CancellationToken token) {
    cancellation_ = std::move(token);
    return *this;
}
ExecutionContextBuilder& ExecutionContextBuilder::pool(std::shared_ptr<SharedPool> pool) {
    pool_ = std::move(pool);
    return *this;
}

std::expected<ExecutionContext, ContextError> ExecutionContextBuilder::build() const {
    if (auto checked = check(); !checked) return std::unexpected(checked.error());
    return finish();
}

std::expected<void, ContextError> ExecutionContextBuilder::check() const {
    if (workers_ && *workers_ == 0) return std::unexpected(ContextError{ContextError::Kind::ZeroWorkers, 0, 0});
    // A scratch size equal to the budget passes: the default 8,000,000 is accepted with a budget
    // of 8,000,000 and refused with 7,999,999.
    if (scratch_bytes_ > memory_budget_.bytes()) {
        return std::unexpected(
            ContextError{ContextError::Kind::ScratchExceedsBudget, scratch_bytes_, memory_budget_.bytes()});
    }
    if (temp_directory_ && temp_bytes_ == 0) {
        return std::unexpected(ContextError{ContextError::Kind::ZeroTemporaryCapacity, 0, 0});
    }
    return {};
}

// Each call makes a new accounting record and admission object, but contexts finished from one
// builder share its cancellation flag, so cancelling one cancels the others.
ExecutionContext ExecutionContextBuilder::finish() const { return ExecutionContext(*this, 0); }

ExecutionContext::ExecutionContext() : ExecutionContext(ExecutionContextBuilder(), 0) {}

ExecutionContext::ExecutionContext(const ExecutionContextBuilder& b, int)
    : temp_directory_(b.temp_directory_),
      temp_bytes_(b.temp_bytes_),
      budget_(b.memory_budget_),
      memory_(std::make_shared<MemoryState>(b.memory_budget_)),
      cancellation_(b.cancellation_),
      pool_(b.pool_ ? b.pool_ : SharedPool::global()),
      scratch_bytes_(b.scratch_bytes_),
      image_limit_(b.image_limit_.value_or(kDefaultImageLimit)),
      automatic_budget_(b.automatic_budget_) {
    // Without a directory the pointer stays null, which SpillFile::create reports as Disabled.
    if (temp_directory_) temporary_storage_ = std::make_shared<TemporaryStorage>(*temp_directory_, temp_bytes_);
    const std::size_t pool_threads = pool_->threads();
    // With 8 pool threads, no request gives 8, a request for 16 gives 8, and a request for 0,
    // which finish() lets through, gives 1.
    workers_ = std::max<std::size_t>(1, std::min(b.workers_.value_or(pool_threads), pool_threads));
    // Twice the worker count, so 8 workers give 16; comparing with half the maximum first keeps
    // the doubling from wrapping.
    const std::size_t capacity =
        workers_ > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max() : 2 * workers_;
    admission_ = Admission::create(capacity);
}

std::expected<MemoryReservation, MemoryBudgetError> ExecutionContext::try_reserve(std::uint64_t bytes) const {
    return MemoryReservation::try_reserve(memory_, bytes);
}

}  // namespace korvalin::core
