// The dense linear algebra of the Cartesian PCA (Eigen): route matrix,
// eigenpairs, back-projection, sign convention and projections.

#include "traj/ensembles/pca_linalg.hpp"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <utility>

#include "core/parallel/shared_pool.hpp"
#include "traj/ensembles/numeric.hpp"
#include "traj/ensembles/pca.hpp"

namespace korvalin::traj {

namespace {

using Kind = EnsembleGeometryError::Kind;
using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRows = Eigen::Map<const RowMajor>;

// Rows or columns handled per block. The cut depends on the data alone and not on the worker
// count: 600 columns always give blocks of 256, 256 and 88.
constexpr std::size_t kBlock = 256;
// 2^-52: eigenvalues of the Gram matrix at or below it carry no component.
constexpr double kGramFloor = 2.220446049250313e-16;

// The block function's value type for the ordered windows.
using Partial = std::expected<Eigen::MatrixXd, EnsembleGeometryError>;

// fn(block) for every block of `count`, in windows of at most twice the
// usable workers on the context's pool; results in block order.
template <class Fn>
auto map_blocks(const core::ExecutionContext& context, std::size_t count, Fn&& fn)
    -> std::expected<std::vector<std::invoke_result_t<Fn&, std::size_t>>, EnsembleGeometryError> {
    using R = std::invoke_result_t<Fn&, std::size_t>;
    const core::SharedPool& pool = *context.pool();
    const std::size_t parallelism = std::max<std::size_t>(1, std::min(pool.threads(), context.workers()));
    // Bounds the results in flight. With 10 blocks and 4 usable workers the window is 8, so the
    // loop runs widths 8 and 2, and cancellation is looked at before each of them.
    const std::size_t window = 2 * std::min(count, parallelism);
    std::vector<R> results;
    results.reserve(count);
    for (std::size_t start = 0; start < count; start += window) {
        if (context.is_cancelled()) return geometry_error(Kind::Cancelled);
        const std::size_t width = std::min(window, count - start);
        auto part = context.pool()->map_window(width, parallelism, [&](std::size_t i) { return fn(start + i); });
        if (!part) return geometry_error(Kind::WorkerFailed);
        // Windows run one after another and each part is appended by index, so results[b] belongs
        // to block b. Both callers stitch blocks back together by that position.
        for (R& value : *part) results.push_back(std::move(value));
    }
    return results;
}

// The lower triangle of sum_b X_b X_b^T (Gram, column blocks) or
// sum_b X_b^T X_b (covariance, row blocks), added in block order.
std::expected<Eigen::MatrixXd, EnsembleGeometryError> route_matrix(const Observations& x, bool gram,
                                                                   const core::ExecutionContext& context) {
    // d is the side of the matrix and items the dimension summed over. With 100 frames and 3000
    // features the Gram route builds a 100 x 100 matrix from 12 column blocks.
    const std::size_t d = gram ? x.rows : x.columns;
    const std::size_t items = gram ? x.columns : x.rows;
    std::uint64_t bytes = 0;
    // The reservation for one block covers its d x d partial and up to d x 256 centred values, 8
    // bytes each, plus 152. For d = 1000 that is 1000 x 1256 x 8 + 152 = 10048152. A size that
    // overflows 64 bits is reported as exceeding the budget.
    if (__builtin_mul_overflow(std::uint64_t{d}, std::uint64_t{d} + kBlock, &bytes) ||
        __builtin_mul_overflow(bytes, std::uint64_t{8}, &bytes) ||
        __builtin_add_overflow(bytes, std::uint64_t{152}, &bytes)) {
        return geometry_error(Kind::MemoryLimitExceeded);
    }
    // Only the lower triangle is ever accumulated; the upper one stays zero, so later steps must
    // not read this as a full symmetric matrix.
    Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(d), static_cast<Eigen::Index>(d));
    auto partial = [&](std::size_t begin, std::size_t end) -> Partial {
        // Each block sums into its own matrix, so workers share nothing writable.
        Eigen::MatrixXd part = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(d), static_cast<Eigen::Index>(d));
        const auto width = static_cast<Eigen::Index>(end - begin);
        // rankUpdate(A) adds A A^T to the lower triangle. The Gram block is already d x width; the
        // covariance block is width x d and is transposed first, which makes the same call yield
        // X^T X.
        if (gram) {
            const std::vector<double> block = x.centred(0, x.rows, begin, end);
            part.selfadjointView<Eigen::Lower>().rankUpdate(
                ConstRows(block.data(), static_cast<Eigen::Index>(d), width));
        } else {
            const std::vector<double> block = x.centred(begin, end, 0, x.columns);
            part.selfadjointView<Eigen::Lower>().rankUpdate(
                ConstRows(block.data(), width, static_cast<Eigen::Index>(d)).transpose());
        }
        return part;
    };
    // Floating-point addition depends on its order, so partials must arrive here in block order
    // for the sum to be repeatable.
    auto add = [&](Eigen::MatrixXd&& part) { sum.triangularView<Eigen::Lower>() += part; };
    auto done = core::try_for_each_block_in(context, items, kBlock, bytes, partial, add);
    if (!done) return std::unexpected(window_failure(done.error()));
    return sum;
}

struct Eigenpairs {
    std::vector<double> values;
    Eigen::MatrixXd vectors;  // column j belongs to values[j]
};

// The `count` largest eigenpairs of the symmetric matrix whose lower triangle
// is given, descending under the IEEE total order, equal values in the
// decomposition's index order.
std::expected<Eigenpairs, EnsembleGeometryError> top_eigenpairs(const Eigen::MatrixXd& matrix, std::size_t count) {
    const Eigen::Index d = matrix.rows();
    // Walks just the triangle that holds data. A NaN or infinity in the observations, or a sum
    // that overflowed, is caught here before it reaches the solver.
    for (Eigen::Index c = 0; c < d; ++c) {
        for (Eigen::Index r = c; r < d; ++r) {
            if (!std::isfinite(matrix(r, c))) return geometry_error(Kind::InvalidParameter);
        }
    }
    // The solver reads only the lower triangle and returns eigenvalues in ascending order, hence
    // the reordering below.
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(matrix, Eigen::ComputeEigenvectors);
    if (solver.info() != Eigen::Success) return geometry_error(Kind::InvalidParameter);
    std::vector<Eigen::Index> order(static_cast<std::size_t>(d));
    std::iota(order.begin(), order.end(), Eigen::Index{0});
    const auto& values = solver.eigenvalues();
    // Sorts indices rather than values, so each eigenvalue can still find its vector. The integer
    // keys give a strict ordering for every bit pattern, and the stable sort leaves ties in index
    // order.
    std::stable_sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index b) {
        return numeric::total_order_key(values(a)) > numeric::total_order_key(values(b));
    });
    const std::size_t kept = std::min(count, order.size());
    Eigenpairs pairs;
    pairs.values.reserve(kept);
    pairs.vectors.resize(d, static_cast<Eigen::Index>(kept));
    for (std::size_t j = 0; j < kept; ++j) {
        pairs.values.push_back(values(order[j]));
        pairs.vectors.col(static_cast<Eigen::Index>(j)) = solver.eigenvectors().col(order[j]);
    }
    return pairs;
}

// Negates every column whose entry of largest magnitude (first on ties) is
// negative.
void fix_signs(Eigen::MatrixXd& components) {
    for (Eigen::Index j = 0; j < components.cols(); ++j) {
        Eigen::Index best = 0;
        std::uint64_t best_bits = 0;
        for (Eigen::Index r = 0; r < components.rows(); ++r) {
            // With the sign cleared, the bits of a double compare as integers in the same order as
            // the magnitudes. The strict comparison below keeps the first row on ties: (0.6, -0.8,
            // 0.8) picks row 1 and becomes (-0.6, 0.8, -0.8).
            const auto bits = std::bit_cast<std::uint64_t>(std::fabs(components(r, j)));
            if (r == 0 || bits > best_bits) {
                best = r;
                best_bits = bits;
            }
        }
        if (components.rows() > 0 && components(best, j) < 0.0) components.col(j) *= -1.0;
    }
}

}  // namespace

// Returns a fresh copy, so the shared observations stay untouched. The ranges are not checked and
// must lie inside the matrix; with 4 columns, row 2 starts at value 8.
std::vector<double> Observations::centred(std::size_t row_begin, std::size_t row_end, std::size_t column_begin,
                                          std::size_t column_end) const {
    std::vector<double> out;
    out.reserve((row_end - row_begin) * (column_end - column_begin));
    for (std::size_t r = row_begin; r < row_end; ++r) {
        const double* row = values.data() + r * columns;
        for (std::size_t c = column_begin; c < column_end; ++c) out.push_back(row[c] - mean[c]);
    }
    return out;
}

EnsembleGeometryError window_failure(const core::BlockExecutionError<EnsembleGeometryError>& error) noexcept {
    using WindowKind = core::BlockExecutionError<EnsembleGeometryError>::Kind;
    switch (error.kind) {
        case WindowKind::Memory: return EnsembleGeometryError{Kind::MemoryLimitExceeded};
        case WindowKind::Block:
            // A block failure that carries no error of its own leaves the switch and ends as
            // WorkerFailed.
            if (error.block) return *error.block;
            break;
        case WindowKind::Cancelled: return EnsembleGeometryError{Kind::Cancelled};
        case WindowKind::WorkerPanicked: return EnsembleGeometryError{Kind::WorkerFailed};
    }
    return EnsembleGeometryError{Kind::WorkerFailed};
}

// Checks the shapes, builds the smaller of the two product matrices, takes its leading eigenpairs,
// maps them back to feature space on the Gram route, fixes the signs and projects every frame. Any
// failing step returns its error and no partial result.
std::expected<PcaResult, EnsembleGeometryError> principal_components(std::span<const double> observations,
                                                                     std::span<const double> mean, std::uint64_t frames,
                                                                     std::uint64_t features, std::uint64_t components,
                                                                     const core::ExecutionContext& context) {
    std::uint64_t cells = 0;
    // The product is checked for overflow before the comparison, since a wrapped one could match a
    // wrong observation count.
    if (mean.size() != features || __builtin_mul_overflow(frames, features, &cells) || observations.size() != cells) {
        return geometry_error(Kind::DimensionMismatch);
    }
    const auto degrees = frames == 0 ? std::nullopt : numeric::exact_double(frames - 1);
    // Centred rows sum to zero, so at most frames - 1 directions carry variance. 5 frames, 12
    // features and 10 requested components give k = 4; a single frame gives 0 and is refused.
    const std::uint64_t k = std::min({frames == 0 ? 0 : frames - 1, components, features});
    if (!degrees || k == 0) return geometry_error(Kind::InvalidParameter);

    const Observations x{observations, mean, static_cast<std::size_t>(frames), static_cast<std::size_t>(features)};
    // X X^T and X^T X share their nonzero eigenvalues, so either route gives the same variances
    // and the smaller matrix is solved. Equal sizes take the covariance route, which needs no
    // back-projection.
    const bool gram = features > frames;
    auto matrix = route_matrix(x, gram, context);
    if (!matrix) return std::unexpected(matrix.error());
    const double scale = 1.0 / *degrees;
    matrix->triangularView<Eigen::Lower>() *= scale;

    auto pairs = top_eigenpairs(*matrix, static_cast<std::size_t>(k));
    if (!pairs) return std::unexpected(pairs.error());
    // Releases the matrix before the basis and the projections are allocated.
    matrix->resize(0, 0);
    std::vector<double>& values = pairs->values;
    // The exact matrix has no negative eigenvalue; rounding can produce a tiny one, which becomes
    // zero.
    for (double& value : values) value = std::max(value, 0.0);

    Eigen::MatrixXd basis;  // F x k'
    if (!gram) {
        basis = std::move(pairs->vectors);
    } else {
        // The values descend, so the first one at or below the floor ends the useful ones; the
        // negated test stops at NaN too. This route may therefore return fewer than k components,
        // or none, while the covariance route keeps all k.
        const auto kept = static_cast<std::size_t>(
            std::find_if(values.begin(), values.end(), [](double v) { return !(v > kGramFloor); }) - values.begin());
        values.resize(kept);
        const Eigen::MatrixXd u = pairs->vectors.leftCols(static_cast<Eigen::Index>(kept));
        basis.resize(static_cast<Eigen::Index>(features), static_cast<Eigen::Index>(kept));
        if (kept > 0) {
            const std::size_t blocks = (x.columns + kBlock - 1) / kBlock;
            auto parts = map_blocks(context, blocks, [&](std::size_t b) {
                const std::size_t begin = b * kBlock;
                const std::size_t end = std::min(x.columns, begin + kBlock);
                const std::vector<double> block = x.centred(0, x.rows, begin, end);
                const ConstRows xb(block.data(), static_cast<Eigen::Index>(x.rows),
                                   static_cast<Eigen::Index>(end - begin));
                // The named matrix forces the product to be evaluated here. A returned Eigen
                // expression would still refer to the local block after it is gone.
                Eigen::MatrixXd part = xb.transpose() * u;
                return part;
            });
            if (!parts) return std::unexpected(parts.error());
            Eigen::Index row = 0;
            for (const Eigen::MatrixXd& part : *parts) {
                basis.middleRows(row, part.rows()) = part;
                row += part.rows();
            }
            for (std::size_t j = 0; j < kept; ++j) {
                // X^T u has squared length eigenvalue x (frames - 1), so this scales the column to
                // unit length. With 5 frames and an eigenvalue of 4 the length is sqrt(16) = 4 and
                // the factor 0.25.
                basis.col(static_cast<Eigen::Index>(j)) *= 1.0 / std::sqrt(values[j] * *degrees);
            }
        }
    }
    // Must precede the projections, which would otherwise keep the old signs and disagree with the
    // returned components.
    fix_signs(basis);

    const std::size_t kept = values.size();
    PcaResult result;
    result.frames = frames;
    result.features = features;
    result.projections.reserve(x.rows * kept);
    if (kept > 0) {
        const std::size_t blocks = (x.rows + kBlock - 1) / kBlock;
        auto parts = map_blocks(context, blocks, [&](std::size_t b) {
            const std::size_t begin = b * kBlock;
            const std::size_t end = std::min(x.rows, begin + kBlock);
            const std::vector<double> block = x.centred(begin, end, 0, x.columns);
            const ConstRows xb(block.data(), static_cast<Eigen::Index>(end - begin),
                               static_cast<Eigen::Index>(x.columns));
            // Row-major storage lets each part be appended as it lies in memory, giving frames x
            // kept values in frame order.
            RowMajor part = xb * basis;
            return part;
        });
        if (!parts) return std::unexpected(parts.error());
        for (const RowMajor& part : *parts) {
            result.projections.insert(result.projections.end(), part.data(), part.data() + part.size());
        }
    }
    result.mean.assign(mean.begin(), mean.end());
    result.eigenvalues = std::move(values);
    result.components.reserve(kept * x.columns);
    for (std::size_t j = 0; j < kept; ++j) {
        // The basis is column-major, so a column is contiguous and can be copied through its
        // pointer. The output holds one component after another, each with its feature values
        // together.
        const auto column = basis.col(static_cast<Eigen::Index>(j));
        result.components.insert(result.components.end(), column.data(), column.data() + column.size());
    }
    return result;
}

}  // namespace korvalin::traj
