#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace korvalin::core {

// Compressed sparse rows: row i is values[offsets[i] .. offsets[i + 1]).
template <typename T>
struct Csr {
    std::vector<std::size_t> offsets{0};
    std::vector<T> values;

    std::size_t rows() const noexcept { return offsets.empty() ? 0 : offsets.size() - 1; }
    std::span<const T> row(std::size_t i) const noexcept {
        if (i + 1 >= offsets.size()) return {};
        return std::span<const T>(values).subspan(offsets[i], offsets[i + 1] - offsets[i]);
    }
};

// Builds a Csr from per-row degrees known up front: the value buffer is
// allocated once, each row takes at most its degree (further values are
// ignored), and `finish` closes the gaps of rows that got fewer.
template <typename T>
class CsrBuilder {
public:
    static CsrBuilder with_degrees(std::span<const std::size_t> degrees) {
        CsrBuilder b;
        b.offsets_.resize(degrees.size() + 1);
        b.offsets_[0] = 0;
        for (std::size_t i = 0; i < degrees.size(); ++i) {
            const std::size_t prev = b.offsets_[i];
            b.offsets_[i + 1] = degrees[i] > std::numeric_limits<std::size_t>::max() - prev
                                    ? std::numeric_limits<std::size_t>::max()
                                    : prev + degrees[i];
        }
        b.cursor_.assign(b.offsets_.begin(), b.offsets_.end() - 1);
        b.values_.resize(b.offsets_.back());
        return b;
    }

    std::size_t rows() const noexcept { return cursor_.size(); }

    // Stores `value` in the next free slot of `row`; ignored when the row is
    // full or does not exist.
    void push(std::size_t row, T value) {
        if (row >= cursor_.size()) return;
        std::size_t& at = cursor_[row];
        if (at >= offsets_[row + 1] || at >= values_.size()) return;
        values_[at++] = std::move(value);
    }

    Csr<T> finish() && {
        Csr<T> out;
        out.offsets.clear();
        out.offsets.reserve(cursor_.size() + 1);
        out.offsets.push_back(0);
        std::size_t w = 0;
        for (std::size_t i = 0; i < cursor_.size(); ++i) {
            for (std::size_t j = offsets_[i]; j < cursor_[i]; ++j) {
                if (w != j) values_[w] = std::move(values_[j]);
                ++w;
            }
            out.offsets.push_back(w);
        }
        values_.resize(w);
        out.values = std::move(values_);
        return out;
    }

private:
    std::vector<std::size_t> cursor_;
    std::vector<std::size_t> offsets_;
    std::vector<T> values_;
};

}  // namespace korvalin::core
