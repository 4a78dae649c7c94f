#include "python/execution.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "core/execution/memory.hpp"
#include "python/arguments.hpp"
#include "python/class_scope.hpp"
#include "python/error.hpp"
#include "python/registration.hpp"

namespace nb = nanobind;

namespace korvalin::python {

core::ExecutionContext PyExecutionContext::build(const core::CancellationToken& token) const {
    core::ExecutionContextBuilder builder;  // starts with the automatic budget
    builder.scratch_bytes(scratch_bytes).cancellation(token);
    if (workers) builder.workers(static_cast<std::size_t>(*workers));
    if (image_limit) builder.image_limit(*image_limit);
    if (memory_budget) {
        auto budget = core::MemoryBudget::create(*memory_budget);
        if (!budget) throw error::kernel(budget.error());
        builder.memory_budget(*budget);
    }
    if (temp_directory) builder.temporary_storage(*temp_directory, temp_bytes);
    auto built = builder.build();
    if (!built) throw error::kernel(built.error());
    return std::move(*built);
}

namespace execution {
namespace {

constexpr std::size_t k_worker_stack_bytes = 2 * 1024 * 1024;
constexpr auto k_poll_interval = std::chrono::milliseconds(50);

// State shared by the waiting thread and the worker of one call.
struct Call {
    const std::function<void(core::ExecutionContext&)>* body;
    core::ExecutionContext* context;
    bool done = false;
    bool panicked = false;
};

// A worker thread kept between calls, so that a call costs a hand-over rather
// than a thread start. Each takes one call at a time and goes back to the idle
// list when it has ended; a call that finds no idle worker starts one, so
// calls made at once from several Python threads each have their own.
//
// The end of a call is told through the worker's own lock and condition,
// which outlive every call: the worker wakes the caller after letting go of
// the lock, so the woken caller does not block on a lock still held, and the
// caller may drop its call as soon as it sees `done`, the worker no longer
// touching it by then.
struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    Call* call = nullptr;
    std::mutex done_mutex;
    std::condition_variable done_wake;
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

void* worker_main(void* arg) {
    auto* worker = static_cast<Worker*>(arg);
    for (;;) {
        Call* call;
        {
            std::unique_lock lock(worker->mutex);
            worker->wake.wait(lock, [&] { return worker->call != nullptr; });
            call = worker->call;
            worker->call = nullptr;
        }
        try {
            (*call->body)(*call->context);
        } catch (...) {
            call->panicked = true;
        }
        {
            std::lock_guard lock(idle_mutex);
            idle_workers->push_back(worker);
        }
        {
            std::lock_guard lock(worker->done_mutex);
            call->done = true;
        }
        // Callers of other calls handed to this worker since wait on the same
        // condition: each checks its own call.
        worker->done_wake.notify_all();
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

}  // namespace

const PyExecutionContext* context_from(nb::handle context) {
    if (!context.is_valid() || context.is_none()) return nullptr;
    return &arguments::instance<PyExecutionContext>(context, "ExecutionContext", "context");
}

core::ExecutionContext default_context(const core::CancellationToken& token) {
    core::ExecutionContextBuilder builder;
    builder.scratch_bytes(core::kDefaultScratchBytes).cancellation(token);
    auto built = builder.build();
    if (!built) throw error::kernel(built.error());
    return std::move(*built);
}

void run_erased(const PyExecutionContext* py_context, const std::function<void(core::ExecutionContext&)>& body) {
    core::CancellationToken token;
    core::ExecutionContext context = py_context != nullptr ? py_context->build(token) : default_context(token);
    const core::CancellationToken* context_flag = py_context != nullptr ? &py_context->cancelled : nullptr;
    if (context_flag != nullptr && context_flag->is_cancelled()) token.cancel();

    Call call{&body, &context, false, false};
    Worker* worker = take_worker();
    {
        std::lock_guard lock(worker->mutex);
        worker->call = &call;
    }
    worker->wake.notify_one();

    std::optional<nb::python_error> kept_signal;
    while (true) {
        bool done;
        {
            nb::gil_scoped_release unlocked;
            std::unique_lock lock(worker->done_mutex);
            worker->done_wake.wait_for(lock, k_poll_interval, [&] { return call.done; });
            done = call.done;
        }
        if (done) break;
        if (context_flag != nullptr && context_flag->is_cancelled()) token.cancel();
        if (PyErr_CheckSignals() != 0) {
            kept_signal.emplace();  // takes the handler's error
            token.cancel();
            break;
        }
    }
    {
        // An interrupted call still ends before its error is raised.
        nb::gil_scoped_release unlocked;
        std::unique_lock lock(worker->done_mutex);
        worker->done_wake.wait(lock, [&] { return call.done; });
    }
    if (call.panicked) throw error::plain("InternalError", "a worker thread panicked");
    if (kept_signal) throw std::move(*kept_signal);
}

}  // namespace execution

namespace {

std::string optional_text(const std::optional<std::uint64_t>& v) {
    return v ? std::to_string(*v) : "None";
}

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
               value.build(core::CancellationToken());  // validate; the context is dropped
               new (self) PyExecutionContext(std::move(value));
           },
           nb::kw_only(), nb::arg("workers") = nb::none(), nb::arg("memory_budget") = nb::none(),
           nb::arg("scratch_bytes") = 0, nb::arg("temp_directory") = nb::none(), nb::arg("temp_bytes") = 0,
           nb::arg("image_limit") = nb::none())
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
