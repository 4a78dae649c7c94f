// ExecutionContext for Python, and the worker-thread runner that keeps long
// native calls interruptible (Ctrl-C, cancel() from another thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <nanobind/nanobind.h>

#include "core/execution/cancellation.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"

namespace korvalin::core {
class Structure;
}

namespace korvalin::python {

// The Python ExecutionContext: limits only, plus the cancellation switch
// shared with every operation running under it.
struct PyExecutionContext {
    std::optional<std::uint64_t> workers;
    std::optional<std::uint64_t> memory_budget;
    std::optional<std::uint64_t> image_limit;
    std::optional<std::filesystem::path> temp_directory;
    core::CancellationToken cancelled;  // set by cancel(), never reset
    std::uint64_t scratch_bytes = 0;
    std::uint64_t temp_bytes = 0;
    // The pool the calls run on; the process-wide pool when null.
    std::shared_ptr<core::SharedPool> pool;

    // A core context for one call, using `token` as its cancellation token.
    // Throws the error to raise (MemoryBudgetError, PolicyError).
    core::ExecutionContext build(const core::CancellationToken& token) const;
    // `build` without Python: the finding of the error it would raise. Safe
    // without the interpreter lock (the fields never change once made).
    std::expected<core::ExecutionContext, core::Diagnostic> try_build(const core::CancellationToken& token) const;

    // Throws the error `build` would throw, without building a context.
    void validate() const;

    // The builder of `build`, or the finding of an invalid budget.
    std::expected<core::ExecutionContextBuilder, core::Diagnostic> builder(const core::CancellationToken& token) const;
};

namespace execution {

// The Python context behind `context` (None gives nullptr). Throws the
// argument error naming `context` for an object that is not an ExecutionContext.
const PyExecutionContext* context_from(nanobind::handle context);

// How many call bodies have begun on a worker thread so far (process-wide);
// a thread that sees the count move knows that a call is under way.
std::uint64_t started_on_workers() noexcept;

// The context a call without a Python context runs under: the automatic
// budget, 8,000,000 scratch bytes, `token`. Throws PolicyError when the
// scratch does not fit the budget.
core::ExecutionContext default_context(const core::CancellationToken& token);
// `default_context` without Python: the finding of its error.
std::expected<core::ExecutionContext, core::Diagnostic> try_default_context(const core::CancellationToken& token);

// Keeps `structure`, let go with the interpreter lock held, for this thread
// to drop at its next call that releases the lock (drop_kept), so that its
// blocks are freed while other threads run Python: a small structure's
// teardown costs a few microseconds, which under the lock every thread of a
// pool reading small files waits for. At most a few are kept per thread;
// the others, and any `structure` the caller does not deem small, stay with
// the caller to be dropped as usual. Those kept when the thread ends are
// dropped then. Leaves `structure` without a payload when it keeps it.
void keep_to_drop(core::Structure& structure) noexcept;
// Drops the structures keep_to_drop kept on this thread; called with the
// interpreter lock released.
void drop_kept() noexcept;

// What the calling thread does while the worker runs a call's body (see
// run_erased), given `stop`: true once the body has ended, once the thread
// should go back to looking for signals, and always on a thread with too
// little stack left to run parts of the body itself.
using Meanwhile = std::function<void(const std::function<bool()>& stop)>;

// One call: its own context and cancellation token, and the steps run under
// them. The context is built at the first step, where each step raises the
// error of PyExecutionContext::build (or of default_context without a Python
// context) before running anything; so a call that runs only `here` builds
// it, and may drop it, with the interpreter lock released.
class CallRun {
public:
    explicit CallRun(const PyExecutionContext* py_context);
    CallRun(const CallRun&) = delete;
    CallRun& operator=(const CallRun&) = delete;

    // Runs `body` as run_erased does.
    void on_worker(const std::function<void(core::ExecutionContext&)>& body, const Meanwhile& meanwhile = {});
    // Runs `body` as run_replacing does.
    void on_worker_replacing(const std::function<void(core::ExecutionContext&)>& body,
                             const std::atomic<bool>& committed);
    // Runs `body` on the calling thread with the interpreter lock released,
    // for a step too short for a hand-over to a worker to pay: signal
    // handlers and cancel() of the context wait for its end (the context's
    // state when the call began holds). On a thread with less stack left
    // than twice a worker's, runs it on a worker instead; whether it ran here.
    // Throws InternalError "a worker thread panicked" when `body` threw.
    bool here(const std::function<void(core::ExecutionContext&)>& body);
    // Called by a body that `here` runs when no step follows it: the call's
    // context is dropped as soon as the body returns, before the interpreter
    // lock is taken back.
    void last_step() noexcept { last_step_ = true; }

private:
    // The call's token and context, built on the first use; throws the
    // build's error (the interpreter lock held).
    core::ExecutionContext& context();
    // The same without Python: the finding of the build's error.
    std::expected<void, core::Diagnostic> try_context();

    const PyExecutionContext* py_context_;
    const core::CancellationToken* context_flag_;
    std::optional<core::CancellationToken> token_;
    std::optional<core::ExecutionContext> context_;
    bool last_step_ = false;
};

// Runs `body` on a worker thread of its own (2 MiB stack, kept for later
// calls) while the calling thread, which must hold the interpreter lock, waits
// with the lock released: it looks for the end for up to 50 us, then sleeps,
// waking every 50 ms to forward cancellation and run signal handlers. Returns
// after `body` has ended. Throws InternalError "a worker thread panicked" when
// `body` threw, else a signal handler's error (KeyboardInterrupt).
// `meanwhile`, when set, runs on the calling thread with the lock released
// as soon as the body has been handed over, before the wait: work that
// does not need the body's result (it must not throw or touch Python
// objects), such as waking the threads its steps share, standing in for
// those still asleep, or listing what the result's table will show, is then
// done while the worker runs. Its `stop` turns true once the body has ended
// or 50 ms have passed (at once where the stack is short, see CallRun::here).
void run_erased(const PyExecutionContext* context, const std::function<void(core::ExecutionContext&)>& body,
                const Meanwhile& meanwhile = {});

// Runs `body`, a step that replaces a file, on a worker as run_erased does;
// the body sets `committed` once the new file has replaced the old one. A
// Ctrl-C that comes before then sets the call's token (the body, whose sink
// watches it, removes its temporary file and keeps the old one) and, once the
// body has ended, raises KeyboardInterrupt from the call; one that comes
// after lets the call return normally and raises KeyboardInterrupt as soon as
// it has returned. So the call raises only when the file was not replaced.
// The SIGINT handler runs once either way; other signals are handled after
// the call. Throws InternalError "a worker thread panicked" when `body` threw.
void run_replacing(const PyExecutionContext* context, const std::function<void(core::ExecutionContext&)>& body,
                   const std::atomic<bool>& committed);

// `run(context, op)`: op(core::ExecutionContext&) -> T runs on the worker
// thread and must not touch Python objects; it may borrow the caller's data.
// Errors inside T are the caller's to map.
template <class Op>
auto run(nanobind::handle context, Op&& op, const Meanwhile& meanwhile = {})
    -> std::invoke_result_t<Op&, core::ExecutionContext&> {
    using T = std::invoke_result_t<Op&, core::ExecutionContext&>;
    const PyExecutionContext* py_context = context_from(context);
    if constexpr (std::is_void_v<T>) {
        run_erased(py_context, [&](core::ExecutionContext& ctx) { op(ctx); }, meanwhile);
    } else {
        std::optional<T> result;
        run_erased(py_context, [&](core::ExecutionContext& ctx) { result.emplace(op(ctx)); }, meanwhile);
        return std::move(*result);
    }
}

}  // namespace execution
}  // namespace korvalin::python
