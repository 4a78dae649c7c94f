#pragma once
// Exact byte and score arithmetic of multiple alignment. Deep inside a run a
// failure is thrown as `MsaFailure` (or, from the shared checked score sums,
// as their overflow) and turned back into its error at the public entry
// points (`msa_guarded`), so the loops carry no plumbing.

#include <cstdint>
#include <expected>

#include "seq/align/score_sum.hpp"
#include "seq/msa/types.hpp"

namespace korvalin::seq::msa_detail {

struct MsaFailure {
    MsaError error;
};

[[noreturn]] inline void fail(MsaError error) { throw MsaFailure{error}; }

// Byte counts: an overflow is a dimension beyond range.
inline std::uint64_t bytes_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) fail(MsaError::dimension_overflow());
    return r;
}
inline std::uint64_t bytes_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) fail(MsaError::dimension_overflow());
    return r;
}

// Scores: an overflow is a score beyond range.
inline std::int64_t score_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) [[unlikely]]
        fail(MsaError::score_overflow());
    return r;
}
inline std::int64_t score_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) [[unlikely]]
        fail(MsaError::score_overflow());
    return r;
}

// Runs `body` and returns what it throws as its error.
template <class T, class Body>
std::expected<T, MsaError> msa_guarded(Body&& body) {
    try {
        return body();
    } catch (const MsaFailure& failure) {
        return std::unexpected(failure.error);
    } catch (const detail::ScoreOverflow&) {
        return std::unexpected(MsaError::score_overflow());
    } catch (const detail::Cancelled&) {
        return std::unexpected(MsaError::cancelled());
    }
}

}  // namespace korvalin::seq::msa_detail
