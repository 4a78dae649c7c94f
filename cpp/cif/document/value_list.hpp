#pragma once
// The values of one CIF column: a vector whose first value is held in
// place, so that a column of one value (every item outside a loop) costs no
// allocation of its own.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "cif/document/value.hpp"

namespace korvalin::cif {

class ValueList {
public:
    using value_type = CifValue;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = CifValue&;
    using const_reference = const CifValue&;
    using iterator = CifValue*;
    using const_iterator = const CifValue*;

    ValueList() noexcept {}
    ValueList(std::initializer_list<CifValue> values) {
        reserve(values.size());
        for (const CifValue& v : values) emplace_back(v);
    }
    ValueList(const ValueList& other) {
        reserve(other.size_);
        for (const CifValue& v : other) emplace_back(v);
    }
    ValueList(ValueList&& other) noexcept { take(std::move(other)); }
    ValueList& operator=(const ValueList& other) {
        if (this != &other) {
            ValueList copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ValueList& operator=(ValueList&& other) noexcept {
        if (this != &other) {
            release();
            take(std::move(other));
        }
        return *this;
    }
    ~ValueList() { release(); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return heap_ ? capacity_ : 1; }

    CifValue* data() noexcept { return heap_ ? heap_ : inline_slot(); }
    const CifValue* data() const noexcept { return heap_ ? heap_ : inline_slot(); }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size_; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size_; }
    CifValue& operator[](std::size_t i) noexcept { return data()[i]; }
    const CifValue& operator[](std::size_t i) const noexcept { return data()[i]; }
    CifValue& front() noexcept { return data()[0]; }
    const CifValue& front() const noexcept { return data()[0]; }
    CifValue& back() noexcept { return data()[size_ - 1]; }
    const CifValue& back() const noexcept { return data()[size_ - 1]; }

    void reserve(std::size_t room) {
        if (room > capacity()) move_to(room);
    }
    template <class... Args>
    CifValue& emplace_back(Args&&... args) {
        if (size_ == capacity()) {
            // The arguments may name one of the values that are about to move.
            CifValue made(std::forward<Args>(args)...);
            move_to(std::max<std::size_t>(4, 2 * size_));
            return place(std::move(made));
        }
        CifValue* slot = new (data() + size_) CifValue(std::forward<Args>(args)...);
        ++size_;
        return *slot;
    }
    void push_back(const CifValue& value) { emplace_back(value); }
    void push_back(CifValue&& value) { emplace_back(std::move(value)); }
    // Appends the values a random-access range makes (each element of the
    // range is what one value is built from); only at the end.
    template <class It>
    iterator insert(const_iterator at, It first, It last) {
        const auto offset = static_cast<std::size_t>(at - data());
        const auto count = static_cast<std::size_t>(std::distance(first, last));
        if (size_ + count > capacity()) move_to(std::max(size_ + count, 2 * size_));
        for (; first != last; ++first) {
            new (data() + size_) CifValue(*first);
            ++size_;
        }
        return data() + offset;
    }
    void clear() noexcept {
        std::destroy(begin(), end());
        size_ = 0;
    }

    friend bool operator==(const ValueList& a, const ValueList& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const ValueList& a, const std::vector<CifValue>& b) noexcept {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    CifValue* inline_slot() noexcept { return std::launder(reinterpret_cast<CifValue*>(inline_)); }
    const CifValue* inline_slot() const noexcept { return std::launder(reinterpret_cast<const CifValue*>(inline_)); }

    CifValue& place(CifValue&& value) noexcept {
        CifValue* slot = new (data() + size_) CifValue(std::move(value));
        ++size_;
        return *slot;
    }
    // Moves the values into a new allocation of `room` values.
    void move_to(std::size_t room) {
        auto* fresh =
            static_cast<CifValue*>(::operator new(room * sizeof(CifValue), std::align_val_t{alignof(CifValue)}));
        CifValue* old = data();
        for (std::size_t i = 0; i < size_; ++i) {
            new (fresh + i) CifValue(std::move(old[i]));
            old[i].~CifValue();
        }
        free_heap();
        heap_ = fresh;
        capacity_ = room;
    }
    void free_heap() noexcept {
        if (heap_) ::operator delete(heap_, std::align_val_t{alignof(CifValue)});
        heap_ = nullptr;
        capacity_ = 0;
    }
    void release() noexcept {
        clear();
        free_heap();
    }
    void take(ValueList&& other) noexcept {
        if (other.heap_) {
            heap_ = std::exchange(other.heap_, nullptr);
            capacity_ = std::exchange(other.capacity_, 0);
            size_ = std::exchange(other.size_, 0);
            return;
        }
        if (other.size_ == 1) {
            new (inline_slot()) CifValue(std::move(*other.inline_slot()));
            other.inline_slot()->~CifValue();
        }
        size_ = std::exchange(other.size_, 0);
    }

    CifValue* heap_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    alignas(CifValue) unsigned char inline_[sizeof(CifValue)];
};

}  // namespace korvalin::cif
