#pragma once

// Internal invariants. A failed KORVALIN_ASSERT is a bug in korvalin, never a
// property of the input: conditions that a test can trigger are error values.

namespace korvalin::core::detail {

[[noreturn]] void assertion_failed(const char* condition, const char* message, const char* file, int line) noexcept;

}  // namespace korvalin::core::detail

#define KORVALIN_ASSERT(cond, msg)                                                        \
    do {                                                                                  \
        if (!(cond)) [[unlikely]] {                                                       \
            ::korvalin::core::detail::assertion_failed(#cond, (msg), __FILE__, __LINE__); \
        }                                                                                 \
    } while (false)

// Checked only in debug builds (NDEBUG unset): for preconditions whose check
// would cost as much as the operation itself.
#ifdef NDEBUG
#define KORVALIN_DEBUG_ASSERT(cond, msg) \
    do {                                 \
    } while (false)
#else
#define KORVALIN_DEBUG_ASSERT(cond, msg) KORVALIN_ASSERT(cond, msg)
#endif
