#pragma once
// Numeric output storage whose new elements are left uninitialised, so that
// a large result is written once, by the kernel that fills it, instead of
// being zeroed first.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvalin::geom {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() noexcept = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A vector whose resize(n) leaves the new numbers unset.
template <class T>
using Buffer = std::vector<T, DefaultInitAllocator<T>>;

}  // namespace korvalin::geom
