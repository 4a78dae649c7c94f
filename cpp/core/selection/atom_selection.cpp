/*
 * Holds a set of 32-bit indices in whichever of six forms suits it, from an empty marker or a
 * half-open range to short run lists, sorted lists and bitmaps. Builders turn raw indices or runs
 * into one of these forms, and the set operations pass computed results back through the same
 * builders or pick a simple form directly. Readers first flatten a selection into a SelectionForm,
 * which the member iterator and the run iterator then walk in ascending order. Everything relies
 * on members and runs being stored in ascending order, and on bitmap bits past the stated length
 * being clear.
 */
#include "core/selection/atom_selection.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>

#include "core/column/bit_vec.hpp"
#include "core/util/assert.hpp"

namespace korvalin::core {
namespace {

// Runs are half-open, so a run holding index x needs an end of x + 1. For this value that sum
// would wrap to 0, which is why code that builds runs or bitmaps treats it separately and only the
// sorted form can hold it.
constexpr std::uint32_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();
// Beyond this word an index would not fit in 32 bits.
constexpr std::size_t kMaxWordIndex = (std::size_t{1} << 26) - 1;

// Expects runs that are already ascending and non-empty, as append_merging leaves them, and picks
// the simplest form: no runs become Empty and a single run becomes a Range.
AtomSelection from_run_list(RunList runs) {
    if (runs.empty()) return AtomSelection::empty();
    if (runs.size() == 1) return AtomSelection::range(runs[0].start, runs[0].end);
    return AtomSelection::Runs{std::move(runs)};
}

// For 70 bits this makes two words, and with value set the second keeps only its low 70 % 64 = 6
// bits. Counting works on whole words, so bits past the length must stay clear. A multiple of 64
// skips the mask, since (1 << 0) - 1 would wipe a last word that should be full.
SharedVec<std::uint64_t> filled_words(std::uint32_t bits, bool value) {
    std::size_t words = (std::size_t{bits} + 63) / 64;
    std::vector<std::uint64_t> out(words, value ? ~std::uint64_t{0} : 0);
    if (value && bits % 64 != 0) out.back() = (std::uint64_t{1} << (bits % 64)) - 1;
    return SharedVec<std::uint64_t>(std::move(out));
}

}  // namespace

// An empty heap_ means the runs still live in the inline array. The first push beyond its capacity
// copies them all to the heap, and from then on later runs go there too, so the order is kept
// across the switch.
void RunList::push_back(AtomRun run) {
    if (heap_.empty() && inline_size_ < inline_capacity) {
        inline_[inline_size_++] = run;
        return;
    }
    if (heap_.empty()) {
        heap_.reserve(inline_capacity * 2);
        heap_.assign(inline_.begin(), inline_.begin() + inline_size_);
    }
    heap_.push_back(run);
}

// Only the last run is compared, so callers must add runs by ascending start. Touching runs join:
// [1, 3) then [3, 5) gives [1, 5). The larger end is kept because the new run may lie inside the
// tail: [1, 10) then [2, 4) stays [1, 10).
void RunList::append_merging(AtomRun run) {
    if (!empty() && run.start <= back().end) {
        AtomRun& tail = last();
        tail.end = std::max(tail.end, run.end);
        return;
    }
    push_back(run);
}

// Tries the forms from most to least compact: Empty, Range, Runs, then Sorted or Bitmap by
// density. The input must be strictly ascending without duplicates, which is checked only when
// NDEBUG is not defined.
AtomSelection AtomSelection::from_sorted(std::vector<std::uint32_t> v) {
#ifndef NDEBUG
    for (std::size_t i = 1; i < v.size(); ++i)
        KORVALIN_ASSERT(v[i - 1] < v[i], "selection indices must be strictly ascending");
#endif
    const std::size_t len = v.size();
    if (len == 0) return Empty{};
    const std::uint32_t first = v.front();
    const std::uint32_t last = v.back();
    // With distinct ascending indices, the span equals the count only when there are no gaps: {5,
    // 6, 7} has 7 - 5 + 1 = 3 members and becomes [5, 8).
    if (last != kMaxIndex && std::uint64_t{static_cast<std::uint32_t>(last - first)} + 1 == len)
        return Range{first, last + 1};
    if (first != kMaxIndex) {
        RunList runs;
        bool ok = true;
        for (std::uint32_t x : v) {
            if (x == kMaxIndex) {
                ok = false;
                break;
            }
            if (!runs.empty() && runs.back().end == x) {
                runs.append_merging(AtomRun{x, x + 1});
            } else {
                // Gives up once another run would outgrow the inline storage, so this attempt does
                // not allocate and scattered input leaves the loop early.
                if (runs.size() == RunList::inline_capacity) {
                    ok = false;
                    break;
                }
                runs.push_back(AtomRun{x, x + 1});
            }
        }
        // Runs must average more than two members to be worth it. {1, 2, 3, 10, 11} has 2 runs for
        // 5 indices, and 4 < 5 passes; {1, 2, 10, 11} fails with 4 < 4 and goes on to the density
        // test.
        if (ok && 2 * runs.size() < len) return Runs{std::move(runs)};
    }
    // A bitmap is chosen when at least one index in 16 up to the last is present. {0, 31} gives 32
    // < 32, so it becomes a bitmap of 32 bits, while {0, 100} gives 32 < 101 and stays sorted. The
    // largest index must stay sorted, because last + 1 below would wrap to 0.
    if (last == kMaxIndex || 16 * std::uint64_t{len} < std::uint64_t{last} + 1) return Sorted{std::move(v)};
    const std::uint32_t bits = last + 1;
    SharedVec<std::uint64_t> words = filled_words(bits, false);
    auto& w = words.mut();
    for (std::uint32_t x : v)
        if (x < bits) w[x / 64] |= std::uint64_t{1} << (x % 64);
    return Bitmap{std::move(words), bits};
}

// Accepts runs in any order, overlapping or empty. Empty and inverted ones are dropped first, then
// sorting by start meets the order append_merging needs: [5, 8), [1, 3), [8, 9) becomes [1, 3),
// [5, 9).
AtomSelection AtomSelection::from_runs(std::span<const AtomRun> input) {
    std::vector<AtomRun> kept;
    kept.reserve(input.size());
    for (const AtomRun& r : input)
        if (r.start < r.end) kept.push_back(r);
    std::stable_sort(kept.begin(), kept.end(), [](const AtomRun& a, const AtomRun& b) { return a.start < b.start; });
    RunList runs;
    for (const AtomRun& r : kept) runs.append_merging(r);
    return from_run_list(std::move(runs));
}

// Each form is counted without visiting members one by one. Run lengths are simply added, so
// overlapping runs would be counted twice, and an inverted range or run counts as 0.
std::uint64_t AtomSelection::len() const noexcept {
    switch (kind()) {
        case Kind::Empty: return 0;
        case Kind::All: return std::get<All>(form_).n;
        case Kind::Range: {
            const auto& r = std::get<Range>(form_);
            return r.start < r.end ? r.end - r.start : 0;
        }
        case Kind::Runs: {
            std::uint64_t total = 0;
            for (const AtomRun& r : std::get<Runs>(form_).runs) total += r.start < r.end ? r.end - r.start : 0;
            return total;
        }
        case Kind::Sorted: return std::get<Sorted>(form_).indices.size();
        // Counts whole words without looking at the bitmap's length, which is why builders must
        // leave the bits past it clear.
        case Kind::Bitmap: return static_cast<std::uint32_t>(count_set_bits(std::get<Bitmap>(form_).words.span()));
    }
    return 0;
}

bool AtomSelection::contains(std::uint32_t i) const noexcept {
    switch (kind()) {
        case Kind::Empty: return false;
        case Kind::All: return i < std::get<All>(form_).n;
        case Kind::Range: {
            const auto& r = std::get<Range>(form_);
            return r.start <= i && i < r.end;
        }
        case Kind::Runs: {
            const auto& runs = std::get<Runs>(form_).runs;
            // Ascending, disjoint runs also have ascending ends, so a binary search finds the
            // first run ending after i, and only that one can hold it. For [1, 3), [5, 9) and i =
            // 3 it lands on [5, 9), whose start 5 is above 3, so the answer is false.
            auto it = std::partition_point(runs.begin(), runs.end(), [i](const AtomRun& r) { return r.end <= i; });
            return it != runs.end() && it->start <= i;
        }
        case Kind::Sorted: {
            const auto& v = std::get<Sorted>(form_).indices;
            return std::binary_search(v.begin(), v.end(), i);
        }
        case Kind::Bitmap: {
            const auto& b = std::get<Bitmap>(form_);
            if (i >= b.bits || i / 64 >= b.words.size()) return false;
            return (b.words[i / 64] >> (i % 64)) & 1U;
        }
    }
    return false;
}

// Writes the members of words[first] onward and returns the position after the last one written.
// Indices are counted from the start of words, not from first. Output ends quietly at stop, so the
// caller must provide room for the full count if it wants every member.
std::uint32_t* unpack_bitmap(std::span<const std::uint64_t> words, std::uint32_t* write, std::uint32_t* stop,
                             std::size_t first) noexcept {
    for (std::size_t w = first; w < words.size() && w <= kMaxWordIndex; ++w) {
        const auto base = static_cast<std::uint32_t>(w * 64);
        std::uint64_t bits = words[w];
        // A word holds 64 members at most: with room for them the stores
        // need no check; the last few words are checked member by member.
        if (stop - write >= 64) {
            // Each round writes the lowest set bit and then clears it with bits & (bits - 1). Word
            // 1 holding binary 101 gives 64 and 66.
            for (; bits != 0; bits &= bits - 1) *write++ = base + static_cast<std::uint32_t>(std::countr_zero(bits));
        } else {
            for (; bits != 0 && write != stop; bits &= bits - 1) {
                *write++ = base + static_cast<std::uint32_t>(std::countr_zero(bits));
            }
        }
    }
    return write;
}

std::vector<std::uint32_t> AtomSelection::to_vector() const {
    if (const auto* sorted = std::get_if<Sorted>(&form_)) return sorted->indices;
    // Sized once from the count, then written in place: a bitmap a word at
    // a time, the other forms a run at a time.
    std::vector<std::uint32_t> out(static_cast<std::size_t>(len()));
    std::uint32_t* write = out.data();
    std::uint32_t* const stop = write + out.size();
    if (const auto* bitmap = std::get_if<Bitmap>(&form_)) {
        write = unpack_bitmap(bitmap->words.span(), write, stop);
    } else {
        RunIter runs(*this);
        while (const auto run = runs.next()) {
            // The length is clamped to the space left, so a count that disagrees with the runs
            // cannot write past the buffer.
            const auto n = std::min<std::size_t>(run->end - run->start, static_cast<std::size_t>(stop - write));
            std::iota(write, write + n, run->start);
            write += n;
        }
    }
    // RunIter joins overlapping runs that len() counts separately, and leaves out the largest
    // 32-bit index, so fewer members may be written than were counted. Trimming removes the zeros
    // left at the end.
    out.resize(static_cast<std::size_t>(write - out.data()));
    return out;
}

// Gives both iterators one flat view to start from. Empty, All and Range set no mode and share the
// default one as a plain span of indices. The other forms are borrowed as spans, not copied, so
// the selection must outlive the view and any iterator made from it.
SelectionForm SelectionForm::of(const AtomSelection& s) noexcept {
    using Kind = AtomSelection::Kind;
    const auto& form = s.form();
    SelectionForm out;
    switch (s.kind()) {
        case Kind::Empty: break;
        case Kind::All: out.end = std::get<AtomSelection::All>(form).n; break;
        case Kind::Range:
            out.first = std::get<AtomSelection::Range>(form).start;
            out.end = std::get<AtomSelection::Range>(form).end;
            break;
        case Kind::Runs:
            out.mode = Mode::Runs;
            out.runs = std::get<AtomSelection::Runs>(form).runs.span();
            break;
        case Kind::Sorted:
            out.mode = Mode::Sorted;
            out.sorted = std::get<AtomSelection::Sorted>(form).indices;
            break;
        case Kind::Bitmap:
            out.mode = Mode::Bitmap;
            out.words = std::get<AtomSelection::Bitmap>(form).words.span();
            break;
    }
    return out;
}

SelectionIter::SelectionIter(const AtomSelection& s) noexcept {
    const SelectionForm f = SelectionForm::of(s);
    mode_ = f.mode;
    next_ = f.first;
    end_ = f.end;
    runs_ = f.runs;
    sorted_ = f.sorted;
    words_ = f.words;
}

std::optional<std::uint32_t> SelectionIter::next() noexcept {
    switch (mode_) {
        case Mode::Span:
            if (next_ < end_) return next_++;
            return std::nullopt;
        case Mode::Runs:
            // Loads runs until one has members, which skips empty ones. Runs are not joined here,
            // so ascending output without repeats depends on the stored runs being disjoint;
            // RunIter is the one that merges.
            while (next_ >= end_) {
                if (run_index_ >= runs_.size()) return std::nullopt;
                const AtomRun& r = runs_[run_index_++];
                next_ = r.start;
                end_ = r.end;
            }
            return next_++;
        case Mode::Sorted: {
            if (sorted_.empty()) return std::nullopt;
            std::uint32_t v = sorted_.front();
            sorted_ = sorted_.subspan(1);
            return v;
        }
        case Mode::Bitmap:
            while (word_bits_ == 0) {
                // started_ keeps the first call from stepping past word 0. After that, a word
                // whose bits are used up moves the index on by one.
                if (started_) ++word_index_;
                started_ = true;
                if (word_index_ >= words_.size() || word_index_ > kMaxWordIndex) {
                    // Parks the index at the end, so later calls stop again at once and
                    // size_hint() counts no words beyond the index limit.
                    word_index_ = words_.size();
                    return std::nullopt;
                }
                word_bits_ = words_[word_index_];
            }
            {
                auto bit = static_cast<std::uint32_t>(std::countr_zero(word_bits_));
                word_bits_ &= word_bits_ - 1;
                return static_cast<std::uint32_t>(word_index_ * 64 + bit);
            }
    }
    return std::nullopt;
}

std::uint64_t SelectionIter::size_hint() const noexcept {
    std::uint64_t rest = current_ ? 1 : 0;
    switch (mode_) {
        case Mode::Span: return rest + (next_ < end_ ? end_ - next_ : 0);
        case Mode::Runs:
            rest += next_ < end_ ? end_ - next_ : 0;
            // run_index_ already points past the run loaded into next_ and end_, whose remainder
            // was added just above, so no run is counted twice.
            for (std::size_t k = run_index_; k < runs_.size(); ++k)
                rest += runs_[k].start < runs_[k].end ? runs_[k].end - runs_[k].start : 0;
            return rest;
        case Mode::Sorted: return rest + sorted_.size();
        case Mode::Bitmap: {
            rest += static_cast<std::uint64_t>(std::popcount(word_bits_));
            // What remains of the current word is in word_bits_, so whole-word counting starts at
            // the following word. With words {binary 11, binary 1}, after one call to next() there
            // is 1 bit left in word_bits_ and 1 in the next word, giving 2.
            const std::size_t from = started_ ? word_index_ + 1 : 0;
            if (from < words_.size()) rest += count_set_bits(words_.subspan(from));
            return rest;
        }
    }
    return rest;
}

RunIter::RunIter(const AtomSelection& s) noexcept {
    const SelectionForm f = SelectionForm::of(s);
    mode_ = f.mode;
    start_ = f.first;
    end_ = f.end;
    runs_ = f.runs;
    sorted_ = f.sorted;
    words_ = f.words;
}

// Returns maximal runs whatever the form, so neighbouring members end up in one run. The iterator
// shrinks its own view as it goes and leaves the selection untouched.
std::optional<AtomRun> RunIter::next() noexcept {
    switch (mode_) {
        case Mode::Span: {
            if (start_ >= end_) return std::nullopt;
            const AtomRun run{start_, end_};
            start_ = end_;
            return run;
        }
        case Mode::Runs: {
            while (!runs_.empty() && runs_.front().start >= runs_.front().end) runs_ = runs_.subspan(1);
            if (runs_.empty()) return std::nullopt;
            AtomRun run = runs_.front();
            runs_ = runs_.subspan(1);
            // Runs that touch or overlap the one at hand join it.
            while (!runs_.empty() && runs_.front().start <= run.end) {
                run.end = std::max(run.end, runs_.front().end);
                runs_ = runs_.subspan(1);
            }
            return run;
        }
        case Mode::Sorted: {
            // The index 2^32 - 1, which no atom has, ends no run: it is left out.
            if (sorted_.empty() || sorted_.front() == kMaxIndex) return std::nullopt;
            const std::uint32_t first = sorted_.front();
            // The run grows while each index equals first plus its position: {4, 5, 6, 9} gives
            // [4, 7) and then [9, 10).
            std::size_t k = 1;
            while (k < sorted_.size() && sorted_[k] - first == k && sorted_[k] != kMaxIndex) ++k;
            sorted_ = sorted_.subspan(k);
            return AtomRun{first, static_cast<std::uint32_t>(first + k)};
        }
        case Mode::Bitmap: {
            // Positions are kept in 64 bits, since the word count times 64 can exceed the 32-bit
            // range.
            const std::uint64_t total = std::uint64_t{words_.size()} * 64;
            // The first set bit at or after bit_, then the first clear bit
            // after it; bits past the selection's length are clear.
            const auto seek = [&](bool set) {
                while (bit_ < total) {
                    const std::uint64_t word = set ? words_[bit_ / 64] : ~words_[bit_ / 64];
                    // Masks off bits below the current position. If nothing is left, the search
                    // moves to the next word, so a run may cross words: for members 60 to 69, the
                    // search for a clear bit finds none in word 0 and stops at bit 6 of word 1,
                    // giving [60, 70).
                    const std::uint64_t rest = word & (~std::uint64_t{0} << (bit_ % 64));
                    if (rest != 0) {
                        bit_ = bit_ / 64 * 64 + static_cast<std::uint64_t>(std::countr_zero(rest));
                        return;
                    }
                    bit_ = bit_ / 64 * 64 + 64;
                }
                bit_ = total;
            };
            seek(true);
            if (bit_ >= total || bit_ >= kMaxIndex) return std::nullopt;
            const std::uint64_t first = bit_;
            seek(false);
            return AtomRun{static_cast<std::uint32_t>(first),
                           static_cast<std::uint32_t>(std::min<std::uint64_t>(bit_, kMaxIndex))};
        }
    }
    return std::nullopt;
}

// ---- set algebra ---------------------------------------------------------

namespace {

using Kind = AtomSelection::Kind;

bool range_like(const AtomSelection& s) { return s.kind() == Kind::Range || s.kind() == Kind::Runs; }

// For a Range the returned span points into single, so the caller must keep that variable alive as
// long as the span. Other kinds than Range and Runs must not get here, since std::get would throw
// on them.
std::span<const AtomRun> runs_of(const AtomSelection& s, AtomRun& single) {
    if (s.kind() == Kind::Range) {
        const auto& r = std::get<AtomSelection::Range>(s.form());
        single = AtomRun{r.start, r.end};
        return {&single, 1};
    }
    return std::get<AtomSelection::Runs>(s.form()).runs.span();
}

// Ascending cursor over one operand's members, used by the general union.
class MergeCursor {
public:
    explicit MergeCursor(const AtomSelection& s) : it_(s) {}
    std::optional<std::uint32_t> next() { return it_.next(); }

private:
    SelectionIter it_;
};

}  // namespace

AtomSelection union_of(const AtomSelection& a, const AtomSelection& b) {
    if (a.kind() == Kind::Empty) return b;
    if (b.kind() == Kind::Empty) return a;
    if (a.kind() == Kind::All) return a;
    if (b.kind() == Kind::All) return b;
    if (range_like(a) && range_like(b)) {
        AtomRun sa, sb;
        auto ra = runs_of(a, sa);
        auto rb = runs_of(b, sb);
        RunList out;
        std::size_t i = 0, j = 0;
        while (i < ra.size() || j < rb.size()) {
            AtomRun r;
            // Takes whichever run starts first, which gives append_merging its ascending starts.
            // [1, 4), [8, 9) joined with [3, 6) yields [1, 6), [8, 9).
            if (i == ra.size() || (j < rb.size() && rb[j].start < ra[i].start)) r = rb[j++];
            else r = ra[i++];
            if (r.start < r.end) out.append_merging(r);
        }
        return from_run_list(std::move(out));
    }
    MergeCursor ca(a), cb(b);
    std::vector<std::uint32_t> merged;
    // The sum is an upper bound; it is reached only when the operands share no member.
    merged.reserve(a.len() + b.len());
    auto x = ca.next();
    auto y = cb.next();
    while (x && y) {
        // A shared member is added once and both cursors move on, because from_sorted needs
        // strictly ascending input.
        if (*x == *y) {
            merged.push_back(*x);
            x = ca.next();
            y = cb.next();
        } else if (*x < *y) {
            merged.push_back(*x);
            x = ca.next();
        } else {
            merged.push_back(*y);
            y = cb.next();
        }
    }
    // At most one of the two cursors still has members here, and they are all larger than what has
    // been merged.
    for (; x; x = ca.next()) merged.push_back(*x);
    for (; y; y = cb.next()) merged.push_back(*y);
    return AtomSelection::from_sorted(std::move(merged));
}

AtomSelection intersect(const AtomSelection& a, const AtomSelection& b) {
    if (a.kind() == Kind::Empty || b.kind() == Kind::Empty) return AtomSelection::empty();
    if (a.kind() == Kind::All) return b;
    if (b.kind() == Kind::All) return a;
    if (range_like(a) && range_like(b)) {
        AtomRun sa, sb;
        auto ra = runs_of(a, sa);
        auto rb = runs_of(b, sb);
        RunList out;
        std::size_t i = 0, j = 0;
        while (i < ra.size() && j < rb.size()) {
            std::uint32_t lo = std::max(ra[i].start, rb[j].start);
            std::uint32_t hi = std::min(ra[i].end, rb[j].end);
            if (lo < hi) out.append_merging(AtomRun{lo, hi});
            // The run that ends first cannot meet any later run of the other side, so only it is
            // passed. [0, 10) against [2, 4), [6, 12) gives [2, 4), then [6, 10).
            if (ra[i].end < rb[j].end) {
                ++i;
            } else if (rb[j].end < ra[i].end) {
                ++j;
            } else {
                ++i;
                ++j;
            }
        }
        return from_run_list(std::move(out));
    }
    // Walks the operand with fewer members and looks each one up in the other. The walk is
    // ascending, so the kept indices are ready for from_sorted.
    const AtomSelection& small = b.len() < a.len() ? b : a;
    const AtomSelection& large = &small == &a ? b : a;
    std::vector<std::uint32_t> kept;
    for (std::uint32_t i : small)
        if (large.contains(i)) kept.push_back(i);
    return AtomSelection::from_sorted(std::move(kept));
}

AtomSelection difference(const AtomSelection& a, const AtomSelection& b) {
    // Tests the count rather than the kind, so an All of zero atoms or an empty range also ends
    // here. The code below can then rely on both sides having members.
    if (a.len() == 0) return AtomSelection::empty();
    if (b.len() == 0) return a;
    if (a.kind() == Kind::All) {
        const std::uint32_t v = std::get<AtomSelection::All>(a.form()).n;
        switch (b.kind()) {
            case Kind::All: {
                const std::uint32_t w = std::get<AtomSelection::All>(b.form()).n;
                return w < v ? AtomSelection::range(w, v) : AtomSelection::empty();
            }
            case Kind::Bitmap: {
                // Starts from all v bits set and clears the members of b. Since b is walked in
                // ascending order, the first index at or past v ends the loop, which also keeps
                // the word index inside the buffer.
                SharedVec<std::uint64_t> words = filled_words(v, true);
                auto& out = words.mut();
                for (std::uint32_t i : b) {
                    if (i >= v) break;
                    out[i / 64] &= ~(std::uint64_t{1} << (i % 64));
                }
                // If b covered everything, the result takes the Empty form instead of a bitmap of
                // zeros.
                bool any = std::any_of(out.begin(), out.end(), [](std::uint64_t w) { return w != 0; });
                if (!any) return AtomSelection::empty();
                return AtomSelection::Bitmap{std::move(words), v};
            }
            default: {
                RunList out;
                // c is the first index not yet decided, and each visit emits the gap before the
                // visited run. With v = 10 and b = {3, 4, 7}, the visits emit [0, 3) and [5, 7),
                // and the tail after the loop adds [8, 10).
                std::uint32_t c = 0;
                auto visit = [&](std::uint32_t start, std::uint32_t end) {
                    if (c >= v) return;
                    std::uint32_t lo = std::min(start, v);
                    if (c < lo) out.append_merging(AtomRun{c, lo});
                    // The maximum keeps the cursor from moving back when a visited run lies within
                    // one already passed.
                    c = std::max(c, std::min(end, v));
                };
                if (b.kind() == Kind::Sorted) {
                    for (std::uint32_t i : std::get<AtomSelection::Sorted>(b.form()).indices) {
                        if (c >= v) break;
                        // An index of u32::MAX ends at 2^32, which only matters
                        // for the cursor: clamp to v.
                        visit(i, i == kMaxIndex ? kMaxIndex : i + 1);
                    }
                } else {
                    // Only Range and Runs are left at this point, as runs_of requires: Empty was
                    // ruled out by its length, and the other kinds have their own branches.
                    AtomRun single;
                    for (const AtomRun& r : runs_of(b, single)) visit(r.start, r.end);
                }
                if (c < v) out.append_merging(AtomRun{c, v});
                return from_run_list(std::move(out));
            }
        }
    }
    // Removing [0, w) keeps just the members from w upward, so ranges and runs are clipped at
    // their start and a sorted list is cut at the first index not below w.
    if (b.kind() == Kind::All) {
        const std::uint32_t w = std::get<AtomSelection::All>(b.form()).n;
        switch (a.kind()) {
            case Kind::Range: {
                const auto& r = std::get<AtomSelection::Range>(a.form());
                std::uint32_t s = std::max(r.start, w);
                return s < r.end ? AtomSelection::range(s, r.end) : AtomSelection::empty();
            }
            case Kind::Runs: {
                RunList out;
                for (const AtomRun& r : std::get<AtomSelection::Runs>(a.form()).runs) {
                    std::uint32_t s = std::max(r.start, w);
                    if (s < r.end) out.append_merging(AtomRun{s, r.end});
                }
                return from_run_list(std::move(out));
            }
            case Kind::Sorted: {
                const auto& v = std::get<AtomSelection::Sorted>(a.form()).indices;
                auto it = std::lower_bound(v.begin(), v.end(), w);
                return AtomSelection::from_sorted(std::vector<std::uint32_t>(it, v.end()));
            }
            // Only a bitmap arrives here, because an empty a and an All have already returned.
            default: {
                std::vector<std::uint32_t> kept;
                for (std::uint32_t i : a)
                    if (i >= w) kept.push_back(i);
                return AtomSelection::from_sorted(std::move(kept));
            }
        }
    }
    if (range_like(a) && range_like(b)) {
        AtomRun sa, sb;
        auto ra = runs_of(a, sa);
        auto rb = runs_of(b, sb);
        RunList out;
        std::size_t j = 0;
        for (const AtomRun& r : ra) {
            std::uint32_t c = r.start;
            while (j < rb.size() && rb[j].end <= c) ++j;
            // j passes runs of b that end before this run of a starts, and they stay passed since
            // a's starts ascend. The scan uses its own k because a run of b may reach into the
            // next run of a. [0, 10), [12, 20) minus [3, 5), [8, 14) gives [0, 3), [5, 8), [14,
            // 20), with [8, 14) used for both runs.
            std::size_t k = j;
            while (c < r.end && k < rb.size() && rb[k].start < r.end) {
                if (c < rb[k].start) out.append_merging(AtomRun{c, rb[k].start});
                c = std::max(c, rb[k].end);
                if (rb[k].end <= r.end) ++k;
                else break;
            }
            if (c < r.end) out.append_merging(AtomRun{c, r.end});
        }
        return from_run_list(std::move(out));
    }
    // Any other pairing tests each member of a against b, and from_sorted then chooses the form
    // anew from what is left.
    std::vector<std::uint32_t> kept;
    for (std::uint32_t i : a)
        if (!b.contains(i)) kept.push_back(i);
    return AtomSelection::from_sorted(std::move(kept));
}

}  // namespace korvalin::core
