#pragma once
// The designs of the audit's distance-based analysis of dispersion: the cells
// of the runs grouped by one varied decision or by a pair of them, and the
// exact Shapley shares of the explained dispersion per decision and per
// uncertainty class.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "audit/plan/value.hpp"

namespace korvalin::audit {

// The cells of one design: per cell a sum the driver fills (squared
// distances of the run pairs inside the cell) and the number of runs in it.
struct Groups {
    std::vector<double> sums;
    std::vector<std::size_t> counts;
};

// Runs are known by their coordinates: one value index per dimension.
using Coordinates = std::span<const std::vector<std::size_t>>;

// One Groups per dimension, whose cell c holds the runs taking value c.
std::vector<Groups> single_groups(std::span<const std::size_t> levels, Coordinates runs);

// One entry per pair of dimensions (i, j), i < j, ordered by i then j; cell
// a * levels[j] + b holds the runs taking value a of i and b of j.
std::vector<std::pair<std::pair<std::size_t, std::size_t>, Groups>> pair_groups(std::span<const std::size_t> levels,
                                                                                Coordinates runs);

struct ShapleyShares {
    // One (share, field) per dimension, in dimension order.
    std::vector<std::pair<double, PolicyField>> fields;
    // One (share, class) per class some varied field belongs to, in class order.
    std::vector<std::pair<double, UncertaintyClass>> classes;
};

// The exact Shapley shares of the dispersion explained by grouping the runs
// by coalitions of dimensions. `distances` holds one distance per run pair in
// the order (0,1), (0,2), ..., (1,2), ...; `total` is the total dispersion of
// the runs (sum of squared distances over the run count) and must be
// positive. At most 14 dimensions: the work doubles with each one.
ShapleyShares shapley_shares(std::span<const PolicyField> fields, Coordinates runs, std::span<const double> distances,
                             double total);

}  // namespace korvalin::audit
