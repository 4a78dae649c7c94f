#pragma once
// The execution context: the limits and shared controls an operation runs
// under (workers, memory budget and accounting, cancellation, admission,
// scratch bytes, temporary storage, image limit).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/admission.hpp"
#include "core/execution/cancellation.hpp"
#include "core/execution/memory.hpp"
#include "core/execution/temporary_storage.hpp"

namespace korvalin::core {

class SharedPool;

struct ContextError {
    enum class Kind : std::uint8_t { ScratchExceedsBudget, ZeroTemporaryCapacity, ZeroWorkers };

    Kind kind = Kind::ZeroWorkers;
    std::uint64_t scratch = 0;  // ScratchExceedsBudget only
    std::uint64_t budget = 0;   // ScratchExceedsBudget only

    std::string message() const;
    // E6102 with the message above and no context items.
    Diagnostic to_diagnostic() const;

    friend bool operator==(const ContextError&, const ContextError&) = default;
};

inline constexpr std::uint64_t kDefaultScratchBytes = 8'000'000;
inline constexpr std::uint64_t kDefaultImageLimit = 10'000'000;

class ExecutionContext;

class ExecutionContextBuilder {
public:
    // Defaults: all pool workers, the automatic budget (computed now), a new
    // token, 8,000,000 scratch bytes, no temporary storage, no image limit.
    ExecutionContextBuilder();
    // The same defaults with `token` in place of a new one.
    explicit ExecutionContextBuilder(CancellationToken token);

    ExecutionContextBuilder& workers(std::size_t count);
    ExecutionContextBuilder& memory_budget(MemoryBudget budget);
    ExecutionContextBuilder& scratch_bytes(std::uint64_t bytes);
    ExecutionContextBuilder& temporary_storage(std::filesystem::path directory, std::uint64_t capacity);
    ExecutionContextBuilder& image_limit(std::uint64_t limit);
    ExecutionContextBuilder& cancellation(CancellationToken token);
    // The pool to run on; the process-wide pool by default.
    ExecutionContextBuilder& pool(std::shared_ptr<SharedPool> pool);

    // Validates (zero workers, then scratch above the budget, then a zero
    // temporary capacity), then finishes.
    std::expected<ExecutionContext, ContextError> build() const;
    // The validation of `build()` alone: the error it would give, or none.
    std::expected<void, ContextError> check() const;
    // Assembles the context without validation (a worker count of 0 counts as 1).
    ExecutionContext finish() const;

private:
    friend class ExecutionContext;
    std::optional<std::size_t> workers_;
    std::optional<std::uint64_t> image_limit_;
    std::optional<std::filesystem::path> temp_directory_;
    std::uint64_t temp_bytes_ = 0;
    CancellationToken cancellation_;
    MemoryBudget memory_budget_;
    std::uint64_t scratch_bytes_ = kDefaultScratchBytes;
    std::shared_ptr<SharedPool> pool_;
    bool automatic_budget_ = true;
};

class ExecutionContext {
public:
    // The default context: the builder's defaults, finished without validation.
    ExecutionContext();

    static ExecutionContextBuilder builder() { return ExecutionContextBuilder(); }

    std::size_t workers() const noexcept { return workers_; }
    MemoryBudget memory_budget() const noexcept { return budget_; }
    // Whether the budget is the automatic one (no budget was given).
    bool memory_budget_is_automatic() const noexcept { return automatic_budget_; }
    const std::shared_ptr<MemoryState>& memory() const noexcept { return memory_; }
    const CancellationToken& cancellation() const noexcept { return cancellation_; }
    bool is_cancelled() const noexcept { return cancellation_.is_cancelled(); }
    const std::shared_ptr<Admission>& admission() const noexcept { return admission_; }
    const std::shared_ptr<SharedPool>& pool() const noexcept { return pool_; }
    std::uint64_t scratch_bytes() const noexcept { return scratch_bytes_; }
    std::uint64_t image_limit() const noexcept { return image_limit_; }
    // Null when the context has no temporary storage.
    const std::shared_ptr<TemporaryStorage>& temporary_storage() const noexcept { return temporary_storage_; }
    const std::optional<std::filesystem::path>& temp_directory() const noexcept { return temp_directory_; }
    std::uint64_t temp_bytes() const noexcept { return temp_bytes_; }

    // Reserves bytes against the context's budget.
    std::expected<MemoryReservation, MemoryBudgetError> try_reserve(std::uint64_t bytes) const;

private:
    friend class ExecutionContextBuilder;
    explicit ExecutionContext(const ExecutionContextBuilder& builder, int);

    std::optional<std::filesystem::path> temp_directory_;
    std::uint64_t temp_bytes_ = 0;
    MemoryBudget budget_;
    std::shared_ptr<MemoryState> memory_;
    CancellationToken cancellation_;
    std::shared_ptr<SharedPool> pool_;
    std::shared_ptr<Admission> admission_;
    std::uint64_t scratch_bytes_ = kDefaultScratchBytes;
    std::shared_ptr<TemporaryStorage> temporary_storage_;
    std::size_t workers_ = 1;
    std::uint64_t image_limit_ = kDefaultImageLimit;
    bool automatic_budget_ = true;
};

}  // namespace korvalin::core
