#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/util/block_pool.hpp"

namespace korvalin::core {

// A reference-counted vector that is copied on its first write.
//
// Copying a SharedVec copies a reference, never the elements; `mut()` gives
// write access and copies the elements first when another SharedVec still
// refers to them. Every bulk column of the structure model is one of these, so
// copying a payload costs a handful of reference-count increments.
//
// Not synchronised: one SharedVec object may be written by one thread at a
// time; distinct SharedVec objects sharing storage may be used from any thread
// (the shared storage itself is never written while shared).
template <typename T>
class SharedVec {
public:
    using value_type = T;
    using size_type = std::size_t;
    using const_iterator = typename std::vector<T>::const_iterator;

    SharedVec() = default;
    explicit SharedVec(std::vector<T> values) : data_(values.empty() ? nullptr : storage(std::move(values))) {}
    SharedVec(std::initializer_list<T> values) : SharedVec(std::vector<T>(values)) {}
    SharedVec(size_type count, const T& value) : SharedVec(std::vector<T>(count, value)) {}

    size_type size() const noexcept { return data_ ? data_->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    const T* data() const noexcept { return data_ ? data_->data() : nullptr; }
    std::span<const T> span() const noexcept { return {data(), size()}; }
    operator std::span<const T>() const noexcept { return span(); }
    const T& operator[](size_type i) const noexcept { return (*data_)[i]; }
    const T& front() const noexcept { return data_->front(); }
    const T& back() const noexcept { return data_->back(); }
    const_iterator begin() const noexcept { return data_ ? data_->cbegin() : const_iterator{}; }
    const_iterator end() const noexcept { return data_ ? data_->cend() : const_iterator{}; }

    // Write access; copies the elements first when they are shared. Storage
    // is only ever made by storage(), so a count of one is storage that is
    // there and not shared.
    std::vector<T>& mut() {
        if (data_.use_count() == 1) [[likely]]
            return *data_;
        return make_unique_storage();
    }

    void push_back(const T& value) { mut().push_back(value); }
    void push_back(T&& value) { mut().push_back(std::move(value)); }
    void clear() noexcept { data_.reset(); }

    // Takes the elements out; copies them only when they are shared.
    std::vector<T> into_vector() && {
        if (!data_) return {};
        if (data_.use_count() == 1) {
            std::vector<T> out = std::move(*data_);
            data_.reset();
            return out;
        }
        std::vector<T> out = *data_;
        data_.reset();
        return out;
    }

    // True when both refer to the same storage (both empty counts as sharing).
    bool shares_storage_with(const SharedVec& other) const noexcept { return data_ == other.data_; }
    bool is_shared() const noexcept { return data_ && data_.use_count() > 1; }
    std::size_t heap_bytes() const noexcept { return data_ ? data_->capacity() * sizeof(T) : 0; }

    friend bool operator==(const SharedVec& a, const SharedVec& b) {
        if (a.data_ == b.data_) return true;
        if (a.size() != b.size()) return false;
        for (size_type i = 0; i < a.size(); ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    }

private:
    // The first write to empty storage, or to storage another SharedVec
    // still refers to: kept out of line so that every other write is a
    // count check.
    [[gnu::noinline]] std::vector<T>& make_unique_storage() {
        data_ = data_ ? storage(*data_) : storage();
        return *data_;
    }
    // Storage with its reference count in one pooled block (a structure's
    // columns make dozens of these blocks together).
    template <class... Args>
    static std::shared_ptr<std::vector<T>> storage(Args&&... args) {
        return std::allocate_shared<std::vector<T>>(PooledAllocator<std::vector<T>>{}, std::forward<Args>(args)...);
    }

    std::shared_ptr<std::vector<T>> data_;
};

}  // namespace korvalin::core
