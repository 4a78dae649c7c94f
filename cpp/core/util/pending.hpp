#pragma once
// A value whose making waits for its first use, run once and shared by every
// copy of its owner.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvalin::core {

// The work behind a pending value of type T.
template <class T>
class PendingWork {
public:
    virtual ~PendingWork() = default;
    // The value, or none when it could not be made (the fallback then
    // stands). Runs once, on the thread of the first access.
    virtual std::optional<T> make() = 0;
};

// The pending state of a value of type T, held by T itself as its member
// `pending_` (empty for a value that is not pending; T befriends this
// template). Every copy of the owner shares one cell: the first call of
// `resolved` from any of them runs the work on the asking thread (concurrent
// callers wait for it), then drops the work and what it held. A fallback that
// is itself pending is settled in the same call, so that the value answers in
// one step. When the work gives nothing or throws, the fallback stands.
template <class T>
class Pending {
public:
    Pending() = default;
    Pending(T fallback, std::unique_ptr<PendingWork<T>> work) : cell_(std::make_shared<Cell>()) {
        cell_->value = std::move(fallback);
        cell_->work = std::move(work);
    }

    // A default T whose pending state holds `work` over `fallback`; the
    // fallback itself when there is no work.
    static T defer(T fallback, std::unique_ptr<PendingWork<T>> work) {
        if (!work) return fallback;
        T value = shell();
        value.pending_ = Pending(std::move(fallback), std::move(work));
        return value;
    }

    // Whether this is a pending value at all (resolved or not).
    explicit operator bool() const noexcept { return cell_ != nullptr; }
    // Whether the work has yet to run; never runs it.
    bool is_pending() const noexcept { return cell_ && !cell_->done.load(std::memory_order_acquire); }

    // The value the work gave, or the fallback; requires a pending value.
    const T& resolved() const noexcept {
        Cell& cell = *cell_;
        // Once settled, no call_once: libstdc++'s sets thread-local state on
        // every call, which a shared library reaches through __tls_get_addr,
        // and accessors that read a row at a time would pay it per row.
        if (cell.done.load(std::memory_order_acquire)) return cell.value;
        std::call_once(cell.once, [&cell]() noexcept {
            try {
                if (std::optional<T> made = cell.work->make()) cell.value = std::move(*made);
            } catch (...) {
                // Out of memory or a stray failure of the work: the fallback stands.
            }
            while (cell.value.pending_) {
                T inner = cell.value.pending_.resolved();
                cell.value = std::move(inner);
            }
            cell.work.reset();
            cell.done.store(true, std::memory_order_release);
        });
        return cell.value;
    }

private:
    // The owner that carries the pending state. A T that answers every
    // accessor from what its work gives may declare a `Shell` tag to be made
    // without state of its own; any other T is default-made.
    static T shell() {
        if constexpr (requires { typename T::Shell; }) {
            return T(typename T::Shell{});
        } else {
            return T();
        }
    }

    struct Cell {
        std::once_flag once;
        T value;  // the fallback until the work has run, then what it gave
        std::unique_ptr<PendingWork<T>> work;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<Cell> cell_;
};

}  // namespace korvalin::core
