#include "python/root/execution.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "core/execution/memory.hpp"
#include "core/structure/structure.hpp"
#include "core/util/assert.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/fillers.hpp"

namespace nb = nanobind;

namespace korvalin::python {

std::expected<core::ExecutionContextBuilder, core::Diagnostic> PyExecutionContext::builder(
    const core::CancellationToken& token) const {
    core::ExecutionContextBuilder builder(token);  // starts with the automatic budget
    builder.scratch_bytes(scratch_bytes);
    if (workers) builder.workers(static_cast<std::size_t>(*workers));
    if (image_limit) builder.image_limit(*image_limit);
    if (memory_budget) {
        auto budget = core::MemoryBudget::create(*memory_budget);
        if (!budget) return std::unexpected(budget.error().to_diagnostic());
        builder.memory_budget(*budget);
    }
    if (temp_directory) builder.temporary_storage(*temp_directory, temp_bytes);
    if (pool) builder.pool(pool);
    return builder;
}

std::expected<core::ExecutionContext, core::Diagnostic> PyExecutionContext::try_build(
    const core::CancellationToken& token) const {
    auto made = builder(token);
    if (!made) return std::unexpected(std::move(made.error()));
    auto built = made->build();
    if (!built) return std::unexpected(built.error().to_diagnostic());
    return std::move(*built);
}

core::ExecutionContext PyExecutionContext::build(const core::CancellationToken& token) const {
    auto built = try_build(token);
    if (!built) throw error::from_diagnostic(built.error());
    return std::move(*built);
}

void PyExecutionContext::validate() const {
    auto made = builder(core::CancellationToken());
    if (!made) throw error::from_diagnostic(made.error());
    auto checked = made->check();
    if (!checked) throw error::kernel(checked.error());
}

namespace execution {
namespace {

constexpr std::size_t k_worker_stack_bytes = 2 * 1024 * 1024;
constexpr auto k_poll_interval = std::chrono::milliseconds(50);
// How long each side of a hand-over keeps looking before it goes to sleep: the
// caller for the end of a short call, the worker for the next call. Waking a
// sleeping thread costs far more on a busy or virtual machine (tens of
// microseconds) than the memory reads of a short look.
constexpr auto k_caller_spin = std::chrono::microseconds(50);
constexpr auto k_worker_spin = std::chrono::microseconds(50);

// Futex words are 32-bit integers; std::atomic<std::uint32_t> is one.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* timeout) {
    // EAGAIN (the word moved on), EINTR and ETIMEDOUT all send the caller back
    // to its own check.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void futex_wake_all(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Looks for `ready()` until `limit` has passed; whether it became true.
template <class Ready>
bool spin_for(std::chrono::microseconds limit, Ready ready) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        for (int i = 0; i < 16; ++i) {
            if (ready()) return true;
        }
    } while (std::chrono::steady_clock::now() < until);
    return ready();
}

// State shared by the waiting thread and the worker of one call.
struct Call {
    const std::function<void(core::ExecutionContext&)>* body;
    core::ExecutionContext* context;
    std::atomic<bool> done{false};
    bool panicked = false;
};

// A worker thread kept between calls, so that a call costs a hand-over rather
// than a thread start. Each takes one call at a time and goes back to the idle
// list when it has ended; a call that finds no idle worker starts one, so
// calls made at once from several Python threads each have their own.
//
// A call is handed in through `call` and the futex word `posted`; its end is
// told through the call's `done` flag and the futex word `finished`, which
// belongs to the worker and outlives every call: the caller may drop its call
// as soon as it sees `done`, and the worker touches only its own words after
// setting it. Each side looks for the other for a short while before it
// sleeps, unless both run on one processor, where the look would only delay
// the thread it waits for.
struct Worker {
    enum : std::uint32_t { k_none = 0, k_posted = 1, k_asleep = 2 };

    std::atomic<Call*> call{nullptr};
    std::atomic<std::uint32_t> posted{k_none};
    std::atomic<int> caller_cpu{-1};                     // where the caller of the latest call ran
    alignas(64) std::atomic<std::uint32_t> finished{0};  // counts the calls ended
    std::atomic<std::uint32_t> sleepers{0};              // callers asleep on `finished`
    std::atomic<int> worker_cpu{-1};                     // where the latest call started

    // Hands `c` over; the worker was idle.
    void hand_over(Call* c) {
        caller_cpu.store(sched_getcpu(), std::memory_order_relaxed);
        call.store(c, std::memory_order_relaxed);
        if (posted.exchange(k_posted, std::memory_order_acq_rel) == k_asleep) futex_wake_all(posted);
    }

    // The next call handed over (on the worker).
    Call* next_call() {
        const int cpu = sched_getcpu();
        if (cpu < 0 || cpu != caller_cpu.load(std::memory_order_relaxed)) {
            spin_for(k_worker_spin, [&] { return posted.load(std::memory_order_acquire) == k_posted; });
        }
        std::uint32_t state = posted.load(std::memory_order_acquire);
        while (state != k_posted) {
            if (state == k_none && !posted.compare_exchange_weak(state, k_asleep, std::memory_order_acquire)) continue;
            futex_wait(posted, k_asleep, nullptr);
            state = posted.load(std::memory_order_acquire);
        }
        posted.store(k_none, std::memory_order_relaxed);
        worker_cpu.store(sched_getcpu(), std::memory_order_relaxed);
        return call.load(std::memory_order_relaxed);
    }

    // Tells the caller of `c` that it has ended (on the worker); `c` is not
    // touched afterwards.
    void finish(Call* c) {
        c->done.store(true);
        finished.fetch_add(1);
        if (sleepers.load() != 0) futex_wake_all(finished);
    }

    // Waits for the end of `c` until woken or `timeout` has passed (on the
    // caller, without the interpreter lock); whether it has ended.
    bool wait(const Call& c, const timespec& timeout) {
        sleepers.fetch_add(1);
        const std::uint32_t seen = finished.load();
        if (!c.done.load()) futex_wait(finished, seen, &timeout);
        sleepers.fetch_sub(1);
        return c.done.load(std::memory_order_acquire);
    }

    // Looks for the end of `c` for a short while, unless the worker runs on
    // the caller's processor; whether it has ended.
    bool spin(const Call& c) const {
        const int cpu = sched_getcpu();
        if (cpu >= 0 && cpu == worker_cpu.load(std::memory_order_relaxed))
            return c.done.load(std::memory_order_acquire);
        return spin_for(k_caller_spin, [&] { return c.done.load(std::memory_order_acquire); });
    }
};

std::mutex idle_mutex;
// Left to the process: workers still wait on it at exit. A forked child has
// none of its parent's workers and starts a list of its own.
std::vector<Worker*>* idle_workers = new std::vector<Worker*>();

void forget_workers_after_fork() {
    // Another thread of the parent may have held the lock when it forked.
    new (&idle_mutex) std::mutex();
    idle_workers = new std::vector<Worker*>();
}

// Bodies begun on a worker since the process started (read by the tests,
// which wait for a call to be under way before they interrupt it).
std::atomic<std::uint64_t> bodies_started{0};

void* worker_main(void* arg) {
    auto* worker = static_cast<Worker*>(arg);
    for (;;) {
        Call* call = worker->next_call();
        bodies_started.fetch_add(1, std::memory_order_release);
        try {
            (*call->body)(*call->context);
        } catch (...) {
            call->panicked = true;
        }
        {
            // Idle again before the caller hears of the end, so that its next
            // call finds this worker rather than starting another.
            std::lock_guard lock(idle_mutex);
            idle_workers->push_back(worker);
        }
        worker->finish(call);
    }
}

// An idle worker, or a new one; throws ResourceError when none can be started.
Worker* take_worker() {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &forget_workers_after_fork); });
    {
        std::lock_guard lock(idle_mutex);
        if (!idle_workers->empty()) {
            Worker* worker = idle_workers->back();
            idle_workers->pop_back();
            return worker;
        }
    }
    auto* worker = new Worker();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, k_worker_stack_bytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int spawned = pthread_create(&thread, &attributes, &worker_main, worker);
    pthread_attr_destroy(&attributes);
    if (spawned != 0) {
        delete worker;
        throw error::plain("ResourceError", std::string("failed to spawn thread: ") + std::strerror(spawned));
    }
    return worker;
}

// The lowest address of the calling thread's stack, found once per thread
// (the main thread's as far as its limit lets it grow); 0 when unknown.
std::uintptr_t stack_low() {
    thread_local const std::uintptr_t low = []() -> std::uintptr_t {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
        void* address = nullptr;
        std::size_t size = 0;
        const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
        pthread_attr_destroy(&attributes);
        return known ? reinterpret_cast<std::uintptr_t>(address) : 0;
    }();
    return low;
}

// Whether what is left of the calling thread's stack below this frame is at
// least twice a worker's whole stack, so that a body may run on it.
bool stack_fits_bodies() {
    const std::uintptr_t low = stack_low();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return low != 0 && here > low && here - low >= 2 * k_worker_stack_bytes;
}

}  // namespace

std::uint64_t started_on_workers() noexcept { return bodies_started.load(std::memory_order_acquire); }

const PyExecutionContext* context_from(nb::handle context) {
    if (!context.is_valid() || context.is_none()) return nullptr;
    return &arguments::instance<PyExecutionContext>(context, "ExecutionContext", "context");
}

std::expected<core::ExecutionContext, core::Diagnostic> try_default_context(const core::CancellationToken& token) {
    core::ExecutionContextBuilder builder(token);
    builder.scratch_bytes(core::kDefaultScratchBytes);
    auto built = builder.build();
    if (!built) return std::unexpected(built.error().to_diagnostic());
    return std::move(*built);
}

core::ExecutionContext default_context(const core::CancellationToken& token) {
    auto built = try_default_context(token);
    if (!built) throw error::from_diagnostic(built.error());
    return std::move(*built);
}

namespace {

// Enough for a loop that drops one structure per call, and few enough that
// what a thread keeps stays small.
constexpr std::size_t k_kept_structures = 4;

thread_local std::vector<core::Structure> kept_structures;

}  // namespace

void keep_to_drop(core::Structure& structure) noexcept {
    std::vector<core::Structure>& kept = kept_structures;
    if (kept.size() >= k_kept_structures) return;
    if (kept.capacity() == 0) {
        try {
            kept.reserve(k_kept_structures);
        } catch (...) {
            return;
        }
    }
    kept.push_back(std::move(structure));
}

void drop_kept() noexcept { kept_structures.clear(); }

CallRun::CallRun(const PyExecutionContext* py_context)
    : py_context_(py_context), context_flag_(py_context != nullptr ? &py_context->cancelled : nullptr) {}

std::expected<void, core::Diagnostic> CallRun::try_context() {
    if (context_) return {};
    KORVALIN_ASSERT(!last_step_, "a step after the call's last one");
    token_.emplace();
    auto built = py_context_ != nullptr ? py_context_->try_build(*token_) : try_default_context(*token_);
    if (!built) return std::unexpected(std::move(built.error()));
    context_.emplace(std::move(*built));
    // A context cancelled before the call began stops it at its first check.
    if (context_flag_ != nullptr && context_flag_->is_cancelled()) token_->cancel();
    return {};
}

core::ExecutionContext& CallRun::context() {
    if (auto made = try_context(); !made) throw error::from_diagnostic(made.error());
    return *context_;
}

void CallRun::on_worker(const std::function<void(core::ExecutionContext&)>& body, const Meanwhile& meanwhile) {
    Call call{&body, &context()};
    Worker* worker = take_worker();
    worker->hand_over(&call);

    constexpr timespec poll{0, std::chrono::nanoseconds(k_poll_interval).count()};
    std::optional<nb::python_error> kept_signal;
    bool done;
    {
        nb::gil_scoped_release unlocked;
        drop_kept();
        if (meanwhile) {
            // Work of the body's own (its steps) runs here only with a
            // worker's room on the stack.
            const bool room = stack_fits_bodies();
            const auto look_again = std::chrono::steady_clock::now() + k_poll_interval;
            meanwhile([&] {
                return !room || call.done.load(std::memory_order_acquire) ||
                       std::chrono::steady_clock::now() >= look_again;
            });
        }
        done = worker->spin(call) || worker->wait(call, poll);
    }
    while (!done) {
        if (context_flag_ != nullptr && context_flag_->is_cancelled()) token_->cancel();
        if (PyErr_CheckSignals() != 0) {
            kept_signal.emplace();  // takes the handler's error
            token_->cancel();
            break;
        }
        nb::gil_scoped_release unlocked;
        done = worker->wait(call, poll);
    }
    if (!done) {
        // An interrupted call still ends before its error is raised.
        nb::gil_scoped_release unlocked;
        while (!worker->wait(call, poll)) {
        }
    }
    if (call.panicked) throw error::plain("InternalError", "a worker thread panicked");
    if (kept_signal) throw std::move(*kept_signal);
}

void CallRun::on_worker_replacing(const std::function<void(core::ExecutionContext&)>& body,
                                  const std::atomic<bool>& committed) {
    Call call{&body, &context()};
    Worker* worker = take_worker();
    worker->hand_over(&call);

    constexpr timespec poll{0, std::chrono::nanoseconds(k_poll_interval).count()};
    bool interrupted = false;
    bool done;
    {
        nb::gil_scoped_release unlocked;
        done = worker->spin(call) || worker->wait(call, poll);
    }
    while (!done) {
        if (context_flag_ != nullptr && context_flag_->is_cancelled()) token_->cancel();
        // A Ctrl-C is taken without running its handler: whether the call
        // raises is known only once the body has ended.
        if (!interrupted && PyOS_InterruptOccurred() != 0) {
            interrupted = true;
            token_->cancel();
        }
        nb::gil_scoped_release unlocked;
        done = worker->wait(call, poll);
    }
    if (call.panicked) throw error::plain("InternalError", "a worker thread panicked");
    if (!interrupted) return;
    // The signal goes back to its handler, which runs once: here when the
    // file was not replaced (its KeyboardInterrupt is the call's error), or
    // as soon as the call has returned when it was.
    PyErr_SetInterruptEx(SIGINT);
    if (!committed.load(std::memory_order_acquire) && PyErr_CheckSignals() != 0) throw nb::python_error();
}

bool CallRun::here(const std::function<void(core::ExecutionContext&)>& body) {
    if (!stack_fits_bodies()) {
        on_worker(body);
        if (last_step_) context_.reset();
        return false;
    }
    bool panicked = false;
    std::expected<void, core::Diagnostic> made;
    {
        nb::gil_scoped_release unlocked;
        drop_kept();
        made = try_context();
        if (made) {
            try {
                body(*context_);
            } catch (...) {
                panicked = true;
            }
            // Its budget, pool and admission handles are let go here, not
            // under the lock.
            if (last_step_) context_.reset();
        }
    }
    if (!made) throw error::from_diagnostic(made.error());
    if (panicked) throw error::plain("InternalError", "a worker thread panicked");
    return true;
}

void run_erased(const PyExecutionContext* py_context, const std::function<void(core::ExecutionContext&)>& body,
                const Meanwhile& meanwhile) {
    CallRun(py_context).on_worker(body, meanwhile);
}

void run_replacing(const PyExecutionContext* py_context, const std::function<void(core::ExecutionContext&)>& body,
                   const std::atomic<bool>& committed) {
    CallRun(py_context).on_worker_replacing(body, committed);
}

}  // namespace execution

namespace {

std::string optional_text(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : "None"; }

}  // namespace

void bind_execution_context(nb::module_& m) {
    nb::class_<PyExecutionContext> cls(
        declared_scope("korvalin"), "ExecutionContext",
        "ExecutionContext(*, workers=None, memory_budget=None, scratch_bytes=0, temp_directory=None, "
        "temp_bytes=0, image_limit=None)\n--\n\n"
        "Limits and a cancellation switch shared by the operations run under it.\n\n"
        "A context describes limits only: each operation builds its own accounting from\n"
        "them, so one context can govern many calls at once, and `cancel()` stops\n"
        "whichever of them are running.");
    cls.def(
           "__init__",
           [](PyExecutionContext* self, std::optional<std::uint64_t> workers,
              std::optional<std::uint64_t> memory_budget, std::uint64_t scratch_bytes,
              std::optional<std::filesystem::path> temp_directory, std::uint64_t temp_bytes,
              std::optional<std::uint64_t> image_limit) {
               PyExecutionContext value;
               value.workers = workers;
               value.memory_budget = memory_budget;
               value.scratch_bytes = scratch_bytes;
               value.temp_directory = std::move(temp_directory);
               value.temp_bytes = temp_bytes;
               value.image_limit = image_limit;
               value.validate();
               new (self) PyExecutionContext(std::move(value));
           },
           nb::kw_only(), nb::arg("workers") = nb::none(), nb::arg("memory_budget") = nb::none(),
           nb::arg("scratch_bytes") = 0, nb::arg("temp_directory") = nb::none(), nb::arg("temp_bytes") = 0,
           nb::arg("image_limit") = nb::none(),
           nb::sig("def __init__(self, *, workers: int | None = None, memory_budget: int | None = None, "
                   "scratch_bytes: int = 0, temp_directory: str | os.PathLike[str] | None = None, temp_bytes: int = 0, "
                   "image_limit: int | None = None) -> None"))
        .def(
            "cancel", [](const PyExecutionContext& c) { c.cancelled.cancel(); },
            "Asks every operation running under this context to stop.")
        .def_prop_ro(
            "is_cancelled", [](const PyExecutionContext& c) { return c.cancelled.is_cancelled(); },
            "Whether `cancel()` has been called.")
        .def_prop_ro(
            "workers", [](const PyExecutionContext& c) { return c.workers; },
            "The worker limit, or `None` for the library default.")
        .def_prop_ro(
            "memory_budget", [](const PyExecutionContext& c) { return c.memory_budget; },
            "The memory budget in bytes, or `None` for the automatic default (a share of\n"
            "physical memory, or `KORVALIN_MEMORY_BUDGET`).")
        .def_prop_ro(
            "effective_memory_budget",
            [](const PyExecutionContext& c) {
                return c.memory_budget ? *c.memory_budget : core::MemoryBudget::automatic().bytes();
            },
            "The budget operations actually run under, in bytes.\n\n"
            "The explicit `memory_budget` when one was given, otherwise the automatic\n"
            "share of physical memory or the `KORVALIN_MEMORY_BUDGET` override.")
        .def_prop_ro(
            "image_limit", [](const PyExecutionContext& c) { return c.image_limit; },
            "The most candidate symmetry images a crystal search may examine, or `None` for the default.")
        .def_prop_ro(
            "scratch_bytes", [](const PyExecutionContext& c) { return c.scratch_bytes; },
            "Bytes of reusable scratch the operations may retain.")
        .def_prop_ro(
            "temp_directory", [](const PyExecutionContext& c) { return c.temp_directory; },
            "The directory temporary files may use, or `None` for none.")
        .def_prop_ro(
            "temp_bytes", [](const PyExecutionContext& c) { return c.temp_bytes; },
            "The most temporary-file bytes the operations may write.")
        .def("__repr__", [](const PyExecutionContext& c) {
            return "ExecutionContext(workers=" + optional_text(c.workers) +
                   ", memory_budget=" + optional_text(c.memory_budget) +
                   ", scratch_bytes=" + std::to_string(c.scratch_bytes) +
                   ", temp_bytes=" + std::to_string(c.temp_bytes) +
                   ", cancelled=" + (c.cancelled.is_cancelled() ? "True" : "False") + ")";
        });
    attach(m, cls);
}

}  // namespace korvalin::python
