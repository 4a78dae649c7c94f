#pragma once
// The process-wide worker pool. One pool of named worker threads (one per
// processor the process may run on) serves every parallel loop of the
// system; it is built on first use and lives until the process ends.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvalin::core {

// A block function terminated abnormally (an uncaught exception).
struct WorkerPanicked {
    friend bool operator==(WorkerPanicked, WorkerPanicked) = default;
};

inline constexpr std::string_view kWorkerPanickedMessage = "a worker thread panicked";

// Jobs started together on the pool. The owner waits for all of them; the
// destructor waits too, so jobs never outlive what they reference.
class JobGroup {
public:
    JobGroup() = default;
    JobGroup(const JobGroup&) = delete;
    JobGroup& operator=(const JobGroup&) = delete;
    ~JobGroup();

    // Waits until every job has ended; an exception that escaped a job is
    // raised again here (the first one).
    void wait();

private:
    friend class SharedPool;
    void started(std::size_t count);
    void ended(std::exception_ptr failure) noexcept;

    std::mutex mutex_;
    std::condition_variable all_done_;
    std::size_t pending_ = 0;
    std::exception_ptr failure_;
};

class SharedPool {
public:
    // The process-wide pool, built on first use.
    static const std::shared_ptr<SharedPool>& global();
    // A pool without workers: every window runs on the calling thread.
    static std::shared_ptr<SharedPool> without_workers();
    // A pool of its own with `threads` workers (at least 1), whatever the
    // processors, for work that needs a set worker count; without workers
    // when they cannot be started.
    static std::shared_ptr<SharedPool> with_workers(std::size_t threads);

    SharedPool(const SharedPool&) = delete;
    SharedPool& operator=(const SharedPool&) = delete;
    ~SharedPool();

    // Worker count, at least 1 (1 without workers).
    std::size_t threads() const noexcept { return threads_; }
    bool has_workers() const noexcept;

    // Whether the calling thread is a worker of the pool.
    static bool on_worker_thread() noexcept;
    // While alive, the calling thread counts as a worker (on_worker_thread),
    // without a worker's index or name: a thread that takes part in the
    // workers' jobs runs the loops they start serially, as a worker does.
    class WorkerScope {
    public:
        WorkerScope() noexcept;
        ~WorkerScope();
        WorkerScope(const WorkerScope&) = delete;
        WorkerScope& operator=(const WorkerScope&) = delete;

    private:
        bool was_;
    };
    // The worker's index and full name ("korvalin-worker-<i>"); none / empty
    // on other threads.
    static std::optional<std::size_t> current_worker_index() noexcept;
    static std::string_view current_worker_name() noexcept;

    // Starts `count` copies of `job` on the workers (never on the calling
    // thread); `group` waits for them. Requires has_workers().
    void spawn(JobGroup& group, std::size_t count, std::function<void()> job);

    // Computes f(i) for i in [0, k) and returns the results in index order.
    // Runs on the calling thread when k < 2, without workers, or on a worker;
    // otherwise up to `parallelism` jobs share the indices. A job that throws
    // makes the window report WorkerPanicked.
    template <class F>
    auto map_window(std::size_t k, std::size_t parallelism, F&& f)
        -> std::expected<std::vector<std::invoke_result_t<F&, std::size_t>>, WorkerPanicked>;

private:
    struct Impl;
    explicit SharedPool(std::size_t threads, std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::size_t threads_;
};

template <class F>
auto SharedPool::map_window(std::size_t k, std::size_t parallelism, F&& f)
    -> std::expected<std::vector<std::invoke_result_t<F&, std::size_t>>, WorkerPanicked> {
    using R = std::invoke_result_t<F&, std::size_t>;
    std::vector<R> results;
    results.reserve(k);
    if (k < 2 || parallelism < 2 || !has_workers() || on_worker_thread()) {
        try {
            for (std::size_t i = 0; i < k; ++i) results.push_back(f(i));
        } catch (...) {
            return std::unexpected(WorkerPanicked{});
        }
        return results;
    }
    std::vector<std::optional<R>> slots(k);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> panicked{false};
    {
        JobGroup group;
        spawn(group, std::min(k, parallelism), [&] {
            for (std::size_t i = next.fetch_add(1); i < k; i = next.fetch_add(1)) {
                try {
                    slots[i].emplace(f(i));
                } catch (...) {
                    panicked.store(true);
                }
            }
        });
        group.wait();
    }
    if (panicked.load()) return std::unexpected(WorkerPanicked{});
    for (auto& slot : slots) {
        if (slot) results.push_back(std::move(*slot));
    }
    return results;
}

}  // namespace korvalin::core
