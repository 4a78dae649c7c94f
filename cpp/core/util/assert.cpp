/*
 * Prints a failed invariant to stderr and aborts; the text is flushed first because abort need not
 * flush streams.
 */
#include "core/util/assert.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvalin::core::detail {

void assertion_failed(const char* condition, const char* message, const char* file, int line) noexcept {
    std::fprintf(stderr, "korvalin: internal invariant failed: %s (%s) at %s:%d\n", message, condition, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace korvalin::core::detail
