// The diffusion map, with Eigen's symmetric eigensolver.

#include "traj/ensembles/diffusion.hpp"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "traj/ensembles/numeric.hpp"

namespace korvalin::traj {

namespace {

using Kind = EnsembleGeometryError::Kind;
using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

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
                                                                 double epsilon) {
    std::uint64_t cells = 0;
    if (n < 2 || dimensions == 0 || __builtin_mul_overflow(n, n, &cells) || distances.size() != cells) {
        return geometry_error(Kind::DimensionMismatch);
    }
    if (!numeric::finite_positive(epsilon)) return geometry_error(Kind::InvalidParameter);
    const std::size_t order = static_cast<std::size_t>(n);
    const auto size = static_cast<Eigen::Index>(order);

    RowMajor affinity(size, size);
    for (std::size_t i = 0; i < order; ++i) {
        for (std::size_t j = 0; j < order; ++j) {
            const double d = distances[i * order + j];
            if (!numeric::finite_non_negative(d)) return geometry_error(Kind::InvalidParameter);
            affinity(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = std::exp((-d * d) / epsilon);
        }
    }
    std::vector<double> degrees(order, 0.0);
    for (std::size_t i = 0; i < order; ++i) {
        for (std::size_t j = 0; j < order; ++j) {
            degrees[i] += affinity(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
        }
        // A zero row sum would divide zero by zero below.
        if (!(degrees[i] > 0.0)) return geometry_error(Kind::InvalidParameter);
    }
    Eigen::MatrixXd normalised(size, size);
    for (Eigen::Index i = 0; i < size; ++i) {
        for (Eigen::Index j = 0; j < size; ++j) {
            normalised(i, j) =
                affinity(i, j) / std::sqrt(degrees[static_cast<std::size_t>(i)] * degrees[static_cast<std::size_t>(j)]);
        }
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(normalised, Eigen::ComputeEigenvectors);
    if (solver.info() != Eigen::Success) return geometry_error(Kind::InvalidParameter);
    normalised.resize(0, 0);

    const auto& values = solver.eigenvalues();
    std::vector<Eigen::Index> order_by_value(order);
    std::iota(order_by_value.begin(), order_by_value.end(), Eigen::Index{0});
    std::stable_sort(order_by_value.begin(), order_by_value.end(), [&](Eigen::Index a, Eigen::Index b) {
        return numeric::total_order_key(values(a)) > numeric::total_order_key(values(b));
    });
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(dimensions, n - 1));
    DiffusionMap out;
    out.eigenvalues.reserve(m);
    std::vector<double> scales;
    scales.reserve(m);
    for (std::size_t s = 0; s < m; ++s) {
        const double lambda = values(order_by_value[s + 1]);
        out.eigenvalues.push_back(lambda);
        scales.push_back(std::pow(lambda, static_cast<double>(time)));
    }
    out.coordinates.reserve(order * m);
    for (std::size_t k = 0; k < order; ++k) {
        const double root = std::sqrt(degrees[k]);
        for (std::size_t s = 0; s < m; ++s) {
            const double v = solver.eigenvectors()(static_cast<Eigen::Index>(k), order_by_value[s + 1]);
            out.coordinates.push_back(scales[s] * v / root);
        }
    }
    out.graph_components = connected_components(std::span<const double>(affinity.data(), order * order), order);
    return out;
}

}  // namespace korvalin::traj
