/*
 * Serves numeric storage from two sources split by byte count: operator new below the threshold,
 * posix_memalign at or above it. Release repeats that size test to pick the matching deallocator,
 * since no record of the source is kept. A separate function advises huge pages on memory obtained
 * elsewhere.
 */
#include "core/util/numeric_buffer.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvalin::core::detail {

namespace {

constexpr std::size_t kHugeThreshold = kHugeBufferBytes;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Rounds up to whole pages: 5 MiB becomes 6 MiB, 4 MiB stays.
std::size_t rounded(std::size_t bytes) noexcept { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocate_buffer_bytes(std::size_t bytes) {
    if (bytes < kHugeThreshold) return ::operator new(bytes);
    // Keeps the addition in rounded() from wrapping to a tiny size.
    if (bytes > std::numeric_limits<std::size_t>::max() - kHugePage) throw std::bad_alloc();
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, rounded(bytes)) != 0) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    (void)madvise(p, rounded(bytes), MADV_HUGEPAGE);  // a hint: failure changes nothing
#endif
    return p;
}

void release_buffer_bytes(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    // `bytes` must be the count passed at allocation; one across the threshold would pick the
    // wrong deallocator.
    if (bytes < kHugeThreshold) {
        ::operator delete(p);
    } else {
        std::free(p);
    }
}

}  // namespace korvalin::core::detail

namespace korvalin::core {

void advise_huge_pages(const void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p == nullptr || bytes < kHugeBufferBytes) return;
    constexpr std::uintptr_t kPage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    // Rounds inward so the advice stays off neighbouring memory: 6 MiB starting at address 3 MiB
    // gives 4 to 8 MiB.
    const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (begin + bytes) & ~(kPage - 1);
    if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace korvalin::core
