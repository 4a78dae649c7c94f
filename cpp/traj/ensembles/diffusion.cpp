// The diffusion map. The normalised affinities are reduced to a tridiagonal
// matrix by Householder reflections (one pass over the lower triangle per
// column), its eigenvalues come from Eigen's tridiagonal QR iteration, and
// only the eigenvectors the embedding reads are computed: by inverse
// iteration on the tridiagonal matrix, orthogonalised within clusters of
// close eigenvalues, then carried back through the reflections. When most of
// the spectrum is wanted, or large clusters of it, an implicit QR iteration
// of our own gives every eigenpair of the tridiagonal matrix instead. The
// reduction checks the cancellation flag before every column, the inverse
// iteration before every eigenvector, the QR iteration before every step
// and the carrying back before every reflection.

#include "traj/ensembles/diffusion.hpp"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "traj/ensembles/numeric.hpp"

namespace korvalin::traj {

namespace {

using Kind = EnsembleGeometryError::Kind;
using Lanes = double __attribute__((vector_size(32)));

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

bool stopped(const core::CancellationToken* cancellation) {
    return cancellation != nullptr && cancellation->is_cancelled();
}

// Rows [first, last) of one column of the trailing matrix: applies the
// pending rank-two update (column -= u wj + w uj), adds column * vj to p and
// returns the dot product of the updated column with v. Four lanes summed in
// a fixed order, so every build gives the same bits.
__attribute__((target_clones("avx2", "default"))) double update_column(
    double* __restrict column, const double* __restrict u, const double* __restrict w, const double* __restrict v,
    double* __restrict p, std::size_t first, std::size_t last, double uj, double wj, double vj) {
    const Lanes us = {uj, uj, uj, uj}, ws = {wj, wj, wj, wj}, vs = {vj, vj, vj, vj};
    Lanes sum = {0.0, 0.0, 0.0, 0.0};
    std::size_t i = first;
    for (; i + 4 <= last; i += 4) {
        Lanes a, ui, wi, vi, pi;
        std::memcpy(&a, column + i, sizeof(Lanes));
        std::memcpy(&ui, u + i, sizeof(Lanes));
        std::memcpy(&wi, w + i, sizeof(Lanes));
        std::memcpy(&vi, v + i, sizeof(Lanes));
        std::memcpy(&pi, p + i, sizeof(Lanes));
        a = a - (ui * ws + wi * us);
        pi = pi + a * vs;
        sum = sum + a * vi;
        std::memcpy(column + i, &a, sizeof(Lanes));
        std::memcpy(p + i, &pi, sizeof(Lanes));
    }
    double total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    for (; i < last; ++i) {
        const double a = column[i] - (u[i] * wj + w[i] * uj);
        column[i] = a;
        p[i] += a * vj;
        total += a * v[i];
    }
    return total;
}

// (first, second) <- (c first + s second, c second - s first).
__attribute__((target_clones("avx2", "default"))) void rotate_columns(double* __restrict first,
                                                                      double* __restrict second, std::size_t n,
                                                                      double c, double s) {
    for (std::size_t i = 0; i < n; ++i) {
        const double a = first[i];
        const double b = second[i];
        first[i] = c * a + s * b;
        second[i] = c * b - s * a;
    }
}

// The reduction M = Q T Q^T with Q = H_0 H_1 ... H_{n-3}, H_k = I - tau_k
// u_k u_k^T, u_k zero above row k + 1 and 1 at row k + 1.
struct Tridiagonal {
    std::vector<double> diagonal;  // n
    std::vector<double> off;       // n - 1: entry (k + 1, k)
    std::vector<double> tau;       // n - 1: the factor of H_k (0: no reflection)
};

// Reduces the symmetric matrix held column-major in `a` (entry (i, j) at
// j n + i), reading its lower triangle only. Column k keeps u_k below the
// diagonal. False when cancelled.
bool tridiagonalise(std::vector<double>& a, std::size_t n, Tridiagonal& t,
                    const core::CancellationToken* cancellation) {
    t.diagonal.assign(n, 0.0);
    t.off.assign(n - 1, 0.0);
    t.tau.assign(n - 1, 0.0);
    // (u, w): the rank-two update still owed by the trailing matrix; v: the
    // reflector of this column; p: the trailing matrix times v.
    std::vector<double> u(n, 0.0), w(n, 0.0), v(n, 0.0), p(n, 0.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (stopped(cancellation)) return false;
        double* column = a.data() + k * n;
        for (std::size_t i = k; i < n; ++i) column[i] -= u[i] * w[k] + w[i] * u[k];
        t.diagonal[k] = column[k];
        if (k + 2 == n) {
            t.off[k] = column[k + 1];
            double& last = a[(n - 1) * n + (n - 1)];
            last -= 2.0 * u[n - 1] * w[n - 1];
            t.diagonal[n - 1] = last;
            break;
        }
        const double alpha = column[k + 1];
        double tail = 0.0;
        for (std::size_t i = k + 2; i < n; ++i) tail += column[i] * column[i];
        std::fill(v.begin(), v.end(), 0.0);
        double tau = 0.0;
        double beta = alpha;
        if (tail > 0.0) {
            const double norm = std::sqrt(alpha * alpha + tail);
            beta = alpha >= 0.0 ? -norm : norm;
            tau = (beta - alpha) / beta;
            const double scale = 1.0 / (alpha - beta);
            v[k + 1] = 1.0;
            for (std::size_t i = k + 2; i < n; ++i) v[i] = column[i] * scale;
        }
        t.off[k] = beta;
        t.tau[k] = tau;
        column[k + 1] = 1.0;
        for (std::size_t i = k + 2; i < n; ++i) column[i] = v[i];
        // One pass over the trailing lower triangle: each column settles its
        // owed update and adds its share of p = B v.
        std::fill(p.begin(), p.end(), 0.0);
        for (std::size_t j = k + 1; j < n; ++j) {
            double* trailing = a.data() + j * n;
            const double own = trailing[j] - 2.0 * u[j] * w[j];
            trailing[j] = own;
            const double below =
                update_column(trailing, u.data(), w.data(), v.data(), p.data(), j + 1, n, u[j], w[j], v[j]);
            p[j] += own * v[j] + below;
        }
        double pv = 0.0;
        for (std::size_t i = k + 1; i < n; ++i) {
            p[i] *= tau;
            pv += p[i] * v[i];
        }
        const double gamma = 0.5 * tau * pv;
        std::fill(u.begin(), u.end(), 0.0);
        std::fill(w.begin(), w.end(), 0.0);
        if (tau != 0.0) {
            for (std::size_t i = k + 1; i < n; ++i) {
                u[i] = v[i];
                w[i] = p[i] - gamma * v[i];
            }
        }
    }
    return true;
}

// T - sigma I factorised with partial pivoting: P (T - sigma I) = L U, U
// with two superdiagonals, L unit lower bidiagonal.
struct TridiagonalLu {
    std::vector<double> pivot, first, second, multiplier;
    std::vector<bool> swapped;

    TridiagonalLu(const Tridiagonal& t, double sigma, double smallest) {
        const std::size_t n = t.diagonal.size();
        pivot.assign(n, 0.0);
        first.assign(n, 0.0);
        second.assign(n, 0.0);
        multiplier.assign(n, 0.0);
        swapped.assign(n, false);
        // The working row: its entries in columns i and i + 1.
        double a = t.diagonal[0] - sigma;
        double b = n > 1 ? t.off[0] : 0.0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const double below = t.off[i];
            const double next = t.diagonal[i + 1] - sigma;
            const double after = i + 2 < n ? t.off[i + 1] : 0.0;
            if (std::fabs(a) >= std::fabs(below)) {
                if (std::fabs(a) < smallest) a = std::copysign(smallest, a);
                const double m = below / a;
                pivot[i] = a;
                first[i] = b;
                second[i] = 0.0;
                multiplier[i] = m;
                a = next - m * b;
                b = after;
            } else {
                const double m = a / below;
                pivot[i] = below;
                first[i] = next;
                second[i] = after;
                multiplier[i] = m;
                swapped[i] = true;
                a = b - m * next;
                b = -m * after;
            }
        }
        if (std::fabs(a) < smallest) a = std::copysign(smallest, a);
        pivot[n - 1] = a;
    }

    // x <- (T - sigma I)^{-1} x.
    void solve(std::vector<double>& x) const {
        const std::size_t n = x.size();
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (swapped[i]) std::swap(x[i], x[i + 1]);
            x[i + 1] -= multiplier[i] * x[i];
        }
        for (std::size_t i = n; i-- > 0;) {
            double value = x[i];
            if (i + 1 < n) value -= first[i] * x[i + 1];
            if (i + 2 < n) value -= second[i] * x[i + 2];
            x[i] = value / pivot[i];
        }
    }
};

double norm2(const std::vector<double>& x) {
    double sum = 0.0;
    for (const double value : x) sum += value * value;
    return std::sqrt(sum);
}

// Eigenvectors of T for `values` (descending), as the columns of an n x r
// row-major matrix. A value within 1e-3 of the matrix norm of the one before
// continues that one's cluster, whose vectors are kept orthogonal; equal
// values inside a cluster are moved apart by ten units of rounding so that
// each finds its own direction. Empty when cancelled or when a vector does
// not converge.
// The largest absolute row sum of T (1 for the zero matrix).
double row_sum_norm(const Tridiagonal& t) {
    const std::size_t n = t.diagonal.size();
    double norm = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double row = std::fabs(t.diagonal[i]);
        if (i > 0) row += std::fabs(t.off[i - 1]);
        if (i + 1 < n) row += std::fabs(t.off[i]);
        norm = std::max(norm, row);
    }
    return norm == 0.0 ? 1.0 : norm;
}

// Consecutive values (descending) closer than this share a cluster.
double cluster_gap(double norm) { return 1e-3 * norm; }

// Whether inverse iteration costs less than QR iteration over every
// eigenvector: its orthogonalisation grows with the square of each cluster,
// QR with the cube of the order.
bool inverse_iteration_pays(const std::vector<double>& values, std::size_t n, double norm) {
    double cost = 0.0;
    double run = 0.0;
    for (std::size_t s = 0; s < values.size(); ++s) {
        run = (s > 0 && values[s - 1] - values[s] <= cluster_gap(norm)) ? run + 1.0 : 1.0;
        cost += 2.0 * run + 8.0;  // the orthogonalisations and solves of one vector, per item
    }
    const double order = static_cast<double>(n);
    return cost * 3.0 < order * order;
}

std::vector<double> tridiagonal_eigenvectors(const Tridiagonal& t, const std::vector<double>& values,
                                             const core::CancellationToken* cancellation, bool& failed) {
    const std::size_t n = t.diagonal.size();
    const std::size_t r = values.size();
    const double norm = row_sum_norm(t);
    const double separation = 10.0 * kEpsilon * norm;
    const double smallest = kEpsilon * norm;
    const double tolerance = std::sqrt(static_cast<double>(n)) * 100.0 * kEpsilon * norm;
    constexpr int kIterations = 8;

    std::vector<double> out(n * r, 0.0);
    std::vector<std::vector<double>> cluster;
    std::vector<double> x(n);
    double previous_sigma = 0.0;
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::size_t s = 0; s < r; ++s) {
        if (stopped(cancellation)) return {};
        double sigma = values[s];
        if (s == 0 || values[s - 1] - values[s] > cluster_gap(norm)) {
            cluster.clear();
        } else if (previous_sigma - sigma < separation) {
            sigma = previous_sigma - separation;
        }
        previous_sigma = sigma;
        // Settled once the solve grows a unit vector past what the distance of
        // sigma from the eigenvalue and the rounding of T allow.
        const double converged = 1.0 / std::max(tolerance, 10.0 * (values[s] - sigma));
        const TridiagonalLu lu(t, sigma, smallest);
        for (double& value : x) {
            // A fixed pseudo-random start in [-1, 1).
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            value = static_cast<double>(state >> 11) * 0x1.0p-52 - 1.0;
        }
        const auto orthogonalise = [&] {
            for (const auto& member : cluster) {
                double dot = 0.0;
                for (std::size_t i = 0; i < n; ++i) dot += member[i] * x[i];
                for (std::size_t i = 0; i < n; ++i) x[i] -= dot * member[i];
            }
        };
        orthogonalise();
        double length = norm2(x);
        for (double& value : x) value /= length;
        int settled = 0;
        for (int iteration = 0; iteration < kIterations && settled < 2; ++iteration) {
            lu.solve(x);
            orthogonalise();
            length = norm2(x);
            if (!(length > 0.0) || !std::isfinite(length)) break;
            for (double& value : x) value /= length;
            if (length >= converged) ++settled;
        }
        // The residual of the vector against the eigenvalue it belongs to.
        double residual = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            double value = (t.diagonal[i] - values[s]) * x[i];
            if (i > 0) value += t.off[i - 1] * x[i - 1];
            if (i + 1 < n) value += t.off[i] * x[i + 1];
            residual += value * value;
        }
        if (settled == 0 || !(std::sqrt(residual) <= 1e-8 * norm)) {
            failed = true;
            return {};
        }
        for (std::size_t i = 0; i < n; ++i) out[i * r + s] = x[i];
        cluster.push_back(x);
    }
    return out;
}

// Every eigenpair of T by implicit QR iteration with Wilkinson shifts:
// `values` in no particular order; the rotations are applied to the columns
// of the n x n column-major `vectors`, so that the identity gives T's
// eigenvectors and Q those of M. False when cancelled (checked before every
// QR step) or when the iteration does not settle.
bool tridiagonal_qr(const Tridiagonal& t, std::vector<double>& values, std::vector<double>& vectors,
                    const core::CancellationToken* cancellation, bool& failed) {
    const std::size_t n = t.diagonal.size();
    std::vector<double> d = t.diagonal;
    std::vector<double> e = t.off;
    const auto negligible = [&](std::size_t i) {
        return std::fabs(e[i]) <= kEpsilon * (std::fabs(d[i]) + std::fabs(d[i + 1])) ||
               std::fabs(e[i]) < std::numeric_limits<double>::min();
    };
    std::size_t steps = 0;
    const std::size_t limit = 30 * n;
    std::size_t high = n - 1;
    while (high > 0) {
        if (negligible(high - 1)) {
            e[high - 1] = 0.0;
            --high;
            continue;
        }
        if (stopped(cancellation)) return false;
        if (++steps > limit) {
            failed = true;
            return false;
        }
        std::size_t low = high - 1;
        while (low > 0 && !negligible(low - 1)) --low;
        const double half = 0.5 * (d[high - 1] - d[high]);
        const double coupling = e[high - 1];
        const double root = std::hypot(half, coupling);
        const double shift = d[high] - coupling * coupling / (half + (half >= 0.0 ? root : -root));
        double x = d[low] - shift;
        double z = e[low];
        for (std::size_t k = low; k < high; ++k) {
            const double r = std::hypot(x, z);
            const double c = r == 0.0 ? 1.0 : x / r;
            const double s = r == 0.0 ? 0.0 : z / r;
            if (k > low) e[k - 1] = r;
            const double a = d[k], b = e[k], cc = d[k + 1];
            d[k] = c * c * a + 2.0 * c * s * b + s * s * cc;
            d[k + 1] = s * s * a - 2.0 * c * s * b + c * c * cc;
            e[k] = (c * c - s * s) * b + c * s * (cc - a);
            if (k + 1 < high) {
                z = s * e[k + 1];
                e[k + 1] *= c;
            }
            x = e[k];
            rotate_columns(vectors.data() + k * n, vectors.data() + (k + 1) * n, n, c, s);
        }
    }
    values = std::move(d);
    return true;
}

// Rows [first, n) of one column x <- (I - tau u u^T) x, u the reflector.
__attribute__((target_clones("avx2", "default"))) void reflect_column(const double* __restrict reflector, double tau,
                                                                      double* __restrict x, std::size_t first,
                                                                      std::size_t n) {
    double dot = 0.0;
    for (std::size_t i = first; i < n; ++i) dot += reflector[i] * x[i];
    const double scaled = tau * dot;
    for (std::size_t i = first; i < n; ++i) x[i] -= scaled * reflector[i];
}

// Rows [first, n) of the n x r row-major X <- (I - tau u u^T) X, u the
// reflector (rows [first, n) of it); `sums` holds r values of scratch.
__attribute__((target_clones("avx2", "default"))) void reflect_rows(const double* __restrict reflector, double tau,
                                                                    double* __restrict x, std::size_t first,
                                                                    std::size_t n, std::size_t r,
                                                                    double* __restrict sums) {
    std::fill(sums, sums + r, 0.0);
    for (std::size_t i = first; i < n; ++i) {
        const double ui = reflector[i];
        const double* row = x + i * r;
        for (std::size_t c = 0; c < r; ++c) sums[c] += ui * row[c];
    }
    for (std::size_t i = first; i < n; ++i) {
        const double scaled = tau * reflector[i];
        double* row = x + i * r;
        for (std::size_t c = 0; c < r; ++c) row[c] -= scaled * sums[c];
    }
}

// Q itself, n x n column-major. Applied from the last reflection to the
// first, H_k meets only columns k + 1 on of what the later ones made of the
// identity. False when cancelled.
bool explicit_q(const std::vector<double>& a, std::size_t n, const Tridiagonal& t, std::vector<double>& q,
                const core::CancellationToken* cancellation) {
    q.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) q[i * n + i] = 1.0;
    for (std::size_t k = n - 1; k-- > 0;) {
        if (stopped(cancellation)) return false;
        if (t.tau[k] == 0.0) continue;
        const double* reflector = a.data() + k * n;
        for (std::size_t j = k + 1; j < n; ++j) reflect_column(reflector, t.tau[k], q.data() + j * n, k + 1, n);
    }
    return true;
}

// X <- Q X for the n x r row-major X. False when cancelled.
bool apply_reflections(const std::vector<double>& a, std::size_t n, const Tridiagonal& t, std::vector<double>& x,
                       std::size_t r, const core::CancellationToken* cancellation) {
    std::vector<double> sums(r);
    for (std::size_t k = n - 1; k-- > 0;) {
        if (stopped(cancellation)) return false;
        if (t.tau[k] == 0.0) continue;
        reflect_rows(a.data() + k * n, t.tau[k], x.data(), k + 1, n, r, sums.data());
    }
    return true;
}

// Indices of `values` by value, largest first under the IEEE total order,
// equal values keeping the lower index first.
std::vector<std::size_t> descending(const std::vector<double>& values) {
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return numeric::total_order_key(values[a]) > numeric::total_order_key(values[b]);
    });
    return order;
}

}  // namespace

std::vector<std::uint64_t> connected_components(std::span<const double> affinity, std::size_t n) {
    constexpr std::uint64_t kUnlabelled = ~std::uint64_t{0};
    std::vector<std::uint64_t> labels(n, kUnlabelled);
    std::vector<std::size_t> stack;
    std::uint64_t next = 0;
    for (std::size_t start = 0; start < n; ++start) {
        if (labels[start] != kUnlabelled) continue;
        const std::uint64_t label = next++;
        labels[start] = label;
        stack.assign(1, start);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            const double* row = affinity.data() + i * n;
            // Pushed in descending order so the ascending k come off first.
            for (std::size_t k = n; k-- > 0;) {
                if (k != i && row[k] > 0.0 && labels[k] == kUnlabelled) {
                    labels[k] = label;
                    stack.push_back(k);
                }
            }
        }
    }
    return labels;
}

std::expected<DiffusionMap, EnsembleGeometryError> diffusion_map(std::span<const double> distances, std::uint64_t n,
                                                                 std::uint32_t time, std::uint64_t dimensions,
                                                                 double epsilon,
                                                                 const core::CancellationToken* cancellation) {
    std::uint64_t cells = 0;
    if (n < 2 || dimensions == 0 || __builtin_mul_overflow(n, n, &cells) || distances.size() != cells) {
        return geometry_error(Kind::DimensionMismatch);
    }
    if (!numeric::finite_positive(epsilon)) return geometry_error(Kind::InvalidParameter);
    const std::size_t order = static_cast<std::size_t>(n);
    if (stopped(cancellation)) return geometry_error(Kind::Cancelled);

    // The affinities K, row-major.
    std::vector<double> matrix(order * order);
    for (std::size_t i = 0; i < order; ++i) {
        for (std::size_t j = 0; j < order; ++j) {
            const double d = distances[i * order + j];
            if (!numeric::finite_non_negative(d)) return geometry_error(Kind::InvalidParameter);
            matrix[i * order + j] = std::exp((-d * d) / epsilon);
        }
    }
    std::vector<double> degrees(order, 0.0);
    for (std::size_t i = 0; i < order; ++i) {
        for (std::size_t j = 0; j < order; ++j) degrees[i] += matrix[i * order + j];
        // A zero row sum would divide zero by zero below.
        if (!(degrees[i] > 0.0)) return geometry_error(Kind::InvalidParameter);
    }
    DiffusionMap out;
    out.graph_components = connected_components(matrix, order);
    if (stopped(cancellation)) return geometry_error(Kind::Cancelled);

    // The normalised matrix in place: the buffer is transposed, so that read
    // column-major (entry (i, j) at j n + i) its lower triangle holds K(i, j)
    // for i >= j, and that triangle becomes M(i, j) = K(i, j) / sqrt(q_i q_j).
    for (std::size_t i = 0; i < order; ++i) {
        for (std::size_t j = i + 1; j < order; ++j) std::swap(matrix[i * order + j], matrix[j * order + i]);
    }
    for (std::size_t j = 0; j < order; ++j) {
        for (std::size_t i = j; i < order; ++i) matrix[j * order + i] /= std::sqrt(degrees[i] * degrees[j]);
    }
    Tridiagonal t;
    if (!tridiagonalise(matrix, order, t, cancellation)) return geometry_error(Kind::Cancelled);

    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver;
    const Eigen::Map<const Eigen::VectorXd> diagonal(t.diagonal.data(), static_cast<Eigen::Index>(order));
    const Eigen::Map<const Eigen::VectorXd> off(t.off.data(), static_cast<Eigen::Index>(order - 1));
    solver.computeFromTridiagonal(diagonal, off, Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success) return geometry_error(Kind::InvalidParameter);
    const Eigen::VectorXd& ascending = solver.eigenvalues();
    const std::vector<double> values(ascending.begin(), ascending.end());

    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(dimensions, n - 1));
    const std::size_t r = m + 1;
    // The leading eigenvalue too: its vector keeps a close second one
    // orthogonal to it.
    const std::vector<std::size_t> by_value = descending(values);
    std::vector<double> wanted(r);
    for (std::size_t s = 0; s < r; ++s) wanted[s] = values[by_value[s]];

    bool failed = false;
    std::vector<double> vectors;  // n x r, row-major
    if (inverse_iteration_pays(wanted, order, row_sum_norm(t))) {
        vectors = tridiagonal_eigenvectors(t, wanted, cancellation, failed);
        if (failed) return geometry_error(Kind::InvalidParameter);
        if (vectors.empty() || !apply_reflections(matrix, order, t, vectors, r, cancellation)) {
            return geometry_error(Kind::Cancelled);
        }
    } else {
        // Most of the spectrum, or large clusters of it: every eigenpair, the
        // rotations applied to Q itself.
        std::vector<double> every, z;
        if (!explicit_q(matrix, order, t, z, cancellation)) return geometry_error(Kind::Cancelled);
        if (!tridiagonal_qr(t, every, z, cancellation, failed)) {
            return geometry_error(failed ? Kind::InvalidParameter : Kind::Cancelled);
        }
        const std::vector<std::size_t> by_every = descending(every);
        vectors.assign(order * r, 0.0);
        for (std::size_t s = 0; s < r; ++s) {
            const std::size_t g = by_every[s];
            wanted[s] = every[g];
            for (std::size_t k = 0; k < order; ++k) vectors[k * r + s] = z[g * order + k];
        }
    }
    out.eigenvalues.assign(wanted.begin() + 1, wanted.end());
    std::vector<double> scales(m);
    for (std::size_t s = 0; s < m; ++s) {
        scales[s] = std::pow(out.eigenvalues[s], static_cast<double>(time));
        // Each eigenvector is turned so that its entry of largest magnitude
        // (the first such entry on ties) is positive.
        std::size_t largest = 0;
        for (std::size_t k = 1; k < order; ++k) {
            if (std::fabs(vectors[k * r + s + 1]) > std::fabs(vectors[largest * r + s + 1])) largest = k;
        }
        if (vectors[largest * r + s + 1] < 0.0) scales[s] = -scales[s];
    }
    out.coordinates.reserve(order * m);
    for (std::size_t k = 0; k < order; ++k) {
        const double root = std::sqrt(degrees[k]);
        for (std::size_t s = 0; s < m; ++s) out.coordinates.push_back(scales[s] * vectors[k * r + s + 1] / root);
    }
    return out;
}

}  // namespace korvalin::traj
