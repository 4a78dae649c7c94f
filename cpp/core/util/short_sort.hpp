#pragma once
// Sorting the many short runs of a bucketed layout (a cell's entries, an
// atom's partners): a run of up to `limit` elements by insertion, which
// beats std::sort on a few elements already nearly in order; a longer one
// by std::sort. The order is by `less`; equal elements of a run sorted by
// insertion keep their order.

#include <algorithm>
#include <cstddef>
#include <functional>

namespace korvalin::core {

template <class T, class Less = std::less<T>>
void sort_short_run(T* first, T* last, std::size_t limit, Less less = {}) {
    if (static_cast<std::size_t>(last - first) > limit) {
        std::sort(first, last, less);
        return;
    }
    for (T* p = first + (first != last ? 1 : 0); p < last; ++p) {
        const T value = *p;
        T* q = p;
        for (; q > first && less(value, *(q - 1)); --q) *q = *(q - 1);
        *q = value;
    }
}

}  // namespace korvalin::core
