#pragma once
// A vector whose first N elements live inside it: a list that stays that
// short takes no heap block of its own (findings and CIF items are made by
// the thousand with one or two entries); past N the elements move to the heap
// together and the list grows as a vector does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvalin::core {

template <class T, std::size_t N, class Size = std::size_t>
class InlineVector {
    static_assert(N >= 1, "an inline vector holds at least one element inside it");

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;
    static constexpr std::size_t kInline = N;

    InlineVector() noexcept {}
    InlineVector(std::initializer_list<T> values) {
        reserve(values.size());
        for (const T& v : values) emplace_back(v);
    }
    InlineVector(const InlineVector& other) {
        reserve(other.size_);
        for (const T& v : other) emplace_back(v);
    }
    InlineVector(InlineVector&& other) noexcept { take(other); }
    InlineVector& operator=(const InlineVector& other) {
        if (this == &other) return *this;
        clear();
        reserve(other.size_);
        for (const T& v : other) emplace_back(v);
        return *this;
    }
    InlineVector& operator=(InlineVector&& other) noexcept {
        if (this == &other) return *this;
        release();
        take(other);
        return *this;
    }
    ~InlineVector() { release(); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Elements held without growing: N until the elements move to the heap.
    std::size_t capacity() const noexcept { return capacity_; }
    // The elements of the heap block, 0 while the elements are inline.
    std::size_t heap_capacity() const noexcept { return heap_ != nullptr ? capacity_ : 0; }

    T* data() noexcept { return heap_ != nullptr ? heap_ : inline_slots(); }
    const T* data() const noexcept { return heap_ != nullptr ? heap_ : inline_slots(); }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size_; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size_; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    T& operator[](std::size_t i) noexcept { return data()[i]; }
    const T& operator[](std::size_t i) const noexcept { return data()[i]; }
    // Throws std::out_of_range past the end.
    T& at(std::size_t i) {
        if (i >= size_) throw std::out_of_range("inline vector index out of range");
        return data()[i];
    }
    const T& at(std::size_t i) const {
        if (i >= size_) throw std::out_of_range("inline vector index out of range");
        return data()[i];
    }
    T& front() noexcept { return data()[0]; }
    const T& front() const noexcept { return data()[0]; }
    T& back() noexcept { return data()[size_ - 1]; }
    const T& back() const noexcept { return data()[size_ - 1]; }

    void reserve(std::size_t n) {
        if (n > capacity_) grow(n);
    }
    void clear() noexcept {
        std::destroy_n(data(), size_);
        size_ = 0;
    }
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    // Builds the element in place, by its constructor or, for an aggregate,
    // from its members.
    template <class... Args>
    T& emplace_back(Args&&... args) {
        return emplace_made([&] { return make(std::forward<Args>(args)...); });
    }
    // Builds the element that `made` returns right in its slot.
    template <class Make>
    T& emplace_made(Make&& made) {
        if (size_ == capacity_) {
            // What `made` reads may be an element of this list: made before it grows.
            T value = made();
            grow(std::size_t{size_} + 1);
            return *::new (static_cast<void*>(data() + size_++)) T(std::move(value));
        }
        T* slot = ::new (static_cast<void*>(data() + size_)) T(made());
        ++size_;
        return *slot;
    }
    // Appends the elements a random-access range makes (each element of the
    // range is what one element is built from); only at the end.
    template <class It>
    iterator insert(const_iterator at, It first, It last) {
        const auto offset = static_cast<std::size_t>(at - data());
        reserve(std::size_t{size_} + static_cast<std::size_t>(std::distance(first, last)));
        for (; first != last; ++first) {
            ::new (static_cast<void*>(data() + size_)) T(*first);
            ++size_;
        }
        return data() + offset;
    }

    friend bool operator==(const InlineVector& a, const InlineVector& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const InlineVector& a, const std::vector<T>& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    template <class... Args>
    static T make(Args&&... args) {
        if constexpr (std::is_constructible_v<T, Args&&...>) return T(std::forward<Args>(args)...);
        else return T{std::forward<Args>(args)...};
    }

    T* inline_slots() noexcept { return std::launder(reinterpret_cast<T*>(inline_)); }
    const T* inline_slots() const noexcept { return std::launder(reinterpret_cast<const T*>(inline_)); }

    // Room for at least n elements, at least twice the current room.
    void grow(std::size_t n) {
        constexpr std::size_t kMost = std::numeric_limits<Size>::max();
        if (n > kMost) throw std::length_error("inline vector too long");
        const std::size_t room =
            std::clamp<std::size_t>(std::max<std::size_t>(2 * std::size_t{capacity_}, 4), n, kMost);
        std::allocator<T> allocator;
        T* block = allocator.allocate(room);
        T* from = data();
        std::uninitialized_move_n(from, size_, block);
        std::destroy_n(from, size_);
        if (heap_ != nullptr) allocator.deallocate(heap_, capacity_);
        heap_ = block;
        capacity_ = static_cast<Size>(room);
    }
    // Moves the other's elements here (this list holds none) and leaves it empty.
    void take(InlineVector& other) noexcept {
        if (other.heap_ != nullptr) {
            heap_ = std::exchange(other.heap_, nullptr);
            capacity_ = std::exchange(other.capacity_, static_cast<Size>(N));
        } else {
            std::uninitialized_move_n(other.inline_slots(), other.size_, inline_slots());
            std::destroy_n(other.inline_slots(), other.size_);
        }
        size_ = std::exchange(other.size_, 0);
    }
    // Destroys the elements and gives back the heap block.
    void release() noexcept {
        clear();
        if (heap_ != nullptr) {
            std::allocator<T>().deallocate(heap_, capacity_);
            heap_ = nullptr;
            capacity_ = static_cast<Size>(N);
        }
    }

    T* heap_ = nullptr;
    Size size_ = 0;
    Size capacity_ = static_cast<Size>(N);
    alignas(T) unsigned char inline_[N * sizeof(T)];
};

}  // namespace korvalin::core
