#pragma once
// Short parallel steps that the calling thread takes part in: `tasks`
// threads share the indices of a step, the calling thread and tasks - 1 jobs
// on the shared pool. The calling thread starts at once, so a step never
// waits for a worker that wakes late (a sleeping or descheduled worker only
// finds the indices taken), and a step of `tasks` threads keeps at most
// `tasks` threads busy.

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "core/parallel/shared_pool.hpp"

namespace korvalin::spatial {

// Calls f(i) once for every i in [0, count), on the calling thread alone
// when `pool` is null or without workers, when the calling thread is a pool
// worker, or when count or tasks is below 2; otherwise on the calling thread
// and up to tasks - 1 pool jobs, which take the next index as they come.
// False when an f threw (the remaining indices still run; the exception is
// dropped) or the jobs could not be started (the calling thread then runs
// every index itself).
template <class F>
bool share_with_caller(core::SharedPool* pool, std::size_t tasks, std::size_t count, F&& f) noexcept {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto loop = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      try {
        f(i);
      } catch (...) {
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  if (pool == nullptr || !pool->has_workers() || core::SharedPool::on_worker_thread() || count < 2 || tasks < 2) {
    loop();
    return !failed.load();
  }
  try {
    core::JobGroup group;
    const std::size_t jobs = std::min(tasks, count) - 1;
    try {
      pool->spawn(group, jobs, loop);
    } catch (...) {
      // Whatever was started still ends before the group is gone; the
      // calling thread takes the rest.
    }
    loop();
    group.wait();
  } catch (...) {
    failed.store(true);
  }
  return !failed.load();
}

}  // namespace korvalin::spatial
