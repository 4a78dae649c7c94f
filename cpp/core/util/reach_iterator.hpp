#pragma once
// A character iterator over text in memory that records the furthest
// position any copy of it has reached, for stream parsers (nlohmann-json's
// event interface) whose callers want to know where in the text an event
// happened.

#include <cstddef>
#include <iterator>

namespace korvalin::core {

class ReachIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // `reached` (may be null, as for an end iterator) is moved forward as the
    // iterator advances past it.
    ReachIterator(const char* at, const char** reached) : at_(at), reached_(reached) {}

    reference operator*() const { return *at_; }
    ReachIterator& operator++() {
        ++at_;
        if (reached_ != nullptr && at_ > *reached_) *reached_ = at_;
        return *this;
    }
    ReachIterator operator++(int) {
        ReachIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const ReachIterator& a, const ReachIterator& b) { return a.at_ == b.at_; }

private:
    const char* at_;
    const char** reached_;
};

}  // namespace korvalin::core
