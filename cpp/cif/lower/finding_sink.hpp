#pragma once
// Where one model's findings go while its metadata is lowered: a collection,
// and the room the model's own collection would still have had when its
// findings are pushed straight into the read's collection. A finding that
// either would drop is counted there, never built.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::cif::lower {

class FindingSink {
public:
    static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

    explicit FindingSink(core::Diagnostics& out, std::size_t own_room = kUnbounded) noexcept
        : out_(&out), own_room_(own_room) {}

    // The room a model's own collection has left.
    static std::size_t room_of(const core::Diagnostics& own) noexcept {
        return own.size() < own.ceiling() ? own.ceiling() - own.size() : 0;
    }

    // Whether the next finding is kept.
    bool keeps() const noexcept { return own_room_ > 0 && out_->size() < out_->ceiling(); }

    void push(core::Diagnostic finding);
    // Counts n findings of this severity that would not be kept.
    void count(core::Severity severity, std::uint64_t n = 1) { out_->count(severity, n); }

    // Builds the finding only when it is kept.
    template <typename Build>
    void report(core::Severity severity, Build&& build) {
        if (keeps()) push(std::forward<Build>(build)());
        else count(severity);
    }

private:
    core::Diagnostics* out_;
    std::size_t own_room_;
};

}  // namespace korvalin::cif::lower
