#include "core/parallel/watch.hpp"

#include <sched.h>

#include <chrono>

namespace korvalin::core {

namespace {

constexpr auto kWatchLimit = std::chrono::microseconds(50);

}  // namespace

bool watch_until_zero(const std::atomic<std::size_t>& count) noexcept {
    const auto until = std::chrono::steady_clock::now() + kWatchLimit;
    do {
        for (int i = 0; i < 16; ++i) {
            if (count.load() == 0) return true;
        }
        // The job may be waiting for this processor (more threads than
        // processors): let it run.
        ::sched_yield();
    } while (std::chrono::steady_clock::now() < until);
    return count.load() == 0;
}

}  // namespace korvalin::core
