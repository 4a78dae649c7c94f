#pragma once
// Vectors whose new elements are left as they are: resize() does not zero
// what the caller overwrites at once (bytes a read fills, rows a builder
// writes one by one).

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvalin::core {

// std::allocator, except that value-initialisation (what resize() asks for)
// becomes default-initialisation, which for bytes and other plain numbers
// writes nothing.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    using value_type = T;

    UninitialisedAllocator() noexcept = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators are

    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };

    template <class U>
    void construct(U* where) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(where)) U;
    }
    template <class U, class... Args>
    void construct(U* where, Args&&... args) {
        ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
constexpr bool operator==(const UninitialisedAllocator<T>&, const UninitialisedAllocator<U>&) noexcept {
    return true;
}

template <class T>
using UninitialisedVector = std::vector<T, UninitialisedAllocator<T>>;

}  // namespace korvalin::core
