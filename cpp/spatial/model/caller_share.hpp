#pragma once
// Short parallel steps that the calling thread takes part in: `tasks`
// threads share the indices of a step, the calling thread and tasks - 1 jobs
// on the shared pool. The calling thread starts at once, so a step never
// waits for a worker that wakes late (a sleeping or descheduled worker only
// finds the indices taken), and a step of `tasks` threads keeps at most
// `tasks` threads busy. The step ends when every index has run: a job that
// starts after that touches only the step's shared counters, kept alive by
// the jobs themselves, so the calling thread does not wait for it either.
//
// A StepCrew keeps tasks - 1 pool jobs with one calling thread across many
// such steps: its members watch for the thread's next step between them,
// rather than each step waking sleeping workers that come after its short
// work is done.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/parallel/shared_pool.hpp"
#include "core/parallel/watch.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sched.h>

namespace korvalin::spatial {

// Where part k of [0, n) split into `parts` parts starts, the parts as
// equal as can be and in order (the first n % parts of them one longer):
// part k is [even_part_start(n, parts, k), even_part_start(n, parts, k + 1)).
inline std::size_t even_part_start(std::size_t n, std::size_t parts, std::size_t k) noexcept {
    return n / parts * k + std::min(k, n % parts);
}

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
            stretch[s].next.store(even_part_start(n, stretch_count, s), std::memory_order_relaxed);
            stretch[s].end = even_part_start(n, stretch_count, s + 1);
        }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> busy{0};
    std::atomic<bool> failed{false};
    // Jobs beyond this many (crew members and pool jobs alike) leave at once.
    std::atomic<std::ptrdiff_t> seats{0};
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
    // Runs indices until none is left, or until stop() (asked before each
    // index; the calling thread, which never stops, runs what is left); with
    // stretches, from stretch `seat` on, or from the first not yet claimed
    // when the thread has no seat.
    static constexpr std::size_t kNoSeat = static_cast<std::size_t>(-1);
    struct Never {
        constexpr bool operator()() const noexcept { return false; }
    };
    template <class Stop = Never>
    void take(std::size_t seat = kNoSeat, const Stop& stop = {}) noexcept {
        if (stretches == 0) {
            for (std::size_t i = 0; !stop() && (i = next.fetch_add(1)) < count;) call(i);
            return;
        }
        const std::size_t own = (seat == kNoSeat ? claimed.fetch_add(1) : seat) % stretches;
        for (std::size_t k = 0; k < stretches; ++k) {
            Stretch& s = stretch[(own + k) % stretches];
            for (std::size_t i = 0; !stop() && (i = s.next.fetch_add(1)) < s.end;) call(i);
        }
    }
    // A job: registered while it may hold an index, so that the calling
    // thread waits for every index taken (both sides use sequentially
    // consistent operations: a job that registers after the calling thread
    // saw no job busy can only find the indices exhausted).
    template <class Stop = Never>
    void join(std::size_t seat = kNoSeat, const Stop& stop = {}) noexcept {
        if (seats.fetch_sub(1) <= 0) return;
        busy.fetch_add(1);
        take(seat, stop);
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

// The members of a StepCrew and the steps their calling thread posts.
// Steps are posted one after another from that thread alone; a member takes
// part in the last one posted whenever the count of posted steps has moved
// since it last looked (a member that comes late joins the step then
// running, or finds its indices taken). Every member has a seat, 1, 2, ...
// in the order they came (the calling thread's is 0), and takes the
// stretch of its seat first in every step. Members leave when the crew
// closes or when no step has come for kIdle, and the crew's state lives as
// long as a member does.
//
// Waiting members never sleep, so the system does not place them again
// once they have started: two threads of the crew woken together onto one
// processor (as some schedulers pack them, virtual machines' above all)
// would stay there, one of them running only when the other waits, and a
// long step would then run on one thread fewer. A member that finds a
// lower seat on its processor moves off it instead.
struct Crew {
    static constexpr auto kIdle = std::chrono::microseconds(200);

    Crew(core::SharedPool* p, std::size_t n) : pool(p), members(n), processor(new std::atomic<int>[n + 1]) {
        for (std::size_t s = 0; s <= n; ++s) processor[s].store(-1, std::memory_order_relaxed);
    }
    core::SharedPool* const pool;
    const std::size_t members;  // the member jobs started
    std::atomic<bool> open{true};
    std::atomic<std::uint64_t> posted{0};
    std::atomic<std::size_t> left{0};
    std::atomic<std::size_t> seated{0};
    std::mutex mutex;
    std::shared_ptr<Step> last;  // under the mutex
    core::JobGroup group;
    // The processor each seat was last seen on (-1: not known), seat 0 as
    // the calling thread posts a step.
    const std::unique_ptr<std::atomic<int>[]> processor;

    void post(const std::shared_ptr<Step>& step) noexcept {
        processor[0].store(sched_getcpu(), std::memory_order_relaxed);
        {
            std::lock_guard lock(mutex);
            last = step;
        }
        posted.fetch_add(1);
    }

    // Notes the processor of `seat` (a member's); that processor when a
    // lower seat was last seen there, -1 otherwise.
    int crowded(std::size_t seat) noexcept {
        const int here = sched_getcpu();
        processor[seat].store(here, std::memory_order_relaxed);
        if (here < 0) return -1;
        for (std::size_t s = 0; s < seat; ++s) {
            if (processor[s].load(std::memory_order_relaxed) == here) return here;
        }
        return -1;
    }

    // The next processor after `here` in `allowed` that no seat was last seen
    // on; -1 when there is none.
    int free_processor(int here, const cpu_set_t& allowed) const noexcept {
        if (here < 0 || here >= CPU_SETSIZE) return -1;
        cpu_set_t free = allowed;
        for (std::size_t s = 0; s <= members; ++s) {
            const int seen = processor[s].load(std::memory_order_relaxed);
            if (seen >= 0 && seen < CPU_SETSIZE) CPU_CLR(seen, &free);
        }
        for (int k = 1; k < CPU_SETSIZE; ++k) {
            const int to = (here + k) % CPU_SETSIZE;
            if (CPU_ISSET(to, &free)) return to;
        }
        return -1;
    }

    // Moves the calling thread off processor `here` to free_processor: its
    // affinity is narrowed to that processor, which moves it at once, then
    // set back as it was, which leaves it there. False when there is no such
    // processor or the affinity could not be changed.
    bool move_off(int here) noexcept {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
        const int to = free_processor(here, allowed);
        if (to < 0) return false;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(to, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
        sched_setaffinity(0, sizeof allowed, &allowed);
        return true;
    }

    // A member's whole life. Between steps it looks at the count a few times,
    // pausing, then moves off a processor that a lower seat uses, or else
    // yields the processor (the calling thread may be waiting for it on a
    // machine with fewer processors than threads).
    void serve() noexcept {
        const std::size_t seat = 1 + seated.fetch_add(1);  // one of 1..members: each member job serves once
        watch(
            seat, [] { return true; }, Step::Never{},
            [&] {
                const int here = crowded(seat);
                if (here < 0 || !move_off(here)) std::this_thread::yield();
            });
        left.fetch_add(1);
    }

    // A thread outside the pool that waits for the end of a call run by the
    // crew's calling thread stands in for members that have not come yet or
    // have left: it takes part in the steps posted, in the last seat, as a
    // member would, while fewer members serve than the crew has. The steps'
    // seats still hold them to their `tasks` threads. It goes when they all
    // serve, when stop() says so (asked between indices too), when the crew
    // closes or when no step has come for kIdle.
    template <class Stop>
    void stand_in(const Stop& stop) noexcept {
        const core::SharedPool::WorkerScope as_member;  // loops its steps start run serially
        auto missing = [&] {
            const std::size_t came = seated.load();
            return came - std::min(came, left.load()) < members;
        };
        watch(members, [&] { return !stop() && missing(); }, stop, [] {});
    }

    // Joins every step posted while keep() holds, from `seat` on (stop()
    // asked between its indices), the step running when it starts included;
    // between steps it looks at the count a few times, pausing, then calls
    // idle(). It returns when the crew closes, when keep() fails or when no
    // step has come for kIdle.
    template <class Keep, class Stop, class Idle>
    void watch(std::size_t seat, const Keep& keep, const Stop& stop, const Idle& idle) noexcept {
        std::uint64_t seen = 0;
        auto since = std::chrono::steady_clock::now();
        while (open.load(std::memory_order_relaxed) && keep()) {
            if (const std::uint64_t now = posted.load(); now != seen) {
                seen = now;
                std::shared_ptr<Step> step;
                {
                    std::lock_guard lock(mutex);
                    step = last;
                }
                if (step) step->join(seat, stop);
                since = std::chrono::steady_clock::now();
                continue;
            }
            for (int i = 0; i < 32 && posted.load(std::memory_order_relaxed) == seen; ++i) {
#if defined(__SSE2__)
                _mm_pause();
#endif
            }
            if (posted.load(std::memory_order_relaxed) != seen) continue;
            if (std::chrono::steady_clock::now() - since > kIdle) break;
            idle();
        }
    }
};

// The crew of the calling thread, if one is open on it.
inline thread_local Crew* t_crew = nullptr;

// The crew that waits for the next StepCrew of any thread: one that
// warm_crew started, or the last one a StepCrew left (its members stay
// until kIdle after their last step). A crew put in its place is closed.
struct Spare {
    std::mutex mutex;
    std::shared_ptr<Crew> crew;

    // Whether `c` is a crew for `pool` with `members` members, all still there.
    static bool fits(const std::shared_ptr<Crew>& c, const core::SharedPool* pool, std::size_t members) noexcept {
        return c && c->pool == pool && c->members == members && c->left.load() == 0;
    }
    // The waiting crew when it fits; nothing otherwise (a crew that does not
    // fit is closed).
    std::shared_ptr<Crew> take(core::SharedPool* pool, std::size_t members) noexcept {
        std::lock_guard lock(mutex);
        std::shared_ptr<Crew> out = std::move(crew);
        if (fits(out, pool, members)) return out;
        if (out) out->open.store(false);
        return nullptr;
    }
    void put(std::shared_ptr<Crew> kept) noexcept {
        std::lock_guard lock(mutex);
        if (crew) crew->open.store(false);
        crew = std::move(kept);
    }
    // The waiting crew, left waiting, when it fits; nothing otherwise.
    std::shared_ptr<Crew> fitting(const core::SharedPool* pool, std::size_t members) noexcept {
        std::lock_guard lock(mutex);
        return fits(crew, pool, members) ? crew : nullptr;
    }
};

inline Spare& spare() noexcept {
    static Spare waiting;
    return waiting;
}

// A new crew of `members` jobs on `pool`; nothing when it cannot be made.
// With `waiting`, the crew waits in spare() from before its jobs are started.
inline std::shared_ptr<Crew> start_crew(core::SharedPool* pool, std::size_t members, bool waiting = false) noexcept {
    std::shared_ptr<Crew> crew;
    try {
        crew = std::make_shared<Crew>(pool, members);
        if (waiting) spare().put(crew);
        pool->spawn(crew->group, members, [crew] { crew->serve(); });
    } catch (...) {
        // Jobs already started serve as usual; steps spawn the rest.
    }
    return crew;
}

inline bool crew_applies(core::SharedPool* pool, std::size_t tasks) noexcept {
    return pool != nullptr && pool->has_workers() && !core::SharedPool::on_worker_thread() && tasks >= 2;
}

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
    Crew* const crew = t_crew != nullptr && t_crew->pool == pool ? t_crew : nullptr;
    std::shared_ptr<Step> step;
    try {
        // Under a crew every step goes by stretches, so that each thread first
        // takes the part of its own seat: the same part of every step, which
        // finds what that thread wrote in the step before.
        step = std::make_shared<Step>(count, stretches || crew ? std::min(tasks, count) : 0);
    } catch (...) {
        alone();
        return false;  // the jobs could not be started
    }
    step->run = call;
    step->target = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
    const std::size_t jobs = std::min(tasks, count) - 1;
    step->seats.store(static_cast<std::ptrdiff_t>(jobs));
    std::size_t spawned = jobs;
    if (crew != nullptr) {
        // Members that have not come yet will (they hold the pool's slots for
        // jobs this many; more jobs would only wait behind them); pool jobs
        // take the places of those that have left.
        crew->post(step);
        spawned -= std::min(jobs, crew->members - std::min(crew->members, crew->left.load()));
    }
    try {
        if (spawned > 0) pool->spawn(step->group, spawned, [step] { step->join(); });
    } catch (...) {
        // Whatever was started takes indices as usual; the calling thread
        // takes the rest.
    }
    step->take(crew != nullptr ? 0 : Step::kNoSeat);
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

// While alive, tasks - 1 pool jobs stay with the calling thread and take
// part in the steps it shares on `pool` (above), for a run of short steps
// with serial work between them: a step then starts on every thread at
// once rather than on workers woken as it begins. Every step then goes by
// stretches (share_stretches_with_caller), and each member, like the
// calling thread, takes the stretch of its own seat first: the part of a
// step a thread takes is mostly the same part in every step. A member that
// has had no step for 200 microseconds leaves, and pool jobs take its place
// in later steps. A crew that goes leaves its members to that rule: the
// next crew opened for the same pool and count (on any thread) takes them
// over while they are all still there, so that calls made one after
// another (a frame loop) find them waiting, and so does a crew that
// warm_crew started. Nothing when the pool has no workers, the calling
// thread is a pool worker, tasks is below 2 or a crew is already open on
// this thread. Every index of a step still runs once, before the step
// returns, on at most its `tasks` threads.
class StepCrew {
public:
    StepCrew(core::SharedPool* pool, std::size_t tasks) noexcept {
        if (!share_detail::crew_applies(pool, tasks) || share_detail::t_crew != nullptr) return;
        crew_ = share_detail::spare().take(pool, tasks - 1);
        if (!crew_) crew_ = share_detail::start_crew(pool, tasks - 1);
        share_detail::t_crew = crew_.get();
    }
    ~StepCrew() {
        if (!crew_) return;
        share_detail::t_crew = nullptr;
        share_detail::spare().put(std::move(crew_));
    }
    StepCrew(const StepCrew&) = delete;
    StepCrew& operator=(const StepCrew&) = delete;

private:
    std::shared_ptr<share_detail::Crew> crew_;
};

// Starts the members of a crew of `tasks` on `pool` for the next StepCrew
// of that size to take over, on whichever thread opens it: called as a
// call is handed to the thread that runs it, their waking overlaps the
// hand-over rather than the call's first steps. The crew waits from before
// its members are started, so that a StepCrew opened while they start
// takes it (they join its steps as they come). No new crew when such a
// crew already waits, and nothing where StepCrew would be nothing; members
// no crew takes over leave after their idle limit.
//
// With `stop`, the calling thread (one that waits for the call, outside the
// pool) then stands in for the members that have not come yet, in the
// steps that the call posts to this crew, until they all serve or stop()
// says so: waking a sleeping thread takes tens of microseconds, far more on
// some virtual machines, and the first steps of a call would otherwise run
// on fewer threads.
inline void warm_crew(core::SharedPool* pool, std::size_t tasks, const std::function<bool()>& stop = {}) noexcept {
    if (!share_detail::crew_applies(pool, tasks)) return;
    std::shared_ptr<share_detail::Crew> crew = share_detail::spare().fitting(pool, tasks - 1);
    if (!crew) crew = share_detail::start_crew(pool, tasks - 1, true);
    if (crew && stop) crew->stand_in(stop);
}

// Whether the members of a crew of `tasks` on `pool` wait for a StepCrew
// (left spinning by one that closed under kIdle ago, or by warm_crew): a
// StepCrew of that size opened now finds them awake.
inline bool crew_waiting(const core::SharedPool* pool, std::size_t tasks) noexcept {
    return tasks >= 2 && share_detail::spare().fitting(pool, tasks - 1) != nullptr;
}

}  // namespace korvalin::spatial
