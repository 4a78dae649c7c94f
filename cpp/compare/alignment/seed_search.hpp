#pragma once
// The seed search behind the TM-score and GDT: fits fragments of consecutive
// pairs ("seeds"), grows each fit into a core of close pairs by refitting,
// keeps the best value of every objective lane and returns up to eight
// distinct leading transforms for the caller's own refinement. Inputs longer
// than 1024 pairs are searched on 1024 evenly spaced pairs and the leaders
// polished on all pairs.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geom/superpose/superpose.hpp"
#include "geom/types.hpp"

namespace korvalin::compare {

using Point = geom::Position;
using Points = std::span<const Point>;

// The fit options of every TM-score and GDT superposition.
inline constexpr geom::SuperposeOptions kFitOptions{geom::EigenOptions{1e-14, 24}, 1e-12};

// The distance between model point m carried by t (rotation m + translation
// in 64-bit floats, rounded to 32-bit floats) and reference point r, in
// 64-bit arithmetic. Inline: it is the innermost step of every search.
inline double carried_distance(const geom::Rigid& t, const Point& m, const Point& r) noexcept {
    const auto& q = t.rotation;
    const double x = m[0], y = m[1], z = m[2];
    const float cx = static_cast<float>((q[0] * x + q[1] * y + q[2] * z) + t.translation[0]);
    const float cy = static_cast<float>((q[3] * x + q[4] * y + q[5] * z) + t.translation[1]);
    const float cz = static_cast<float>((q[6] * x + q[7] * y + q[8] * z) + t.translation[2]);
    const double dx = static_cast<double>(cx) - static_cast<double>(r[0]);
    const double dy = static_cast<double>(cy) - static_cast<double>(r[1]);
    const double dz = static_cast<double>(cz) - static_cast<double>(r[2]);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// What the search maximises: the TM-score sum (one lane, scale d0) or, with
// cutoffs, the count of pairs within each cutoff (one lane per cutoff).
struct Objective {
    std::vector<double> search_distances;  // cores are cut at these, in order
    double d0 = 1.0;                       // TM-score form
    std::vector<double> cutoffs;           // GDT form when not empty
    bool gdt = false;

    static Objective tm_score(double d0, std::vector<double> search_distances);
    static Objective gdt_counts(std::vector<double> cutoffs);
    std::size_t lanes() const noexcept { return gdt ? cutoffs.size() : 1; }
};

// The best value and its transform per lane; an offer replaces a lane only
// when strictly larger.
struct Best {
    std::vector<double> scores;
    std::vector<std::optional<geom::Rigid>> transforms;

    explicit Best(std::size_t lanes) : scores(lanes, -1.0), transforms(lanes) {}
    void offer(std::size_t lane, double value, const geom::Rigid& t) {
        if (value > scores[lane]) {
            scores[lane] = value;
            transforms[lane] = t;
        }
    }
};

// One seed row: the pairs start .. start + length - 1.
struct SeedRow {
    std::size_t start = 0;
    std::size_t length = 0;
    friend bool operator==(const SeedRow&, const SeedRow&) = default;
};

// The rows over n search points: all lengths from n down by halves to the
// first below 8, each spread over the points.
std::vector<SeedRow> seed_rows(std::size_t n);

// The work area of one search task, reused for every seed it runs.
struct Scratch {
    std::vector<double> distances;
    std::vector<double> lane_values;
    std::vector<std::uint32_t> core;
    std::vector<std::uint32_t> next_core;
    std::vector<Point> model_points;
    std::vector<Point> reference_points;

    Scratch(std::size_t n, std::size_t lanes);

    // Fills distances (the first n pairs) and lane_values for t.
    void evaluate(Points model, Points reference, const Objective& objective, const geom::Rigid& t);
    // next_core = the pairs within c of the last evaluation, c growing by 0.5
    // until it holds three; false once c covers every distance.
    bool cut(double c);
    // Grows and refits the core from `start` (or from a fit of the current
    // core), offering each of at most `limit` evaluated transforms to the
    // slots (one score and transform per lane).
    void refine(Points model, Points reference, const Objective& objective, const std::optional<geom::Rigid>& start,
                std::size_t limit, std::span<double> scores, std::span<std::optional<geom::Rigid>> transforms,
                double cut_distance);
};

// A fresh Best from t and the refinement of its core cut at d.
Best polish(Points model, Points reference, const Objective& objective, Scratch& scratch, const geom::Rigid& t,
            double d);

// At most 8 distinct transforms, by score descending in IEEE total order,
// ties in list order.
std::vector<geom::Rigid> ordered_leaders(std::vector<std::pair<double, geom::Rigid>> candidates);

struct SearchResult {
    std::vector<double> best;          // per lane; -1 where nothing reached it
    std::vector<geom::Rigid> leaders;  // at most 8, distinct
};

// The search over the paired points (both lists of equal length). With
// `serial` clear the seeds and the polishing run on the default pool (or
// serially on a pool worker); the result never depends on it.
SearchResult maximise(Points model, Points reference, const Objective& objective, const geom::Rigid& initial,
                      bool serial);

}  // namespace korvalin::compare
