#pragma once
// Small blocks kept by each thread for its next allocations of their size.
//
// A read of a small file makes a few dozen blocks that all live and die
// together: the control blocks of its shared columns (a reference count and
// a vector, 40 bytes each) and of its payload. Through malloc most of them
// overflow the allocator's per-thread caches (seven blocks of a size) into
// its slower bins, and a payload's block (over a kilobyte) sends it through
// a consolidation of those bins on every read. The pool keeps such blocks on
// per-thread lists by size class (64 bytes to 2 KiB, up to 256 KiB of each
// class a thread: the models of a ragged ensemble of a hundred models hold
// some three thousand such blocks at once), so that the next read takes them
// back at the cost of a list push and pop. A block freed on another thread joins that thread's
// list; a thread's lists are freed when it exits. Builds for the address
// sanitizer take every block from the heap, so that it sees each one.

#include <cstddef>
#include <new>

namespace korvalin::core {

namespace block_pool {

// A block of at least `bytes` bytes, aligned as operator new aligns.
void* take(std::size_t bytes);
// Gives back a block that take(bytes) gave, with the same `bytes`.
void give(void* block, std::size_t bytes) noexcept;

}  // namespace block_pool

// An allocator of pooled blocks, for allocate_shared.
template <class T>
struct PooledAllocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "pooled blocks have operator new's alignment");
    using value_type = T;

    PooledAllocator() noexcept = default;
    template <class U>
    PooledAllocator(const PooledAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(block_pool::take(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept { block_pool::give(block, n * sizeof(T)); }

    template <class U>
    friend bool operator==(const PooledAllocator&, const PooledAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace korvalin::core
