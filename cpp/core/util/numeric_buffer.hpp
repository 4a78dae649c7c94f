#pragma once
// Numeric output storage for large results: new elements are left
// uninitialised, so a matrix is written once, by the kernel that fills it,
// and allocations of several megabytes ask the kernel for huge pages, which
// makes touching a fresh matrix far cheaper.

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvalin::core {

// From this size on, storage is aligned to and rounded up to 2 MiB and
// marked for transparent huge pages.
inline constexpr std::size_t kHugeBufferBytes = std::size_t{4} << 20;

namespace detail {
// Storage of `bytes` bytes aligned for any numeric type; throws bad_alloc.
void* allocate_buffer_bytes(std::size_t bytes);
void release_buffer_bytes(void* p, std::size_t bytes) noexcept;
}  // namespace detail

template <class T>
struct BufferAllocator {
    static_assert(std::is_trivially_destructible_v<T>);
    using value_type = T;

    BufferAllocator() noexcept = default;
    template <class U>
    BufferAllocator(const BufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(detail::allocate_buffer_bytes(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { detail::release_buffer_bytes(p, n * sizeof(T)); }

    // Value-initialisation without arguments is skipped: new numbers are unset.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    friend bool operator==(const BufferAllocator&, const BufferAllocator<U>&) noexcept {
        return true;
    }
};

// Asks for huge pages on the whole 2 MiB pages inside [p, p + bytes) when the
// range spans at least kHugeBufferBytes: for storage just allocated and not
// yet touched (a vector after its first reserve). A hint; nothing changes
// when it is not taken.
void advise_huge_pages(const void* p, std::size_t bytes) noexcept;

// Reserves room for `n` elements of an empty vector, on huge pages when large.
template <class T, class Alloc>
void reserve_fresh(std::vector<T, Alloc>& v, std::size_t n) {
    const bool fresh = v.capacity() == 0;
    v.reserve(n);
    if (fresh) advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// A vector whose resize(n) leaves the new numbers unset.
template <class T>
using Buffer = std::vector<T, BufferAllocator<T>>;

}  // namespace korvalin::core
