#include "seq/nj/algorithm.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/util/float_format.hpp"

namespace korvalin::seq {

namespace {

bool is_square(std::span<const std::string> labels, const DistanceRows& distances) noexcept {
    if (distances.size() != labels.size()) return false;
    for (const auto& row : distances) {
        if (row.size() != labels.size()) return false;
    }
    return true;
}

using Lanes = double __attribute__((vector_size(32)));
using LaneMask = std::int64_t __attribute__((vector_size(32)));

// Four cells from `at` (a reference, not a return value: no vector crosses a
// call boundary of the default target).
[[gnu::always_inline]] inline void load_lanes(Lanes& v, const double* at) noexcept { std::memcpy(&v, at, sizeof v); }

// Whether a square matrix of n rows (rows[i] the first cell of row i) has a
// zero diagonal and every pair of cells exactly equal, those above the
// diagonal in [0, limit] (the mirror of one in range is in range; a NaN
// equals nothing). One pass, in 32 x 32 tiles so that the mirrored rows stay
// in cache, and within them in blocks of 4 x 4: the block above the diagonal
// against its mirror transposed in registers, four lanes a step, no branch.
// The pairs inside the blocks on the diagonal and those of the last n % 4
// columns are compared one by one.
__attribute__((target_clones("avx2", "default"))) bool quick_check(const double* const* rows, std::size_t n,
                                                                   double limit) {
    constexpr std::size_t kTile = 32;
    const std::size_t n4 = n - n % 4;
    const Lanes zero = {0.0, 0.0, 0.0, 0.0}, top = {limit, limit, limit, limit};
    bool ok = true;
    for (std::size_t jb = 0; jb < n4 && ok; jb += kTile) {
        const std::size_t j_end = jb + kTile < n4 ? jb + kTile : n4;
        for (std::size_t kb = jb; kb < n4 && ok; kb += kTile) {
            const std::size_t k_end = kb + kTile < n4 ? kb + kTile : n4;
            LaneMask all = {-1, -1, -1, -1};
            for (std::size_t j = jb; j < j_end; j += 4) {
                for (std::size_t k = kb > j + 4 ? kb : j + 4; k < k_end; k += 4) {
                    Lanes u0, u1, u2, u3, l0, l1, l2, l3;
                    load_lanes(u0, rows[j] + k);
                    load_lanes(u1, rows[j + 1] + k);
                    load_lanes(u2, rows[j + 2] + k);
                    load_lanes(u3, rows[j + 3] + k);
                    load_lanes(l0, rows[k] + j);
                    load_lanes(l1, rows[k + 1] + j);
                    load_lanes(l2, rows[k + 2] + j);
                    load_lanes(l3, rows[k + 3] + j);
                    const Lanes t0 = __builtin_shufflevector(l0, l1, 0, 4, 2, 6),
                                t1 = __builtin_shufflevector(l0, l1, 1, 5, 3, 7);
                    const Lanes t2 = __builtin_shufflevector(l2, l3, 0, 4, 2, 6),
                                t3 = __builtin_shufflevector(l2, l3, 1, 5, 3, 7);
                    all &= (u0 == __builtin_shufflevector(t0, t2, 0, 1, 4, 5)) &
                           (u1 == __builtin_shufflevector(t1, t3, 0, 1, 4, 5)) &
                           (u2 == __builtin_shufflevector(t0, t2, 2, 3, 6, 7)) &
                           (u3 == __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
                    all &= (u0 >= zero) & (u0 <= top) & (u1 >= zero) & (u1 <= top);
                    all &= (u2 >= zero) & (u2 <= top) & (u3 >= zero) & (u3 <= top);
                }
            }
            ok = (all[0] & all[1] & all[2] & all[3]) != 0;
        }
    }
    for (std::size_t j = 0; j < n && ok; ++j) {
        const double* r = rows[j];
        ok = r[j] == 0.0;
        const std::size_t block_end = j < n4 ? (j / 4 + 1) * 4 : n;
        for (std::size_t k = j + 1; k < block_end; ++k) ok &= r[k] == rows[k][j] && r[k] >= 0.0 && r[k] <= limit;
        for (std::size_t k = n4 > j + 1 ? n4 : j + 1; k < n; ++k) {
            ok &= r[k] == rows[k][j] && r[k] >= 0.0 && r[k] <= limit;
        }
    }
    return ok;
}

// The value checks of a square matrix of n rows, row i at row(i), in the
// order the header states. The common matrix passes the quick check; only a
// matrix that fails it is scanned in order for its first problem.
template <class Row>
std::optional<DistanceMatrixError> check_values(std::size_t n, Row row, InfiniteDistances infinite) {
    using Kind = DistanceMatrixError::Kind;
    const bool infinite_allowed = infinite == InfiniteDistances::Allowed;
    const double limit =
        infinite_allowed ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::max();
    std::vector<const double*> rows(n);
    for (std::size_t i = 0; i < n; ++i) rows[i] = row(i);
    if (quick_check(rows.data(), n, limit)) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        const double* r = row(i);
        for (std::size_t j = 0; j < n; ++j) {
            const double x = r[j];
            if (std::isnan(x) || (std::isinf(x) && !infinite_allowed)) {
                return DistanceMatrixError{Kind::NonFiniteEntry, i, j};
            }
            if (x < 0.0) return DistanceMatrixError{Kind::NegativeEntry, i, j};
        }
        if (r[i] != 0.0) return DistanceMatrixError{Kind::NonZeroDiagonal, i, i};
    }
    const auto differ = [&](std::size_t j, std::size_t k) {
        const double a = row(j)[k], b = row(k)[j];
        // Only infinities of the same sign are equal; the tolerance would let
        // any value pass beside one.
        if (std::isinf(a) || std::isinf(b)) return a != b;
        return std::fabs(a - b) > (std::max(std::fabs(a), std::fabs(b)) + 1.0) * 1e-9;
    };
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = j + 1; k < n; ++k) {
            if (differ(j, k)) return DistanceMatrixError{Kind::Asymmetric, j, k};
        }
    }
    return std::nullopt;  // within the tolerance
}

}  // namespace

std::optional<DistanceMatrixError> validate_distance_matrix(std::span<const std::string> labels,
                                                            const DistanceRows& distances, InfiniteDistances infinite) {
    using Kind = DistanceMatrixError::Kind;
    if (labels.empty()) return DistanceMatrixError{Kind::Empty};
    if (!is_square(labels, distances)) return DistanceMatrixError{Kind::NotSquare};
    return check_values(labels.size(), [&](std::size_t i) { return distances[i].data(); }, infinite);
}

std::optional<DistanceMatrixError> validate_distance_matrix(std::span<const std::string> labels,
                                                            std::span<const double> cells, std::size_t rows,
                                                            std::size_t width, InfiniteDistances infinite) {
    using Kind = DistanceMatrixError::Kind;
    const std::size_t n = labels.size();
    if (n == 0) return DistanceMatrixError{Kind::Empty};
    if (rows != n || width != n || cells.size() != n * n) return DistanceMatrixError{Kind::NotSquare};
    return check_values(n, [&](std::size_t i) { return cells.data() + i * n; }, infinite);
}

std::string message(const DistanceMatrixError& error, std::size_t labels, std::size_t rows, std::size_t width,
                    std::span<const double> cells, InfiniteDistances infinite) {
    using Kind = DistanceMatrixError::Kind;
    const auto cell = [&](std::size_t i, std::size_t j) {
        std::string text = "distances[" + std::to_string(i) + ", " + std::to_string(j) + "] is ";
        const std::size_t at = i * width + j;
        if (at < cells.size()) core::append_float(text, cells[at]);
        return text;
    };
    switch (error.kind) {
        case Kind::Empty: return "distances must be a square matrix with one row per label: there are no labels";
        case Kind::NotSquare:
            return "distances must be a square matrix with one row per label: " + std::to_string(labels) +
                   " label(s) and " + std::to_string(rows) + " x " + std::to_string(width) + " distances";
        case Kind::NonFiniteEntry:
            return cell(error.row, error.column) + (infinite == InfiniteDistances::Allowed
                                                        ? "; a distance is a number, zero or more, or inf"
                                                        : "; a distance must be finite");
        case Kind::NegativeEntry: return cell(error.row, error.column) + "; a distance must not be negative";
        case Kind::Asymmetric:
            return "distances must be symmetric: " + cell(error.row, error.column) + " and " +
                   cell(error.column, error.row);
        case Kind::NonZeroDiagonal: return cell(error.row, error.row) + "; the distance of a taxon to itself must be 0";
    }
    return {};
}

namespace {

// sums[p] = the sum of rows[q][p] over the `listed` q of `order` in turn,
// for p below `count`; one independent sum per lane. (Plain pointers: a
// span's iterators, used inside the clones, were left undefined at link time
// by clang 19's unoptimised fuzzing build.)
__attribute__((target_clones("avx2", "default"))) void column_sums(double* __restrict sums,
                                                                   const double* __restrict rows, std::size_t stride,
                                                                   const std::size_t* order, std::size_t listed,
                                                                   std::size_t count) {
    std::fill(sums, sums + count, 0.0);
    for (std::size_t k = 0; k < listed; ++k) {
        const double* __restrict row = rows + order[k] * stride;
        for (std::size_t p = 0; p < count; ++p) sums[p] += row[p];
    }
}

// The smallest row[b] r2 - own - sums[b] over b in [begin, end), a NaN never
// taken: a lane keeps its value unless the new one is smaller.
__attribute__((target_clones("avx2", "default"))) double smallest_q(const double* row, const double* sums,
                                                                    std::size_t begin, std::size_t end, double r2,
                                                                    double own) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const Lanes scale = {r2, r2, r2, r2}, mine = {own, own, own, own};
    Lanes low0 = {kInf, kInf, kInf, kInf}, low1 = low0;
    std::size_t b = begin;
    for (; b + 8 <= end; b += 8) {
        Lanes x0, x1, s0, s1;
        std::memcpy(&x0, row + b, sizeof(Lanes));
        std::memcpy(&x1, row + b + 4, sizeof(Lanes));
        std::memcpy(&s0, sums + b, sizeof(Lanes));
        std::memcpy(&s1, sums + b + 4, sizeof(Lanes));
        const Lanes q0 = x0 * scale - mine - s0;
        const Lanes q1 = x1 * scale - mine - s1;
        low0 = q0 < low0 ? q0 : low0;
        low1 = q1 < low1 ? q1 : low1;
    }
    double low = kInf;
    for (int k = 0; k < 4; ++k) {
        low = low0[k] < low ? low0[k] : low;
        low = low1[k] < low ? low1[k] : low;
    }
    for (; b < end; ++b) {
        const double q = row[b] * r2 - own - sums[b];
        low = q < low ? q : low;
    }
    return low;
}

// The working distances of the clusters still to join. Positions 0 to m - 1
// hold the clusters in ascending slot order, some of them retired; every
// loop reads the entries the joining rules name, in their order, but walks
// whole rows: D row p for the Q values of row p, and the transposed copy T
// (T[q][p] = D[p][q]) for the row sums, one contiguous T row per term. When
// half the positions are retired they are squeezed out, which keeps the
// slot order and costs a fraction of the joins' own work.
class Working {
public:
    Working(std::span<const std::string> labels, const DistanceRows& distances)
        : n_(labels.size()), m_(n_), d_(n_ * n_), live_(n_, 1), slot_(n_) {
        for (std::size_t i = 0; i < n_; ++i) {
            for (std::size_t j = 0; j < n_; ++j) {
                d_[i * n_ + j] = distances[i][j];
                symmetric_ = symmetric_ && distances[i][j] == distances[j][i];
            }
            slot_[i] = i;
        }
        // A symmetric matrix stays symmetric (every update writes both
        // entries), so it serves as its own transpose.
        if (!symmetric_) {
            t_.resize(n_ * n_);
            for (std::size_t i = 0; i < n_; ++i) {
                for (std::size_t j = 0; j < n_; ++j) t_[j * n_ + i] = distances[i][j];
            }
        }
        trees_.reserve(n_);
        for (const std::string& label : labels) trees_.emplace_back(Tree(label));
        sums_.resize(n_);
        live_positions_.reserve(n_);
    }

    Tree run() {
        std::size_t active = n_;
        while (active >= 3) {
            if (4 * active <= 3 * m_ && m_ > 16) squeeze();
            live_positions_.clear();
            for (std::size_t p = 0; p < m_; ++p) {
                if (live_[p] != 0) live_positions_.push_back(p);
            }
            const double r2 = static_cast<double>(active - 2);
            row_minima(r2);
            const auto [a, b] = closest(r2);
            join(a, b, static_cast<double>(active - 2));
            --active;
        }
        live_positions_.clear();
        for (std::size_t p = 0; p < m_; ++p) {
            if (live_[p] != 0) live_positions_.push_back(p);
        }
        const std::size_t p = live_positions_[0], q = live_positions_[1];
        return Tree(std::move(*trees_[slot_[p]]), 0.0, std::move(*trees_[slot_[q]]), d_[p * n_ + q]);
    }

private:
    // S(p) = the sum of D(p, q) over the live q in ascending order, and the
    // smallest Q(p, b) = D(p, b) (r - 2) - S(p) - S(b) over b > p. The
    // diagonal, a zero of either sign, is summed too: it never changes a sum
    // that starts at +0 (such a sum is never -0). Retired positions get -inf,
    // which makes their Q +inf or NaN, never a minimum.
    //
    // A symmetric matrix is summed along its rows, eight rows at a time from
    // the last, each row's Q taken right after its sum while the row is still
    // in cache: every S(b), b > p, is known by then. Otherwise the sums run
    // down the transposed copy's rows first.
    void row_minima(double r2) {
        double* sums = sums_.data();
        minima_.assign(m_, std::numeric_limits<double>::infinity());
        if (!symmetric_) {
            column_sums(sums, t_.data(), n_, live_positions_.data(), live_positions_.size(), m_);
        }
        for (std::size_t p = 0; p < m_; ++p) {
            if (live_[p] == 0) sums[p] = -std::numeric_limits<double>::infinity();
        }
        const std::size_t live = live_positions_.size();
        for (std::size_t end = live; end > 0;) {
            const std::size_t begin = end >= 8 ? end - 8 : 0;
            if (symmetric_) {
                double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                const double* rows[8];
                for (std::size_t k = begin; k < end; ++k) rows[k - begin] = &d_[live_positions_[k] * n_];
                if (end - begin == 8) {
                    for (const std::size_t q : live_positions_) {
                        for (int k = 0; k < 8; ++k) s[k] += rows[k][q];
                    }
                } else {
                    for (const std::size_t q : live_positions_) {
                        for (std::size_t k = 0; k < end - begin; ++k) s[k] += rows[k][q];
                    }
                }
                for (std::size_t k = begin; k < end; ++k) sums[live_positions_[k]] = s[k - begin];
            }
            for (std::size_t k = end; k-- > begin;) {
                const std::size_t a = live_positions_[k];
                minima_[a] = smallest_q(&d_[a * n_], sums, a + 1, m_, r2, sums[a]);
            }
            end = begin;
        }
    }

    // The first pair (a, b), a < b, of smallest Q, the first pair visited
    // kept against equal values: the first row whose minimum beats all
    // before, then the first place of that minimum in it.
    std::pair<std::size_t, std::size_t> closest(double r2) const {
        const double* sums = sums_.data();
        const std::size_t a0 = live_positions_[0], b0 = live_positions_[1];
        double best = d_[a0 * n_ + b0] * r2 - sums[a0] - sums[b0];
        std::size_t row_of_best = m_;
        for (const std::size_t a : live_positions_) {
            if (minima_[a] < best) {
                best = minima_[a];
                row_of_best = a;
            }
        }
        if (row_of_best == m_) return {a0, b0};
        const std::size_t a = row_of_best;
        const double* row = &d_[a * n_];
        for (std::size_t b = a + 1; b < m_; ++b) {
            if (row[b] * r2 - sums[a] - sums[b] == best) return {a, b};
        }
        return {a0, b0};  // not reached: the minimum is one of the row's values
    }

    void join(std::size_t a, std::size_t b, double r2) {
        const double d = d_[a * n_ + b];
        const double la = d / 2.0 + (sums_[a] - sums_[b]) / (2.0 * r2);
        const double lb = d - la;
        for (const std::size_t k : live_positions_) {
            if (k == a || k == b) continue;
            const double value = (d_[a * n_ + k] + d_[b * n_ + k] - d) / 2.0;
            d_[a * n_ + k] = value;
            d_[k * n_ + a] = value;
            if (!symmetric_) {
                t_[k * n_ + a] = value;
                t_[a * n_ + k] = value;
            }
        }
        auto& first = trees_[slot_[a]];
        auto& second = trees_[slot_[b]];
        first = Tree(std::move(*first), la, std::move(*second), lb);
        second.reset();
        live_[b] = 0;
    }

    // Drops the retired positions, keeping the order of the others.
    void squeeze() {
        std::size_t kept = 0;
        std::vector<std::size_t> from;
        for (std::size_t p = 0; p < m_; ++p) {
            if (live_[p] != 0) from.push_back(p);
        }
        for (std::vector<double>* matrix : {&d_, &t_}) {
            if (matrix->empty()) continue;
            double* x = matrix->data();
            for (std::size_t r = 0; r < from.size(); ++r) {
                const double* source = x + from[r] * n_;
                double* target = x + r * n_;
                for (std::size_t c = 0; c < from.size(); ++c) target[c] = source[from[c]];
            }
        }
        for (const std::size_t p : from) {
            slot_[kept] = slot_[p];
            live_[kept] = 1;
            ++kept;
        }
        m_ = kept;
    }

    std::size_t n_;
    std::size_t m_;
    std::vector<double> d_;
    std::vector<double> t_;  // empty when d_ is symmetric
    bool symmetric_ = true;
    std::vector<std::uint8_t> live_;
    std::vector<std::size_t> slot_;  // the label slot of each position
    std::vector<std::optional<Tree>> trees_;
    std::vector<double> sums_;
    std::vector<double> minima_;  // the smallest Q of each row
    std::vector<std::size_t> live_positions_;
};

}  // namespace

std::expected<Tree, DistanceMatrixError> neighbor_joining_with(std::span<const std::string> labels,
                                                               const DistanceRows& distances,
                                                               bool clamp_negative_lengths) {
    if (auto problem = validate_distance_matrix(labels, distances)) return std::unexpected(*problem);
    if (labels.size() == 1) return Tree(labels[0]);
    Tree tree = Working(labels, distances).run();
    if (clamp_negative_lengths) tree = clamp_negative(std::move(tree));
    return tree;
}

std::optional<Tree> neighbor_joining(std::span<const std::string> labels, const DistanceRows& distances) {
    auto tree = neighbor_joining_with(labels, distances, false);
    if (!tree) return std::nullopt;
    return std::move(*tree);
}

Tree clamp_negative(Tree tree) {
    std::vector<Tree*> stack{&tree};
    while (!stack.empty()) {
        Tree* node = stack.back();
        stack.pop_back();
        if (node->is_leaf()) continue;
        for (std::size_t k = 0; k < node->child_count(); ++k) {
            double& length = node->length(k);
            length = length > 0.0 ? length : 0.0;
            stack.push_back(&node->child(k));
        }
    }
    return tree;
}

}  // namespace korvalin::seq
