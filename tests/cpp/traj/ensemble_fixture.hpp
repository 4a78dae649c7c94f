#pragma once
// Small inputs shared by the ensemble-analysis tests.

#include <cmath>
#include <vector>

namespace korvalin::traj::testing {

// The distance matrix (row-major) of points on a line.
inline std::vector<double> on_line(const std::vector<double>& points) {
    std::vector<double> out;
    for (double a : points) {
        for (double b : points) out.push_back(std::fabs(a - b));
    }
    return out;
}

}  // namespace korvalin::traj::testing
