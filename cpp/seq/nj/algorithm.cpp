#include "seq/nj/algorithm.hpp"

#include <cmath>
#include <utility>

namespace korvalin::seq {

namespace {

// The labels as leaves, the matrix as one flat row-major copy, and the
// ascending list of active slots.
struct Clusters {
  std::vector<std::optional<Tree>> trees;
  std::vector<double> d;
  std::vector<std::size_t> active;
  std::size_t n;

  Clusters(std::span<const std::string> labels, const DistanceRows& distances) : n(labels.size()) {
    trees.reserve(n);
    for (const std::string& label : labels) trees.emplace_back(Tree(label));
    d.reserve(n * n);
    for (const auto& row : distances) d.insert(d.end(), row.begin(), row.end());
    active.resize(n);
    for (std::size_t k = 0; k < n; ++k) active[k] = k;
  }

  double& at(std::size_t i, std::size_t j) noexcept { return d[i * n + j]; }

  // Slot i receives the join of slots i and j (i < j) and slot j empties.
  void join(std::size_t i, double li, std::size_t j, double lj) {
    trees[i] = Tree(std::move(*trees[i]), li, std::move(*trees[j]), lj);
    trees[j].reset();
    std::erase(active, j);
  }
};

bool is_square(std::span<const std::string> labels, const DistanceRows& distances) noexcept {
  if (distances.size() != labels.size()) return false;
  for (const auto& row : distances) {
    if (row.size() != labels.size()) return false;
  }
  return true;
}

}  // namespace

std::optional<DistanceMatrixError> validate_distance_matrix(std::span<const std::string> labels,
                                                           const DistanceRows& distances) {
  using Kind = DistanceMatrixError::Kind;
  if (labels.empty()) return DistanceMatrixError{Kind::Empty};
  if (!is_square(labels, distances)) return DistanceMatrixError{Kind::NotSquare};
  const std::size_t n = labels.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double x = distances[i][j];
      if (!std::isfinite(x)) return DistanceMatrixError{Kind::NonFiniteEntry, i, j};
      if (x < 0.0) return DistanceMatrixError{Kind::NegativeEntry, i, j};
    }
    if (distances[i][i] != 0.0) return DistanceMatrixError{Kind::NonZeroDiagonal, i, i};
  }
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = j + 1; k < n; ++k) {
      const double a = distances[j][k], b = distances[k][j];
      if (std::fabs(a - b) > (std::max(std::fabs(a), std::fabs(b)) + 1.0) * 1e-9) {
        return DistanceMatrixError{Kind::Asymmetric, j, k};
      }
    }
  }
  return std::nullopt;
}

std::expected<Tree, DistanceMatrixError> neighbor_joining_with(std::span<const std::string> labels,
                                                               const DistanceRows& distances,
                                                               bool clamp_negative_lengths) {
  if (auto problem = validate_distance_matrix(labels, distances)) return std::unexpected(*problem);
  if (labels.size() == 1) return Tree(labels[0]);
  Clusters clusters(labels, distances);
  std::vector<double> sums(clusters.n, 0.0);
  std::vector<std::size_t>& active = clusters.active;
  while (active.size() >= 3) {
    const double r2 = static_cast<double>(active.size() - 2);
    for (const std::size_t i : active) {
      const double* row = &clusters.at(i, 0);
      double s = 0.0;
      for (const std::size_t j : active) {
        if (j != i) s += row[j];
      }
      sums[i] = s;
    }
    // The first pair visited keeps its place against equal Q.
    std::size_t bi = active[0], bj = active[1];
    double best = clusters.at(bi, bj) * r2 - sums[bi] - sums[bj];
    for (std::size_t a = 0; a < active.size(); ++a) {
      const std::size_t i = active[a];
      const double* row = &clusters.at(i, 0);
      const double si = sums[i];
      for (std::size_t b = a + 1; b < active.size(); ++b) {
        const std::size_t j = active[b];
        const double q = row[j] * r2 - si - sums[j];
        if (q < best) {
          best = q;
          bi = i;
          bj = j;
        }
      }
    }
    const double dij = clusters.at(bi, bj);
    const double li = dij / 2.0 + (sums[bi] - sums[bj]) / (2.0 * r2);
    const double lj = dij - li;
    for (const std::size_t k : active) {
      if (k == bi || k == bj) continue;
      const double value = (clusters.at(bi, k) + clusters.at(bj, k) - dij) / 2.0;
      clusters.at(bi, k) = value;
      clusters.at(k, bi) = value;
    }
    clusters.join(bi, li, bj, lj);
  }
  const std::size_t p = active[0], q = active[1];
  Tree tree(std::move(*clusters.trees[p]), 0.0, std::move(*clusters.trees[q]), clusters.at(p, q));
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
    for (const int side : {0, 1}) {
      double& length = node->length(side);
      length = length > 0.0 ? length : 0.0;
      stack.push_back(&node->child(side));
    }
  }
  return tree;
}

}  // namespace korvalin::seq
