#pragma once
// The admission gate of an execution context: bounds the units of parallel
// work (blocks in flight) of every loop running under the context.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "core/execution/cancellation.hpp"

namespace korvalin::core {

class AdmissionGuard;

class Admission : public std::enable_shared_from_this<Admission> {
public:
    static std::shared_ptr<Admission> create(std::size_t capacity);

    // Waits until at least one unit is free, then takes min(free, units)
    // (units of 0 count as 1). Returns nothing once the token is set; a waiter
    // notices the token within 50 ms even when nothing is released.
    std::optional<AdmissionGuard> acquire(std::size_t units, const CancellationToken& token);

    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t in_use() const;

private:
    friend class AdmissionGuard;
    explicit Admission(std::size_t capacity) : capacity_(capacity) {}
    void give_back(std::size_t units);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::size_t in_use_ = 0;
    std::size_t capacity_;
};

// Units held from a gate; returned (waking every waiter) when dropped.
class AdmissionGuard {
public:
    AdmissionGuard(AdmissionGuard&& other) noexcept;
    AdmissionGuard& operator=(AdmissionGuard&& other) noexcept;
    AdmissionGuard(const AdmissionGuard&) = delete;
    AdmissionGuard& operator=(const AdmissionGuard&) = delete;
    ~AdmissionGuard();

    std::size_t units() const noexcept { return units_; }

private:
    friend class Admission;
    AdmissionGuard(std::shared_ptr<Admission> gate, std::size_t units) noexcept
        : gate_(std::move(gate)), units_(units) {}
    std::shared_ptr<Admission> gate_;
    std::size_t units_ = 0;
};

}  // namespace korvalin::core
