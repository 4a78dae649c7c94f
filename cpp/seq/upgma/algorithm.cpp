#include "seq/upgma/algorithm.hpp"

#include <utility>
#include <vector>

namespace korvalin::seq {

namespace {

// The branch from a parent at height h down to a child at `height`: none
// when the two are equal, also when both are infinite (as infinite
// distances make them), so that no branch is "NaN".
double branch(double h, double height) noexcept { return h == height ? 0.0 : h - height; }

}  // namespace

std::optional<Tree> upgma(std::span<const std::string> labels, const DistanceRows& distances) {
  const std::size_t n = labels.size();
  if (n == 0 || distances.size() != n) return std::nullopt;
  for (const auto& row : distances) {
    if (row.size() != n) return std::nullopt;
  }
  struct Cluster {
    Tree tree;
    double size;
    double height;
  };
  std::vector<std::optional<Cluster>> clusters;
  clusters.reserve(n);
  for (const std::string& label : labels) clusters.push_back(Cluster{Tree(label), 1.0, 0.0});
  std::vector<double> d;
  d.reserve(n * n);
  for (const auto& row : distances) d.insert(d.end(), row.begin(), row.end());
  std::vector<std::size_t> active(n);
  for (std::size_t k = 0; k < n; ++k) active[k] = k;

  while (active.size() > 1) {
    // The first pair visited keeps its place against equal distances.
    std::size_t bi = active[0], bj = active[1];
    double best = d[bi * n + bj];
    for (std::size_t a = 0; a < active.size(); ++a) {
      const std::size_t i = active[a];
      const double* row = &d[i * n];
      for (std::size_t b = a + 1; b < active.size(); ++b) {
        if (row[active[b]] < best) {
          best = row[active[b]];
          bi = i;
          bj = active[b];
        }
      }
    }
    const double h = d[bi * n + bj] * 0.5;
    Cluster& ci = *clusters[bi];
    Cluster& cj = *clusters[bj];
    for (const std::size_t k : active) {
      if (k == bi || k == bj) continue;
      const double value = (d[bi * n + k] * ci.size + d[bj * n + k] * cj.size) / (ci.size + cj.size);
      d[bi * n + k] = value;
      d[k * n + bi] = value;
    }
    Cluster merged{Tree(std::move(ci.tree), branch(h, ci.height), std::move(cj.tree), branch(h, cj.height)),
                   ci.size + cj.size, h};
    clusters[bi] = std::move(merged);
    clusters[bj].reset();
    std::erase(active, bj);
  }
  return std::move(clusters[active[0]]->tree);
}

}  // namespace korvalin::seq
