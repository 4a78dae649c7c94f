/*
 * Aligns two point sets by chaining fragments of equal length whose internal distances agree, then
 * superposes each kept chain to get its rmsd. ce_alignments checks the options and prices the
 * memory first, which decides whether Search gets a similarity table and full distance matrices or
 * computes those values on demand. build() must run before run(), which tries every pair of
 * starts, grows a path with extend() and ranks it with offer(). Scores are negated mean distance
 * differences, so zero is a perfect match and higher is better.
 */
#include "compare/alignment/combinatorial_extension.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <new>

namespace korvalin::compare {

namespace {

using Kind = CeError::Kind;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Window size and gap stay below this bound so that doubling them cannot wrap in 64 bits.
constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;

// What the two numbers mean depends on the kind: atoms needed and found for TooFewAtoms, bytes
// wanted and the limit for WorkspaceLimit.
std::unexpected<CeError> fail(Kind kind, std::uint64_t first = 0, std::uint64_t second = 0) {
    return std::unexpected(CeError{kind, first, second, {}});
}

// Maps a double to an integer that sorts in the same order and also gives NaN and signed zeros a
// fixed place. Negative doubles have bit patterns that grow with magnitude, so all bits but the
// sign are flipped: -0.0 becomes -1, just below the 0 of +0.0.
std::int64_t total_order_key(double x) noexcept {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

double distance(const Point& a, const Point& b) noexcept {
    const geom::Vec3 d = geom::widened_difference(a, b);
    return std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
}

bool finite(Points points) noexcept {
    for (const Point& p : points) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    }
    return true;
}

// Checked unsigned arithmetic that saturates into an "overflowed" flag.
struct Bytes {
    std::uint64_t value = 0;
    bool overflow = false;
    Bytes operator+(Bytes o) const {
        Bytes r{0, overflow || o.overflow};
        // The built-in stores the wrapped result and returns true on overflow. The flag sticks
        // through later sums and products, so `value` means something only while `overflow` is
        // false.
        r.overflow |= __builtin_add_overflow(value, o.value, &r.value);
        return r;
    }
    Bytes operator*(Bytes o) const {
        Bytes r{0, overflow || o.overflow};
        r.overflow |= __builtin_mul_overflow(value, o.value, &r.value);
        return r;
    }
    std::uint64_t reported() const { return overflow ? kMax : value; }
};
Bytes bytes(std::uint64_t v) { return Bytes{v, false}; }

// The z-score calibration for window 8: mean and spread by AFP count.
constexpr std::array<std::array<double, 2>, 20> kCalibration{
    {{2.54, 1.33}, {2.51, 0.88}, {2.72, 0.73}, {3.01, 0.71}, {3.31, 0.74}, {3.61, 0.8},  {3.9, 0.86},
     {4.19, 0.92}, {4.47, 0.98}, {4.74, 1.04}, {4.99, 1.08}, {5.22, 1.1},  {5.46, 1.15}, {5.7, 1.19},
     {5.94, 1.23}, {6.13, 1.25}, {6.36, 1.32}, {6.52, 1.34}, {6.68, 1.36}, {6.91, 1.45}}};

// Up to 20 fragments the calibration comes from the table, beyond that from a line in n. The score
// is negative or zero, hence the addition: two fragments with score -1.63 give (2.51 - 1.63) /
// 0.88 = 1.
double z_score(std::size_t n, double score) noexcept {
    double mu = 0.0;
    double sigma = 1.0;
    if (n > 20) {
        mu = 0.209874 * static_cast<double>(n) + 2.944714;
        sigma = 0.039487 * static_cast<double>(n) + 0.675735;
    } else if (n >= 1) {
        mu = kCalibration[n - 1][0];
        sigma = kCalibration[n - 1][1];
    }
    return (mu + score) / sigma;
}

// One aligned fragment pair: a window of consecutive points from `a` in the reference, matched one
// to one with the window from `b` in the mobile set.
struct Fragment {
    std::size_t a = 0;  // reference start
    std::size_t b = 0;  // mobile start
};

struct Candidate {
    std::vector<Fragment> afps;
    std::size_t slots = 0;  // the AFP slots its storage is charged for
    double score = 0.0;
};

// The search state: the distance bands of both sets, the optional table of
// all fragment similarities and the kept paths with their byte charges.
class Search {
public:
    // width_ counts the separations 2 to m-1 inside a window and divisor_ the point pairs that
    // have them. For m = 8 these are 6 and 6+5+4+3+2+1 = 21. The options are held by reference and
    // must outlive the search.
    Search(Points reference, Points mobile, const CeOptions& options)
        : ra_(reference),
          mb_(mobile),
          o_(options),
          m_(options.window_size),
          width_(m_ - 2),
          divisor_(static_cast<double>((m_ - 1) * (m_ - 2) / 2)) {}

    // Only the bands are required, so failing to allocate them is an error. The matrices and the
    // table merely save time: without them the search computes the same distances and similarities
    // again.
    std::expected<void, CeError> build(Bytes base_bytes, bool with_table, bool with_matrices) {
        base_ = base_bytes.value;
        try {
            band_a_ = band(ra_);
            band_b_ = band(mb_);
        } catch (const std::bad_alloc&) {
            return fail(Kind::WorkspaceLimit, base_, o_.memory_limit);
        }
        if (with_matrices) {
            try {
                matrix_a_ = matrix(ra_);
                matrix_b_ = matrix(mb_);
            } catch (const std::bad_alloc&) {
                matrix_a_ = {};
                matrix_b_ = {};
            }
        }
        if (!with_table) return {};
        try {
            // A set of n points has n - m + 1 window starts: 20 points with m = 8 give 13. The
            // table has a row per reference start and a column per mobile start.
            columns_ = mb_.size() - m_ + 1;
            table_.resize((ra_.size() - m_ + 1) * columns_);
        } catch (const std::bad_alloc&) {
            // similarity() takes an empty table as the sign to compute each value on demand.
            table_.clear();
            return {};
        }
        for (std::size_t s = 0; s + m_ <= ra_.size(); ++s) {
            if (cancelled()) return fail(Kind::Cancelled);
            for (std::size_t t = 0; t + m_ <= mb_.size(); ++t) table_[s * columns_ + t] = compute(s, t);
        }
        return {};
    }

    std::expected<void, CeError> run() {
        const std::size_t na = ra_.size();
        const std::size_t nb = mb_.size();
        // Fragments of a path never overlap, so the shorter set limits how many it can hold.
        // Reserving that many lets extend() append without reallocating, which keeps this buffer
        // within the bytes charged for it.
        const std::size_t c = std::min(na, nb) / m_;
        Candidate path;
        path.afps.reserve(c);
        for (std::size_t s = 0; s + m_ <= na; ++s) {
            // Once the list is full, a new path must be at least as long as the last kept one to
            // get in. Starts from which not even one fragment fewer would fit are hopeless, and so
            // are all later ones. With m = 8, 40 points and a last path of 3 fragments, the loop
            // stops at s = 25.
            if (full() && s + m_ * (kept_.back().afps.size() - 1) > na) break;
            for (std::size_t t = 0; t + m_ <= nb; ++t) {
                if (cancelled()) return fail(Kind::Cancelled);
                if (full() && t + m_ * (kept_.back().afps.size() - 1) > nb) break;
                const double sim = similarity(s, t);
                // The test must be strict, because compute() returns the threshold itself for a
                // pair it gives up on.
                if (!(sim > o_.fragment_threshold)) continue;
                path.afps.assign(1, Fragment{s, t});
                path.score = sim;
                extend(path, c);
                if (auto ok = offer(path); !ok) return ok;
            }
        }
        return {};
    }

    const std::vector<Candidate>& kept() const { return kept_; }
    bool cancelled() const noexcept { return o_.cancellation != nullptr && o_.cancellation->is_cancelled(); }
    void release() {
        band_a_ = {};
        band_b_ = {};
        table_ = {};
        matrix_a_ = {};
        matrix_b_ = {};
    }

private:
    std::vector<double> band(Points points) const {
        std::vector<double> out(points.size() * width_, 0.0);
        for (std::size_t i = 0; i < points.size(); ++i) {
            // Row i holds the distances from point i to the points 2 to m-1 further on. Entries
            // that would reach past the end stay zero; compute() never reads them, since its
            // windows lie inside the set.
            for (std::size_t e = 2; e < m_ && i + e < points.size(); ++e) {
                out[i * width_ + (e - 2)] = distance(points[i], points[i + e]);
            }
        }
        return out;
    }

    // Every distance of one set, row-major.
    static std::vector<double> matrix(Points points) {
        const std::size_t n = points.size();
        std::vector<double> out(n * n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            // Each pair is computed once and stored on both sides of the diagonal, so dA and dB
            // can be asked in either index order.
            for (std::size_t j = i + 1; j < n; ++j) out[i * n + j] = out[j * n + i] = distance(points[i], points[j]);
        }
        return out;
    }

    // Returns the negated mean difference between matching distances within the two windows. The
    // sum only grows, so once its mean can no longer beat the threshold the rest is skipped and
    // the threshold is returned. A result at or below the threshold therefore means "rejected" and
    // is not always the exact similarity.
    double compute(std::size_t s, std::size_t t) const {
        double sum = 0.0;
        for (std::size_t i = 0; i + 2 < m_; ++i) {
            const double* da = band_a_.data() + (s + i) * width_;
            const double* db = band_b_.data() + (t + i) * width_;
            for (std::size_t e = 2; e + i < m_; ++e) sum += std::abs(da[e - 2] - db[e - 2]);
            if (i + 3 < m_ && o_.fragment_threshold >= -sum / divisor_) return o_.fragment_threshold;
        }
        return -sum / divisor_;
    }

    double similarity(std::size_t s, std::size_t t) const {
        return table_.empty() ? compute(s, t) : table_[s * columns_ + t];
    }

    double dA(std::size_t i, std::size_t j) const {
        return matrix_a_.empty() ? distance(ra_[i], ra_[j]) : matrix_a_[i * ra_.size() + j];
    }
    double dB(std::size_t i, std::size_t j) const {
        return matrix_b_.empty() ? distance(mb_[i], mb_[j]) : matrix_b_[i * mb_.size() + j];
    }

    // The inter-fragment distance of p = (a, b) and q = (x, y).
    double afp_distance(const Fragment& p, std::size_t x, std::size_t y) const {
        const std::size_t a = p.a, b = p.b, last = m_ - 1;
        // Compares m distances between the two fragments: first to first point, last to last, and
        // m - 2 crossing pairs that run forward in one fragment and backward in the other. For m =
        // 8 that is 2 + 6 = 8 terms, which matches the divisor.
        double sum = std::abs(dA(x, a) - dB(y, b)) + std::abs(dA(x + last, a + last) - dB(y + last, b + last));
        for (std::size_t k = 1; k + 1 < m_; ++k) sum += std::abs(dA(x + last - k, a + k) - dB(y + last - k, b + k));
        return sum / static_cast<double>(m_);
    }

    // Grows the path greedily by the best next fragment until nothing qualifies, the score would
    // drop to the path threshold or c fragments are reached. A choice is never undone.
    void extend(Candidate& path, std::size_t c) const {
        const std::size_t na = ra_.size(), nb = mb_.size();
        const std::size_t last_a = na - m_, last_b = nb - m_;
        while (path.afps.size() < c) {
            const Fragment end = path.afps.back();
            // Stops when even the gapless successor does not fit; this also keeps the unsigned
            // subtractions below from wrapping.
            if (end.a + m_ > last_a || end.b + m_ > last_b) return;
            const std::uint64_t room_a = last_a - (end.a + m_);
            const std::uint64_t room_b = last_b - (end.b + m_);
            // Odd k opens a gap in the reference, even k in the mobile set, so the last useful k
            // is 2 * room_a - 1 or 2 * room_b, capped by the gap limit. With room_a = 3, room_b =
            // 1 and a large limit, k runs from 0 to 5.
            const std::uint64_t options = std::min<std::uint64_t>(
                std::max<std::uint64_t>(room_a == 0 ? 0 : 2 * room_a - 1, 2 * room_b), 2 * o_.max_gap);
            const double n = static_cast<double>(path.afps.size());
            bool found = false;
            double best_average = 0.0;
            std::size_t bx = 0, by = 0;
            for (std::uint64_t k = 0; k <= options; ++k) {
                // For k = 0, 1, 2, 3, 4 the gaps (reference, mobile) are (0,0), (1,0), (0,1),
                // (2,0), (0,2): shorter gaps come first, and only one side has a gap at a time.
                const std::uint64_t gap_a = k % 2 == 1 ? (k + 1) / 2 : 0;
                const std::uint64_t gap_b = k % 2 == 0 ? k / 2 : 0;
                const std::size_t x = end.a + m_ + gap_a, y = end.b + m_ + gap_b;
                // One set can run out of room while larger gaps in the other still fit, so this
                // goes on with the next k and does not end the loop.
                if (x > last_a || y > last_b) continue;
                if (!(similarity(x, y) > o_.fragment_threshold)) continue;
                // D is never negative, so the average only falls as the sum grows: an
                // option is given up once it can neither pass the threshold nor beat
                // the best option so far (ties keep the earlier option).
                const double floor = found ? std::max(o_.path_threshold, best_average) : o_.path_threshold;
                double sum = 0.0;
                bool rejected = false;
                for (const Fragment& p : path.afps) {
                    sum += afp_distance(p, x, y);
                    if (-sum / n <= floor) {
                        rejected = true;
                        break;
                    }
                }
                if (rejected) continue;
                const double average = -sum / n;
                if (!found || average > best_average) {
                    found = true;
                    best_average = average;
                    bx = x;
                    by = y;
                }
            }
            if (!found) return;
            // The score is a mean over each fragment's own similarity and every pair of fragments,
            // n(n+1)/2 terms for n fragments. A new fragment adds n pair terms and one of its own.
            // For n = 2 this is (2 * best_average + 3 * score + similarity) / 6.
            const double next =
                (n * best_average + (n * (n + 1) / 2) * path.score + similarity(bx, by)) / ((n + 1) * (n + 2) / 2);
            // The path stays as it was, without the new fragment, and is still offered at that
            // length.
            if (next <= o_.path_threshold) return;
            path.afps.push_back({bx, by});
            path.score = next;
        }
    }

    bool full() const { return kept_.size() == o_.max_paths; }

    // Keeps the list ordered by fragment count, then by score, both descending. A path equal to
    // one already kept goes behind it, so of equal paths the one found first wins.
    std::expected<void, CeError> offer(const Candidate& path) {
        const std::size_t n = path.afps.size();
        const std::int64_t key = total_order_key(path.score);
        std::size_t at = 0;
        while (at < kept_.size() &&
               (kept_[at].afps.size() > n || (kept_[at].afps.size() == n && total_order_key(kept_[at].score) >= key))) {
            ++at;
        }
        std::size_t slots = n;
        if (full()) {
            // No better than the last path of a full list: dropped before anything is changed or
            // charged.
            if (at == kept_.size()) return {};
            slots = std::max(kept_.back().slots, n);
            // The last path makes room and its charge is taken back. Its replacement is at least
            // as long, so the total never falls: 3 slots replaced by 5 move it from 48 to 80
            // bytes.
            charged_ -= 16 * kept_.back().slots;
            kept_.pop_back();
        }
        // Charged before the storage is reserved. When the table is in use, ce_alignments has
        // already found that the worst case fits, so this test can fail only in a search without
        // the table.
        const Bytes total = bytes(base_) + bytes(charged_) + bytes(16) * bytes(slots);
        if (total.overflow || total.value > o_.memory_limit) {
            return fail(Kind::WorkspaceLimit, total.reported(), o_.memory_limit);
        }
        Candidate stored;
        try {
            stored.afps.reserve(slots);
        } catch (const std::bad_alloc&) {
            return fail(Kind::WorkspaceLimit, total.value, o_.memory_limit);
        }
        // The reserved slots hold the whole path, so this copy needs no further allocation.
        stored.afps.assign(path.afps.begin(), path.afps.end());
        stored.slots = slots;
        stored.score = path.score;
        kept_.insert(kept_.begin() + static_cast<std::ptrdiff_t>(at), std::move(stored));
        charged_ += 16 * slots;
        return {};
    }

    Points ra_;
    Points mb_;
    const CeOptions& o_;
    // width_ and divisor_ are initialised from m_, and members are initialised in declaration
    // order, so m_ has to stay above them.
    std::size_t m_;
    std::size_t width_;
    double divisor_;
    std::vector<double> band_a_;
    std::vector<double> band_b_;
    std::vector<double> table_;
    std::vector<double> matrix_a_;  // only where the worst case leaves room for them
    std::vector<double> matrix_b_;
    std::size_t columns_ = 0;
    std::uint64_t base_ = 0;
    // Always 16 bytes times the slots of all paths in kept_; offer() has to update both together.
    std::uint64_t charged_ = 0;
    // Best path first, so back() is the one to be replaced and the one whose length run() uses to
    // stop early.
    std::vector<Candidate> kept_;
};

}  // namespace

std::string CeError::message() const {
    switch (kind) {
        case Kind::InvalidOptions: return "invalid CE search options";
        case Kind::TooFewAtoms:
            return "CE needs at least " + std::to_string(first) + " guide atoms, found " + std::to_string(second);
        case Kind::WorkspaceLimit:
            return "CE cannot provide an accounted " + std::to_string(first) + "-byte workspace within the " +
                   std::to_string(second) + "-byte limit";
        case Kind::NoPath: return "CE found no compatible aligned fragment path";
        case Kind::Superposition: return "CE superposition failed: " + superpose.message();
        case Kind::Cancelled: return "execution cancelled";
    }
    return {};
}

core::Diagnostic CeError::to_diagnostic() const {
    // Indexed by the numeric value of the kind, so the order here has to follow the order of the
    // enumerators.
    static constexpr std::array<std::uint16_t, 6> kCodes{5101, 5103, 7001, 5105, 5104, 1904};
    return core::Diagnostic(core::Code::error(kCodes[static_cast<std::size_t>(kind)])).with_message(message());
}

std::expected<std::vector<CeAlignment>, CeError> ce_alignments(Points reference, Points mobile,
                                                               const CeOptions& options) {
    const std::uint64_t m = options.window_size;
    // A window below 3 has no pair of points two apart, which would leave the bands without
    // columns and the similarity divisor at zero.
    if (m < 3 || options.max_paths == 0 || options.memory_limit == 0 || options.max_gap >= kHalf ||
        !std::isfinite(options.fragment_threshold)) {
        return fail(Kind::InvalidOptions);
    }
    // The path threshold lies strictly below the fragment threshold, so every new path of one
    // fragment starts above it.
    if (!std::isfinite(options.path_threshold) || options.path_threshold >= options.fragment_threshold) {
        return fail(Kind::InvalidOptions);
    }
    // The significance calibration holds for window 8 only.
    if ((options.significance && m != 8) || m >= kHalf) return fail(Kind::InvalidOptions);
    const std::uint64_t na = reference.size();
    const std::uint64_t nb = mobile.size();
    // Two fragments must fit into each set, so a path always has room to be extended at least in
    // principle.
    if (na < 2 * m) return fail(Kind::TooFewAtoms, 2 * m, na);
    if (nb < 2 * m) return fail(Kind::TooFewAtoms, 2 * m, nb);
    // Coordinates that are NaN or infinite are reported as invalid options too.
    if (!finite(reference) || !finite(mobile)) return fail(Kind::InvalidOptions);

    const std::uint64_t limit = options.memory_limit;
    const std::uint64_t c = std::min(na, nb) / m;
    // The bytes needed in any case: both bands, the working path of run() and a fixed share per
    // allowed path. With 100 points on each side, m = 8 and 20 paths this is 9600 + 192 + 640 =
    // 10432.
    Bytes base =
        bytes(8) * (bytes(na) + bytes(nb)) * bytes(m - 2) + bytes(16) * bytes(c) + bytes(32) * bytes(options.max_paths);
    if (base.overflow || base.value > limit) return fail(Kind::WorkspaceLimit, base.reported(), limit);
    const Bytes table_bytes = bytes(8) * bytes(na - m + 1) * bytes(nb - m + 1);
    // Adds the longest possible kept paths and the table. In the same example that is 10432 + 3840
    // + 69192 = 83464 bytes, and the matrices would take 160000 more, so a limit of 100000 allows
    // the table but not the matrices.
    const Bytes worst = base + bytes(16) * bytes(options.max_paths) * bytes(c) + table_bytes;
    if (worst.overflow) return fail(Kind::WorkspaceLimit, kMax, limit);
    // A table that does not fit is no error; the search then computes similarities on demand.
    const bool with_table = worst.value <= limit;
    // The full distance matrices give the same values as computing each
    // distance again; they are kept only when they fit beside the worst case
    // of the accounting, so the search never exceeds the limit.
    const Bytes matrices = bytes(8) * (bytes(na) * bytes(na) + bytes(nb) * bytes(nb));
    const Bytes with_all = worst + matrices;
    const bool with_matrices = with_table && !with_all.overflow && with_all.value <= limit;
    // Search charges its kept paths on top of this figure, so the table counts only when it is
    // really used.
    if (with_table) base = base + table_bytes;

    Search search(reference, mobile, options);
    if (auto ok = search.build(base, with_table, with_matrices); !ok) return std::unexpected(ok.error());
    if (auto ok = search.run(); !ok) return std::unexpected(ok.error());
    const std::vector<Candidate>& kept = search.kept();
    if (kept.empty()) return fail(Kind::NoPath);
    search.release();

    Bytes results = bytes(32) * bytes(options.max_paths) + bytes(88) * bytes(kept.size());
    std::uint64_t widest = 0;
    // The results are priced as a whole before the first one is built, so exceeding the limit
    // fails here and not halfway through.
    for (const Candidate& p : kept) {
        const Bytes aligned = bytes(p.afps.size()) * bytes(m);
        results = results + bytes(16) * bytes(p.slots) + bytes(16) * aligned;
        // ref_points and mob_points are refilled for each path, so only the longest alignment
        // counts for them.
        widest = std::max(widest, aligned.reported());
    }
    results = results + bytes(24) * bytes(widest);
    if (results.overflow || results.value > limit) return fail(Kind::WorkspaceLimit, results.reported(), limit);

    std::vector<CeAlignment> out;
    out.reserve(kept.size());
    std::vector<Point> ref_points;
    std::vector<Point> mob_points;
    for (const Candidate& p : kept) {
        CeAlignment a;
        for (const Fragment& f : p.afps) {
            // A fragment unfolds into m index pairs: starts (3, 5) with m = 8 give reference 3 to
            // 10 against mobile 5 to 12.
            for (std::size_t i = 0; i < m; ++i) {
                a.reference_indices.push_back(f.a + i);
                a.mobile_indices.push_back(f.b + i);
            }
        }
        ref_points.clear();
        mob_points.clear();
        for (std::size_t i = 0; i < a.reference_indices.size(); ++i) {
            ref_points.push_back(reference[a.reference_indices[i]]);
            mob_points.push_back(mobile[a.mobile_indices[i]]);
        }
        auto fit = geom::superpose_weighted_with_options(mob_points, ref_points, {}, kFitOptions);
        // One failed superposition ends the whole call, and alignments already finished are
        // discarded.
        if (!fit) return std::unexpected(CeError{Kind::Superposition, 0, 0, fit.error()});
        a.fragment_count = p.afps.size();
        a.score = p.score;
        a.rmsd = fit->rmsd;
        if (options.significance) a.z_score = z_score(a.fragment_count, a.score);
        out.push_back(std::move(a));
    }
    // Puts more aligned points first, then lower rmsd, then higher score; full ties keep the order
    // of the search. The integer keys give a consistent order for every double, which the sort
    // requires.
    std::stable_sort(out.begin(), out.end(), [](const CeAlignment& x, const CeAlignment& y) {
        if (x.reference_indices.size() != y.reference_indices.size()) {
            return x.reference_indices.size() > y.reference_indices.size();
        }
        if (total_order_key(x.rmsd) != total_order_key(y.rmsd))
            return total_order_key(x.rmsd) < total_order_key(y.rmsd);
        return total_order_key(x.score) > total_order_key(y.score);
    });
    return out;
}

}  // namespace korvalin::compare
