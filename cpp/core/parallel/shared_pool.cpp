#include "core/parallel/shared_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/util/assert.hpp"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

namespace korvalin::core {
namespace {

constexpr std::string_view kWorkerPrefix = "korvalin-worker-";
// Linux keeps 15 bytes of a thread name (16 with the terminator).
constexpr std::size_t kOsThreadNameBytes = 15;

thread_local bool t_in_pool = false;
thread_local std::optional<std::size_t> t_worker_index;
thread_local std::string t_worker_name;

// The processors this process may run on (its affinity mask, as `taskset` or
// a container's CPU set narrow it), else every online one.
std::size_t usable_processors() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    const int slots = static_cast<int>(std::max({online, configured, 1024L}));
    if (cpu_set_t* mask = CPU_ALLOC(slots)) {
        const std::size_t bytes = CPU_ALLOC_SIZE(slots);
        CPU_ZERO_S(bytes, mask);
        const int allowed = ::sched_getaffinity(0, bytes, mask) == 0 ? CPU_COUNT_S(bytes, mask) : 0;
        CPU_FREE(mask);
        if (allowed > 0) return static_cast<std::size_t>(allowed);
    }
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

// oneTBB caps its worker threads at the smallest limit of all live controls,
// so the pools share one, raised to what the largest pool needs (its workers
// and the thread that waits on them). Never lowered, never torn down.
void allow_parallelism(std::size_t threads) {
    static std::mutex mutex;
    static tbb::global_control* control = nullptr;
    static std::size_t allowed = 0;
    std::lock_guard lock(mutex);
    if (threads + 1 <= allowed) return;
    // The new limit takes over when the old one goes.
    auto* raised = new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads + 1);
    delete std::exchange(control, raised);
    allowed = threads + 1;
}

}  // namespace

JobGroup::~JobGroup() {
    std::unique_lock lock(mutex_);
    all_done_.wait(lock, [&] { return pending_ == 0; });
}

void JobGroup::wait() {
    std::unique_lock lock(mutex_);
    all_done_.wait(lock, [&] { return pending_ == 0; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void JobGroup::started(std::size_t count) {
    std::lock_guard lock(mutex_);
    pending_ += count;
}

void JobGroup::ended(std::exception_ptr failure) noexcept {
    // Notify while holding the lock: the waiter may destroy the group as soon
    // as it can take the lock after seeing zero.
    std::lock_guard lock(mutex_);
    if (failure && !failure_) failure_ = std::move(failure);
    if (--pending_ == 0) all_done_.notify_all();
}

struct SharedPool::Impl {
    // Names pool workers as they enter an arena of the pool and marks them as
    // pool threads so that loops started on them run serially.
    class Observer : public tbb::task_scheduler_observer {
    public:
        Observer(tbb::task_arena& arena, std::atomic<std::size_t>& next_index)
            : tbb::task_scheduler_observer(arena), next_index_(next_index) {
            observe(true);
        }
        ~Observer() override { observe(false); }

        void on_scheduler_entry(bool is_worker) override {
            if (!is_worker) return;
            t_in_pool = true;
            if (!t_worker_index) {
                const std::size_t index = next_index_.fetch_add(1);
                t_worker_index = index;
                t_worker_name = std::string(kWorkerPrefix) + std::to_string(index);
                const std::string os_name = t_worker_name.substr(0, kOsThreadNameBytes);
                ::pthread_setname_np(::pthread_self(), os_name.c_str());
            }
        }
        void on_scheduler_exit(bool is_worker) override {
            if (is_worker) t_in_pool = false;
        }

    private:
        std::atomic<std::size_t>& next_index_;
    };

    // An arena of the pool's workers that asks for at most `slots` of them.
    struct Arena {
        Arena(std::size_t slots, std::atomic<std::size_t>& next_index)
            : arena(static_cast<int>(slots), 0), observer((arena.initialize(), arena), next_index) {}
        tbb::task_arena arena;
        Observer observer;
    };

    explicit Impl(std::size_t threads) : whole(threads, next_index), narrow(threads) {}

    // The arena for `jobs` jobs started together. An arena that gets work asks
    // for all its workers and wakes them, and those that find no job spin
    // before they sleep: a few jobs go to an arena of as many slots.
    tbb::task_arena& arena_for(std::size_t jobs) {
        if (jobs >= narrow.size()) return whole.arena;
        std::lock_guard lock(narrow_mutex);
        std::unique_ptr<Arena>& slot = narrow[jobs];
        if (!slot) slot = std::make_unique<Arena>(jobs, next_index);
        return slot->arena;
    }

    std::atomic<std::size_t> next_index{0};
    Arena whole;
    std::mutex narrow_mutex;
    std::vector<std::unique_ptr<Arena>> narrow;  // by slot count, below the pool size
};

SharedPool::SharedPool(std::size_t threads, std::unique_ptr<Impl> impl) : impl_(std::move(impl)), threads_(threads) {}

SharedPool::~SharedPool() = default;

const std::shared_ptr<SharedPool>& SharedPool::global() {
    // Built once and never torn down: worker threads live as long as the process.
    static const auto* instance = [] { return new std::shared_ptr<SharedPool>(with_workers(usable_processors())); }();
    return *instance;
}

std::shared_ptr<SharedPool> SharedPool::without_workers() {
    return std::shared_ptr<SharedPool>(new SharedPool(1, nullptr));
}

std::shared_ptr<SharedPool> SharedPool::with_workers(std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    std::unique_ptr<Impl> impl;
    try {
        allow_parallelism(threads);
        impl = std::make_unique<Impl>(threads);
    } catch (...) {
        impl.reset();
    }
    const std::size_t count = impl ? threads : 1;
    return std::shared_ptr<SharedPool>(new SharedPool(count, std::move(impl)));
}

bool SharedPool::has_workers() const noexcept { return impl_ != nullptr; }

bool SharedPool::on_worker_thread() noexcept { return t_in_pool; }

SharedPool::WorkerScope::WorkerScope() noexcept : was_(std::exchange(t_in_pool, true)) {}

SharedPool::WorkerScope::~WorkerScope() { t_in_pool = was_; }

std::optional<std::size_t> SharedPool::current_worker_index() noexcept {
    return t_in_pool ? t_worker_index : std::nullopt;
}

std::string_view SharedPool::current_worker_name() noexcept {
    return t_in_pool ? std::string_view(t_worker_name) : std::string_view();
}

void SharedPool::spawn(JobGroup& group, std::size_t count, std::function<void()> job) {
    KORVALIN_ASSERT(impl_ != nullptr, "jobs spawned on a pool without workers");
    if (count == 0) return;
    auto shared = std::make_shared<const std::function<void()>>(std::move(job));
    tbb::task_arena& arena = impl_->arena_for(count);
    group.started(count);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            arena.enqueue([&group, shared] {
                try {
                    (*shared)();
                    group.ended(nullptr);
                } catch (...) {
                    group.ended(std::current_exception());
                }
            });
        } catch (...) {
            // The jobs not submitted will never end on their own.
            for (std::size_t k = i; k < count; ++k) group.ended(k == i ? std::current_exception() : nullptr);
            return;
        }
    }
}

}  // namespace korvalin::core
