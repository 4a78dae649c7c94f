/*
 * Serves large requests as aligned blocks and small ones from malloc, both returned through free.
 */
#include "xtal/buffer/large_array.hpp"

#include <cstdlib>

#include <sys/mman.h>

namespace korvalin::xtal {

void* allocate_large(std::size_t bytes) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    void* p = nullptr;
    if (bytes >= kHuge) {
        const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        // Rounding turns 3 MiB into 4 MiB; near the top of size_t it wraps, p stays null and the
        // call throws.
        if (rounded >= bytes) p = std::aligned_alloc(kHuge, rounded);
        if (p) madvise(p, rounded, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
    } else {
        // malloc(0) may return null, which would pass for exhaustion below.
        p = std::malloc(bytes == 0 ? 1 : bytes);
    }
    if (!p) throw std::bad_alloc();
    return p;
}

void release_large(void* p) noexcept { std::free(p); }

}  // namespace korvalin::xtal
