#pragma once
// A short look at a counter before a thread goes to sleep on it.

#include <atomic>
#include <cstddef>

namespace korvalin::core {

// Watches `count` for a few tens of microseconds at most, yielding the
// processor between looks, and answers whether it reached zero: a thread that
// waits for jobs ending about now then sees them end without being put to
// sleep and woken again (tens of microseconds on a busy or virtual machine).
// When it answers false the caller sleeps as it would have without it.
bool watch_until_zero(const std::atomic<std::size_t>& count) noexcept;

}  // namespace korvalin::core
