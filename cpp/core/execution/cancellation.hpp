#pragma once
// The shared cancellation flag checked by every long loop.

#include <atomic>
#include <memory>

namespace korvalin::core {

// Copies share one flag. Once set it stays set for the life of the flag.
class CancellationToken {
public:
    CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const noexcept { flag_->store(true); }
    bool is_cancelled() const noexcept { return flag_->load(std::memory_order_relaxed); }
    bool shares_flag_with(const CancellationToken& other) const noexcept { return flag_ == other.flag_; }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace korvalin::core
