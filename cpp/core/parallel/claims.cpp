/*
 * Shares out windows between a reading thread and helpers through one atomic state per window.
 * Both sides leave kFree by compare-and-exchange, so just one of them wins a window. To shut down,
 * call close before wait_quiet, or a helper could claim a window already checked.
 */
#include "core/parallel/claims.hpp"

namespace korvalin::core {
namespace {

enum : std::uint8_t { kFree = 0, kHelper = 1, kDone = 2, kGivenUp = 3, kReader = 4 };

}  // namespace

void WindowClaims::reset(std::size_t windows) {
    if (capacity_ < windows) {
        // Storage only grows; a smaller reset reuses it, and windows_ bounds the loops. The plain
        // stores below need a time when no other thread uses the claims.
        state_.reset(new std::atomic<std::uint8_t>[windows]);
        capacity_ = windows;
    }
    windows_ = windows;
    for (std::size_t k = 0; k < windows; ++k) state_[k].store(kFree, std::memory_order_relaxed);
}

bool WindowClaims::claim(std::size_t k) noexcept {
    std::uint8_t seen = kFree;
    return state_[k].compare_exchange_strong(seen, kHelper, std::memory_order_acq_rel, std::memory_order_relaxed);
}

void WindowClaims::complete(std::size_t k, bool done) noexcept {
    // The release store pairs with the acquire in reach, so a reader that sees kDone also sees the
    // helper's earlier writes.
    state_[k].store(done ? kDone : kGivenUp, std::memory_order_release);
    state_[k].notify_all();
}

WindowClaims::Reach WindowClaims::reach(std::size_t k) noexcept {
    std::uint8_t seen = kFree;
    if (state_[k].compare_exchange_strong(seen, kReader, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return Reach::kOwn;
    }
    return seen == kDone ? Reach::kDone : Reach::kBusy;
}

void WindowClaims::close() noexcept {
    for (std::size_t k = 0; k < windows_; ++k) {
        // A failed exchange overwrites seen, so it starts at kFree again for each window.
        std::uint8_t seen = kFree;
        state_[k].compare_exchange_strong(seen, kReader, std::memory_order_acq_rel, std::memory_order_relaxed);
    }
}

bool WindowClaims::quiet() const noexcept {
    for (std::size_t k = 0; k < windows_; ++k) {
        if (state_[k].load(std::memory_order_acquire) == kHelper) return false;
    }
    return true;
}

void WindowClaims::wait_quiet() const noexcept {
    for (std::size_t k = 0; k < windows_; ++k) {
        while (state_[k].load(std::memory_order_acquire) == kHelper) state_[k].wait(kHelper, std::memory_order_acquire);
    }
}

}  // namespace korvalin::core
