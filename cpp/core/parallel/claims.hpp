#pragma once
// Who works on each window of a read that helpers on the pool speed up: the
// reading thread reaches the windows in order, helpers take windows ahead of
// it, and the reading thread never waits for a helper.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvalin::core {

// A window is free until the reading thread or a helper takes it. A window
// a helper took is busy until the helper has done it (or given up on it).
// The reading thread never waits for a busy window: it does the window again
// itself (`Reach::kBusy`), and the helper's result goes unused.
class WindowClaims {
public:
    enum class Reach : std::uint8_t {
        kOwn,   // the window was free: the reading thread does it
        kDone,  // a helper did it: its result is ready
        kBusy,  // a helper is on it, or gave up on it
    };

    // Every window free.
    void reset(std::size_t windows);
    std::size_t windows() const noexcept { return windows_; }
    // A helper takes window k if it is free.
    bool claim(std::size_t k) noexcept;
    // The helper that took window k has done it (`done`) or gave up on it.
    void complete(std::size_t k, bool done = true) noexcept;
    // The reading thread reaches window k.
    Reach reach(std::size_t k) noexcept;
    // Takes every window still free, so no helper starts one.
    void close() noexcept;
    // No helper is on a window.
    bool quiet() const noexcept;
    // Waits until no helper is on a window.
    void wait_quiet() const noexcept;

private:
    std::unique_ptr<std::atomic<std::uint8_t>[]> state_;
    std::size_t capacity_ = 0;
    std::size_t windows_ = 0;
};

}  // namespace korvalin::core
