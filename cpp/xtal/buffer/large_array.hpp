#pragma once
// Arrays of millions of numbers read straight from files (reflection
// columns, density grids): elements are not zero-filled before the reader
// writes them, and blocks of 2 MiB and more are aligned to 2 MiB and offered
// to the kernel as huge pages, so that they fault in 512 times fewer steps.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace korvalin::xtal {

// Memory of at least `bytes`, released with release_large; throws
// std::bad_alloc when none is available.
void* allocate_large(std::size_t bytes);
void release_large(void* p) noexcept;

// Default construction leaves a trivial element uninitialised (a value or a
// fill argument still initialises it).
template <typename T>
struct LargeArrayAllocator {
    using value_type = T;

    LargeArrayAllocator() = default;
    template <typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocate_large(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { release_large(p); }

    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    friend bool operator==(const LargeArrayAllocator&, const LargeArrayAllocator<U>&) noexcept {
        return true;
    }
};

template <typename T>
using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

}  // namespace korvalin::xtal
