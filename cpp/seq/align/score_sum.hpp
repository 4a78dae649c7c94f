#pragma once
// Score arithmetic shared by the alignment engines: 64-bit sums with an
// overflow check, and a floor that marks unreachable states.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <new>
#include <stdexcept>

#include "core/execution/cancellation.hpp"
#include "seq/align/types.hpp"

namespace korvalin::seq::detail {

inline constexpr std::int64_t NEG_INF = -(std::int64_t{1} << 61);

// Thrown inside an engine's inner loops and caught at the engine's edge
// (`guarded`), so the hot loops carry no expected<> plumbing.
struct ScoreOverflow {};
// No path through a piece: every path falls to the unreachable floor.
struct NoPath {};
// The call's cancellation token was found set.
struct Cancelled {};

// Throws Cancelled when `token` is given and set: polled once per row.
inline void poll(const core::CancellationToken* token) {
    if (token != nullptr && token->is_cancelled()) [[unlikely]]
        throw Cancelled{};
}

// Runs an engine and turns what it throws into its error: an overflow, or
// tables that cannot be held, into `OutOfRange`; no path into
// `NoCompletePath`; a set token into `Cancelled`.
template <class Engine>
std::expected<Alignment, AlignError> guarded(Engine&& engine) {
    try {
        return engine();
    } catch (const NoPath&) {
        return std::unexpected(AlignError::NoCompletePath);
    } catch (const Cancelled&) {
        return std::unexpected(AlignError::Cancelled);
    } catch (const ScoreOverflow&) {
        return std::unexpected(AlignError::OutOfRange);
    } catch (const std::bad_alloc&) {
        return std::unexpected(AlignError::OutOfRange);
    } catch (const std::length_error&) {
        return std::unexpected(AlignError::OutOfRange);
    }
}

// x + y, where an unreachable x stays unreachable.
inline std::int64_t add(std::int64_t x, std::int64_t y) {
    if (x <= NEG_INF) return NEG_INF;
    std::int64_t sum;
    if (__builtin_add_overflow(x, y, &sum)) [[unlikely]]
        throw ScoreOverflow{};
    return sum;
}

// Whether plain 64-bit sums serve an n by m problem whose scores are at most
// `largest` in magnitude: (path length + 2) * (largest + 1) stays below 2^59,
// so no sum can overflow, every reachable value stays above -2^59 and an
// unreachable one, starting at NEG_INF and moving by at most the same bound,
// stays below -2^60. The two never meet, and every comparison between a
// reachable and an unreachable value decides as with the checked sums.
inline bool plain_fits(std::size_t n, std::size_t m, std::int64_t largest) noexcept {
    const std::uint64_t steps = static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(m) + 2;
    if (largest < 0) largest = -largest;
    if (steps >= (std::uint64_t{1} << 30) || largest >= (std::int64_t{1} << 28)) return false;
    return steps * static_cast<std::uint64_t>(largest + 1) < (std::uint64_t{1} << 59);
}

// Whether every path score of an n by m problem stays within 2^28 in
// magnitude, so that 32-bit scores with a floor of -2^30 serve.
inline bool narrow_fits(std::size_t n, std::size_t m, std::int64_t largest) noexcept {
    const std::uint64_t steps = static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(m) + 2;
    if (largest < 0) largest = -largest;
    if (steps >= (std::uint64_t{1} << 28) || largest >= (std::int64_t{1} << 28)) return false;
    return steps * static_cast<std::uint64_t>(largest + 1) < (std::uint64_t{1} << 28);
}

// x + y as the fast or the checked form.
template <bool Fast>
inline std::int64_t sum(std::int64_t x, std::int64_t y) {
    if constexpr (Fast) {
        return x + y;
    } else {
        return add(x, y);
    }
}

// The largest magnitude among a scorer's pair scores and two gap scores.
template <class Scorer>
std::int64_t largest_score(const Scorer& scorer, std::int32_t gap_open, std::int32_t gap_extend) noexcept {
    const std::int64_t o = gap_open, e = gap_extend;
    return std::max({scorer.largest_magnitude(), o < 0 ? -o : o, e < 0 ? -e : e});
}

inline bool reachable(std::int64_t x) noexcept { return x > NEG_INF; }

// The final score as a 32-bit value.
inline std::expected<std::int32_t, AlignError> final_score(std::int64_t score) {
    if (!reachable(score)) return std::unexpected(AlignError::NoCompletePath);
    if (score < INT32_MIN || score > INT32_MAX) return std::unexpected(AlignError::OutOfRange);
    return static_cast<std::int32_t>(score);
}

// The cell count (rows + 1) * (columns + 1), or none when it overflows.
inline bool cell_count(std::size_t rows, std::size_t columns, std::size_t& count) noexcept {
    std::size_t r, c;
    if (__builtin_add_overflow(rows, std::size_t{1}, &r) || __builtin_add_overflow(columns, std::size_t{1}, &c)) {
        return false;
    }
    return !__builtin_mul_overflow(r, c, &count);
}

}  // namespace korvalin::seq::detail
