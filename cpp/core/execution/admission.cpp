/*
 * Shares out a fixed capacity as move-only guards that give their units back on destruction. The
 * mutex protects in_use_, which acquire raises and give_back lowers. Each guard shares ownership
 * of its gate, so the gate outlives them.
 */
#include "core/execution/admission.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace korvalin::core {

std::shared_ptr<Admission> Admission::create(std::size_t capacity) {
    // The gate and its reference counts in one block (every call makes one).
    struct Made final : Admission {
        // make_shared cannot call the private Admission constructor; this local type can.
        explicit Made(std::size_t units) : Admission(units) {}
    };
    return std::make_shared<Made>(capacity);
}

std::optional<AdmissionGuard> Admission::acquire(std::size_t units, const CancellationToken& token) {
    const std::size_t wanted = std::max<std::size_t>(units, 1);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (token.is_cancelled()) return std::nullopt;
        const std::size_t free = capacity_ > in_use_ ? capacity_ - in_use_ : 0;
        if (free >= 1) {
            // A partial grant is normal: with 2 units free, a request for 4 gets 2.
            const std::size_t granted = std::min(free, wanted);
            in_use_ += granted;
            return AdmissionGuard(shared_from_this(), granted);
        }
        // Waiting releases the lock; every wake-up, timed out or not, rechecks token and count.
        released_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

std::size_t Admission::in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_;
}

void Admission::give_back(std::size_t units) {
    {
        std::lock_guard lock(mutex_);
        in_use_ -= std::min(units, in_use_);
    }
    released_.notify_all();
}

AdmissionGuard::AdmissionGuard(AdmissionGuard&& other) noexcept
    : gate_(std::move(other.gate_)), units_(std::exchange(other.units_, 0)) {}

AdmissionGuard& AdmissionGuard::operator=(AdmissionGuard&& other) noexcept {
    if (this != &other) {
        if (gate_) gate_->give_back(units_);
        gate_ = std::move(other.gate_);
        units_ = std::exchange(other.units_, 0);
    }
    return *this;
}

AdmissionGuard::~AdmissionGuard() {
    // A moved-from guard has a null gate, so units are returned only once.
    if (gate_) gate_->give_back(units_);
}

}  // namespace korvalin::core
