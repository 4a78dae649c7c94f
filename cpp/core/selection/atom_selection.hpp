#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/util/shared_vec.hpp"

namespace korvalin::core {

// A half-open run of atom rows [start, end).
struct AtomRun {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    friend bool operator==(const AtomRun&, const AtomRun&) = default;
};

// A list of runs that keeps its first four runs inline, so a selection of a
// few contiguous blocks costs no heap allocation.
class RunList {
public:
    static constexpr std::size_t inline_capacity = 4;

    RunList() = default;
    std::size_t size() const noexcept { return heap_.empty() ? inline_size_ : heap_.size(); }
    bool empty() const noexcept { return size() == 0; }
    bool on_heap() const noexcept { return !heap_.empty(); }
    const AtomRun* data() const noexcept { return heap_.empty() ? inline_.data() : heap_.data(); }
    std::span<const AtomRun> span() const noexcept { return {data(), size()}; }
    const AtomRun& operator[](std::size_t i) const noexcept { return data()[i]; }
    const AtomRun& back() const noexcept { return data()[size() - 1]; }
    const AtomRun* begin() const noexcept { return data(); }
    const AtomRun* end() const noexcept { return data() + size(); }

    void push_back(AtomRun run);
    // Appends in ascending order, merging a run that starts at or below the
    // end of the last run into it.
    void append_merging(AtomRun run);

private:
    AtomRun& last() noexcept { return heap_.empty() ? inline_[inline_size_ - 1] : heap_.back(); }

    std::array<AtomRun, inline_capacity> inline_{};
    std::uint8_t inline_size_ = 0;
    std::vector<AtomRun> heap_;
};

class SelectionIter;

// An immutable, ascending set of atom rows of one structure, held in the
// cheapest of six forms for its density.
class AtomSelection {
public:
    struct Empty {};
    struct All {
        std::uint32_t n = 0;
    };
    struct Range {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
    };
    struct Runs {
        RunList runs;
    };
    struct Sorted {
        std::vector<std::uint32_t> indices;
    };
    // Bit i is bit (i mod 64), least significant first, of word (i div 64);
    // bits at or beyond `bits` are zero. The words are shared between copies.
    struct Bitmap {
        SharedVec<std::uint64_t> words;
        std::uint32_t bits = 0;
    };
    using Form = std::variant<Empty, All, Range, Runs, Sorted, Bitmap>;

    enum class Kind : std::uint8_t { Empty, All, Range, Runs, Sorted, Bitmap };

    AtomSelection() = default;
    AtomSelection(Empty) {}
    AtomSelection(All all) : form_(all) {}
    AtomSelection(Range range) : form_(range) {}
    AtomSelection(Runs runs) : form_(std::move(runs)) {}
    AtomSelection(Sorted sorted) : form_(std::move(sorted)) {}
    AtomSelection(Bitmap bitmap) : form_(std::move(bitmap)) {}

    static AtomSelection empty() { return {}; }
    static AtomSelection all(std::uint32_t n) { return All{n}; }
    static AtomSelection range(std::uint32_t start, std::uint32_t end) { return Range{start, end}; }

    // Takes strictly ascending indices and picks the form. Indices that are not
    // strictly ascending are refused by an assertion in debug builds.
    static AtomSelection from_sorted(std::vector<std::uint32_t> indices);
    // The union of any runs, in any order, overlapping or empty.
    static AtomSelection from_runs(std::span<const AtomRun> runs);
    static AtomSelection from_runs(std::initializer_list<AtomRun> runs) {
        return from_runs(std::span<const AtomRun>(runs.begin(), runs.size()));
    }

    Kind kind() const noexcept { return static_cast<Kind>(form_.index()); }
    const Form& form() const noexcept { return form_; }

    std::uint64_t len() const noexcept;
    bool is_empty() const noexcept { return len() == 0; }
    bool contains(std::uint32_t index) const noexcept;

    SelectionIter iter() const noexcept;
    SelectionIter begin() const noexcept;
    static constexpr std::nullopt_t end() noexcept { return std::nullopt; }

    // Every member in ascending order.
    std::vector<std::uint32_t> to_vector() const;

    // Set algebra; none modifies its operands. An `All` operand stands for
    // every atom of the structure the other operand belongs to.
    friend AtomSelection union_of(const AtomSelection& a, const AtomSelection& b);
    friend AtomSelection intersect(const AtomSelection& a, const AtomSelection& b);
    friend AtomSelection difference(const AtomSelection& a, const AtomSelection& b);

private:
    Form form_;
};

AtomSelection union_of(const AtomSelection& a, const AtomSelection& b);
AtomSelection intersect(const AtomSelection& a, const AtomSelection& b);
AtomSelection difference(const AtomSelection& a, const AtomSelection& b);

// What the iterators of a selection walk: the indices [first, end), or the
// runs, sorted indices or bitmap words the selection stores.
struct SelectionForm {
    enum class Mode : std::uint8_t { Span, Runs, Sorted, Bitmap };
    Mode mode = Mode::Span;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    std::span<const AtomRun> runs;
    std::span<const std::uint32_t> sorted;
    std::span<const std::uint64_t> words;

    static SelectionForm of(const AtomSelection& selection) noexcept;
};

// Ascending iterator over the members of a selection. Usable as a C++ range
// iterator (compared with std::nullopt as its end) or through next().
class SelectionIter {
public:
    explicit SelectionIter(const AtomSelection& selection) noexcept;

    std::optional<std::uint32_t> next() noexcept;
    // Exact number of members not yet returned.
    std::uint64_t size_hint() const noexcept;

    // Range-for support.
    std::uint32_t operator*() const noexcept { return *current_; }
    SelectionIter& operator++() noexcept {
        current_ = next();
        return *this;
    }
    bool operator==(std::nullopt_t) const noexcept { return !current_.has_value(); }

private:
    friend class AtomSelection;
    void prime() noexcept { current_ = next(); }

    using Mode = SelectionForm::Mode;
    Mode mode_ = Mode::Span;
    std::uint32_t next_ = 0;
    std::uint32_t end_ = 0;
    std::span<const AtomRun> runs_;
    std::size_t run_index_ = 0;
    std::span<const std::uint32_t> sorted_;
    std::span<const std::uint64_t> words_;
    std::size_t word_index_ = 0;
    std::uint64_t word_bits_ = 0;
    bool started_ = false;
    std::optional<std::uint32_t> current_;
};

// Ascending iterator over the members of a selection as maximal half-open
// runs: consecutive members come as one run, so a scan can work a block at a
// time whatever the selection's form. The index 2^32 - 1, which no atom can
// have, is never part of a run.
class RunIter {
public:
    explicit RunIter(const AtomSelection& selection) noexcept;

    std::optional<AtomRun> next() noexcept;

private:
    using Mode = SelectionForm::Mode;
    Mode mode_ = Mode::Span;
    std::uint32_t start_ = 0;
    std::uint32_t end_ = 0;
    std::span<const AtomRun> runs_;
    std::span<const std::uint32_t> sorted_;
    std::span<const std::uint64_t> words_;
    std::uint64_t bit_ = 0;
};

// Writes the members of bitmap words (word w holds indices 64w to 64w + 63)
// from word `first` on in ascending order from `write`, stopping at `stop`
// or after the last word an index below 2^32 can be in; where the writing
// stopped.
std::uint32_t* unpack_bitmap(std::span<const std::uint64_t> words, std::uint32_t* write, std::uint32_t* stop,
                             std::size_t first = 0) noexcept;

inline SelectionIter AtomSelection::iter() const noexcept { return SelectionIter(*this); }
inline SelectionIter AtomSelection::begin() const noexcept {
    SelectionIter it(*this);
    it.prime();
    return it;
}

}  // namespace korvalin::core
