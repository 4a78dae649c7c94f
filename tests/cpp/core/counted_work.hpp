#pragma once
// Work behind a pending value for tests: counts its runs and gives a fixed
// value, gives nothing, or throws.

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "core/util/pending.hpp"

namespace korvalin::core::testing {

enum class WorkOutcome { Value, Nothing, Throws };

template <class T>
class CountedWork final : public PendingWork<T> {
public:
    CountedWork(std::atomic<int>& runs, WorkOutcome outcome, T result, std::shared_ptr<int> held = nullptr)
        : runs_(runs), outcome_(outcome), result_(std::move(result)), held_(std::move(held)) {}

    std::optional<T> make() override {
        runs_.fetch_add(1);
        if (outcome_ == WorkOutcome::Throws) throw std::bad_alloc();
        if (outcome_ == WorkOutcome::Nothing) return std::nullopt;
        return result_;
    }

private:
    std::atomic<int>& runs_;
    WorkOutcome outcome_;
    T result_;
    std::shared_ptr<int> held_;  // what the work keeps alive until it has run
};

}  // namespace korvalin::core::testing
