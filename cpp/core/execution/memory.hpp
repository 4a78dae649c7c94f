#pragma once
// The memory budget of an execution context, its shared accounting record and
// the reservations that hold shares of it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core {

struct MemoryBudgetError {
    enum class Kind : std::uint8_t { Zero, Invalid, Exceeded };

    Kind kind = Kind::Zero;
    std::uint64_t requested = 0;  // Exceeded only
    std::uint64_t available = 0;  // Exceeded only

    static MemoryBudgetError zero() { return {Kind::Zero, 0, 0}; }
    static MemoryBudgetError invalid() { return {Kind::Invalid, 0, 0}; }
    static MemoryBudgetError exceeded(std::uint64_t requested, std::uint64_t available) {
        return {Kind::Exceeded, requested, available};
    }

    // "execution memory budget must be non-zero", "memory budget must be a
    // positive size such as 4GiB or 512MB", or "execution requested N bytes
    // with M bytes available; raise the memory budget: ...".
    std::string message() const;
    // E7001 with ("budget", "zero" | "unparsable") or ("requested_bytes",
    // "available_bytes").
    Diagnostic to_diagnostic() const;

    friend bool operator==(const MemoryBudgetError&, const MemoryBudgetError&) = default;
};

// The remedy that ends the budget-exceeded message, in the words a Python
// user can act on: the context's keyword or the environment variable.
inline constexpr std::string_view kMemoryBudgetRemedy =
    "raise the memory budget: ExecutionContext(memory_budget=...), or set environment variable "
    "KORVALIN_MEMORY_BUDGET";

// A byte count, never zero.
class MemoryBudget {
public:
    static std::expected<MemoryBudget, MemoryBudgetError> create(std::uint64_t bytes);
    // Sizes such as "4GiB", "4 gib", "512MB", "1.5k": binary multiples for the
    // bare and "ib" units, decimal ones for "kb", "mb", "gb", "tb". No sign, no
    // exponent.
    static std::expected<MemoryBudget, MemoryBudgetError> parse(std::string_view text);
    // KORVALIN_MEMORY_BUDGET when it is set and valid (an invalid value is
    // warned about once per process on standard error), else the detected
    // budget: two fifths of the smaller of the container limit and physical
    // memory, within [100,000,000 B, 512 GiB]; 1 GiB when neither is known.
    static MemoryBudget automatic();

    std::uint64_t bytes() const noexcept { return bytes_; }

    friend bool operator==(MemoryBudget, MemoryBudget) = default;

private:
    explicit MemoryBudget(std::uint64_t bytes) noexcept : bytes_(bytes) {}
    std::uint64_t bytes_;
};

// Pieces of the automatic budget, exposed for tests.
namespace memory_detection {
// Contents of a cgroup limit file: a decimal count below 2^60 (optional "+").
std::optional<std::uint64_t> parse_container_limit(std::string_view content);
// 2 * (L / 5) clamped to [100,000,000, 512 GiB]; 1 GiB when nothing is known.
std::uint64_t budget_from(std::optional<std::uint64_t> container_limit, std::optional<std::uint64_t> physical);
// The once-per-process detection (cached).
std::uint64_t detected_budget();
// The memory the system could give now without swapping (MemAvailable of
// /proc/meminfo), read afresh each time; none when it is not told.
std::optional<std::uint64_t> available_memory();
// The "MemAvailable:" figure of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> parse_available_memory(std::string_view meminfo);
}  // namespace memory_detection

// The accounting record shared by a context and every reservation made
// under it. Lock-free.
class MemoryState {
public:
    explicit MemoryState(MemoryBudget budget) noexcept : budget_(budget.bytes()) {}
    MemoryState(const MemoryState&) = delete;
    MemoryState& operator=(const MemoryState&) = delete;

    std::uint64_t budget() const noexcept { return budget_; }
    std::uint64_t used() const noexcept { return used_.load(); }
    std::uint64_t peak_used() const noexcept { return peak_used_.load(); }
    // budget - used, 0 when nothing is left.
    std::uint64_t available() const noexcept;

    // Batch lease counters (maintained by the batch pool).
    std::atomic<std::uint64_t> live_leases{0};
    std::atomic<std::uint64_t> peak_leases{0};

    // Adds n to `used` unless that would pass the budget; never blocks.
    std::expected<void, MemoryBudgetError> try_charge(std::uint64_t n) noexcept;
    // Returns n bytes to `used`.
    void refund(std::uint64_t n) noexcept;

private:
    std::uint64_t budget_;
    std::atomic<std::uint64_t> used_{0};
    std::atomic<std::uint64_t> peak_used_{0};
};

// A held share of one budget, returned when dropped. Move-only; a
// moved-from or default reservation holds nothing.
class MemoryReservation {
public:
    MemoryReservation() = default;
    static std::expected<MemoryReservation, MemoryBudgetError> try_reserve(std::shared_ptr<MemoryState> state,
                                                                           std::uint64_t bytes);
    MemoryReservation(MemoryReservation&& other) noexcept;
    MemoryReservation& operator=(MemoryReservation&& other) noexcept;
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;
    ~MemoryReservation();

    std::uint64_t bytes() const noexcept { return bytes_; }
    // The accounting record this reservation is charged to; null when it holds nothing.
    const std::shared_ptr<MemoryState>& state() const noexcept { return state_; }
    // Grows by n; on failure nothing changes.
    std::expected<void, MemoryBudgetError> try_grow(std::uint64_t n);
    // Lowers the reservation by up to n bytes; returns the amount removed.
    std::uint64_t release(std::uint64_t n) noexcept;
    // Lowers the reservation to `target` bytes when it holds more.
    void shrink_to(std::uint64_t target) noexcept;

private:
    MemoryReservation(std::shared_ptr<MemoryState> state, std::uint64_t bytes) noexcept
        : state_(std::move(state)), bytes_(bytes) {}
    std::shared_ptr<MemoryState> state_;
    std::uint64_t bytes_ = 0;
};

}  // namespace korvalin::core
