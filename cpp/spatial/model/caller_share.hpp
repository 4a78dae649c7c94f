#pragma once
// Short parallel steps that the calling thread takes part in: `tasks`
// threads share the indices of a step, the calling thread and tasks - 1 jobs
// on the shared pool. The calling thread starts at once, so a step never
// waits for a worker that wakes late (a sleeping or descheduled worker only
// finds the indices taken), and a step of `tasks` threads keeps at most
// `tasks` threads busy. The step ends when every index has run: a job that
// starts after that touches only the step's shared counters, kept alive by
// the jobs themselves, so the calling thread does not wait for it either.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/parallel/shared_pool.hpp"
#include "core/parallel/watch.hpp"

namespace korvalin::spatial {

namespace share_detail {

// One stretch of consecutive indices of a step, [next, end) still to take,
// on a cache line of its own.
struct alignas(64) Stretch {
  std::atomic<std::size_t> next{0};
  std::size_t end = 0;
};

// What the calling thread and the jobs of one step share. `run` points at
// the calling thread's loop, valid while an index may still be taken; a
// job reads it only after it has registered in `busy` and taken an index.
// Without stretches every thread takes the next index of the whole step;
// with them each thread that comes takes a stretch of its own (the next not
// yet claimed), then the rest of the others' in turn.
struct Step {
  explicit Step(std::size_t n, std::size_t stretch_count = 0)
      : count(n), stretches(stretch_count), stretch(stretch_count ? new Stretch[stretch_count] : nullptr) {
    for (std::size_t s = 0; s < stretch_count; ++s) {
      stretch[s].next.store(n / stretch_count * s + std::min(s, n % stretch_count), std::memory_order_relaxed);
      stretch[s].end = n / stretch_count * (s + 1) + std::min(s + 1, n % stretch_count);
    }
  }
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> busy{0};
  std::atomic<bool> failed{false};
  const std::size_t count;
  const std::size_t stretches;
  std::unique_ptr<Stretch[]> stretch;
  std::atomic<std::size_t> claimed{0};
  void (*run)(void*, std::size_t) = nullptr;
  void* target = nullptr;
  core::JobGroup group;

  void call(std::size_t i) noexcept {
    try {
      run(target, i);
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
    }
  }
  // Runs indices until none is left.
  void take() noexcept {
    if (stretches == 0) {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) call(i);
      return;
    }
    const std::size_t own = claimed.fetch_add(1) % stretches;
    for (std::size_t k = 0; k < stretches; ++k) {
      Stretch& s = stretch[(own + k) % stretches];
      for (std::size_t i = s.next.fetch_add(1); i < s.end; i = s.next.fetch_add(1)) call(i);
    }
  }
  // A job: registered while it may hold an index, so that the calling
  // thread waits for every index taken (both sides use sequentially
  // consistent operations: a job that registers after the calling thread
  // saw no job busy can only find the indices exhausted).
  void join() noexcept {
    busy.fetch_add(1);
    take();
    busy.fetch_sub(1);
    busy.notify_all();
  }
  // The calling thread, after its own loop: waits for the jobs holding an
  // index, watching them a short while before it sleeps (they usually end
  // within microseconds of its own last index).
  void wait_busy() noexcept {
    if (core::watch_until_zero(busy)) return;
    for (std::size_t b = busy.load(); b != 0; b = busy.load()) busy.wait(b);
  }
};


template <class F>
bool share(core::SharedPool* pool, std::size_t tasks, std::size_t count, F&& f, bool stretches) noexcept {
  using Callable = std::remove_reference_t<F>;
  auto call = [](void* target, std::size_t i) { (*static_cast<Callable*>(target))(i); };
  auto alone = [&] {
    bool failed = false;
    for (std::size_t i = 0; i < count; ++i) {
      try {
        f(i);
      } catch (...) {
        failed = true;
      }
    }
    return !failed;
  };
  if (pool == nullptr || !pool->has_workers() || core::SharedPool::on_worker_thread() || count < 2 || tasks < 2) {
    return alone();
  }
  std::shared_ptr<Step> step;
  try {
    step = std::make_shared<Step>(count, stretches ? std::min(tasks, count) : 0);
  } catch (...) {
    alone();
    return false;  // the jobs could not be started
  }
  step->run = call;
  step->target = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
  try {
    const std::size_t jobs = std::min(tasks, count) - 1;
    pool->spawn(step->group, jobs, [step] { step->join(); });
  } catch (...) {
    // Whatever was started takes indices as usual; the calling thread
    // takes the rest.
  }
  step->take();
  step->wait_busy();
  return !step->failed.load();
}

}  // namespace share_detail

// Calls f(i) once for every i in [0, count), on the calling thread alone
// when `pool` is null or without workers, when the calling thread is a pool
// worker, or when count or tasks is below 2; otherwise on the calling thread
// and up to tasks - 1 pool jobs, which take the next index as they come.
// Returns once every f(i) has returned. False when an f threw (the remaining
// indices still run; the exception is dropped) or the jobs could not be
// started (the calling thread then runs every index itself).
template <class F>
bool share_with_caller(core::SharedPool* pool, std::size_t tasks, std::size_t count, F&& f) noexcept {
  return share_detail::share(pool, tasks, count, std::forward<F>(f), false);
}

// The same, except that the indices are split into one stretch of
// consecutive indices per task (about equal, in order): every thread that
// comes takes the first stretch no other has, index after index in
// ascending order, then what is left of the others'. Neighbouring indices
// then mostly run on one thread, one after the other, and the threads start
// far apart in the range. Alone, the calling thread takes 0, 1, ... as
// share_with_caller does.
template <class F>
bool share_stretches_with_caller(core::SharedPool* pool, std::size_t tasks, std::size_t count, F&& f) noexcept {
  return share_detail::share(pool, tasks, count, std::forward<F>(f), true);
}

}  // namespace korvalin::spatial
