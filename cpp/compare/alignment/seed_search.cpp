/*
 * Looks for the rigid transforms that score highest under an Objective by refining many local
 * fits. maximise fits each window listed by seed_rows and lets Scratch::refine alternate between
 * scoring all pairs and refitting on the close ones; the results are then merged per lane. Above
 * 1024 pairs this runs on an even sample, and the leaders are polished on the full set. Within
 * Scratch, evaluate must fill distances before cut reads them, and cut's next_core becomes the
 * core of the next fit.
 */
#include "compare/alignment/seed_search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "compare/alignment/data_parallel.hpp"

namespace korvalin::compare {

namespace {

constexpr std::size_t kSearchPoints = 1024;
constexpr std::size_t kMaxLeaders = 8;
constexpr std::size_t kSeedEvaluations = 20;
constexpr std::size_t kPolishEvaluations = 10;

// A key whose signed order is IEEE 754 total order.
std::int64_t total_order_key(double x) noexcept {
    // Flipping the lower 63 bits of a negative value makes larger magnitudes sort lower: -0.0 maps
    // to -1, just under +0.0 at 0. NaNs get a place too, so the sorts below keep a valid ordering,
    // which plain > on doubles would not give.
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

bool contains(const std::vector<geom::Rigid>& list, const geom::Rigid& t) {
    return std::find(list.begin(), list.end(), t) != list.end();
}

}  // namespace

Objective Objective::tm_score(double d0, std::vector<double> search_distances) {
    Objective o;
    o.search_distances = std::move(search_distances);
    o.d0 = d0;
    return o;
}

Objective Objective::gdt_counts(std::vector<double> cutoffs) {
    Objective o;
    // Copied before the next line moves the argument away. Each cutoff is thus also the search
    // distance at the same index, which maximise relies on when it polishes.
    o.search_distances = cutoffs;
    o.cutoffs = std::move(cutoffs);
    o.gdt = true;
    return o;
}

// Halves the window length from n until one below 8 has been listed. Starts are a quarter window
// apart, or wider where a length would otherwise need more than about 129 rows. For n = 16 that
// gives one row of 16, five of 8 and thirteen of 4; n = 0 still yields one empty row.
std::vector<SeedRow> seed_rows(std::size_t n) {
    std::vector<SeedRow> rows;
    std::size_t len = n;
    for (;;) {
        const std::size_t diff = n - len;
        const std::size_t step = std::max({(diff + 127) / 128, len / 4, std::size_t{1}});
        for (std::size_t start = 0; start <= diff; start += step) rows.push_back({start, len});
        if (diff % step != 0) rows.push_back({diff, len});
        if (len < 8) break;
        len /= 2;
    }
    return rows;
}

Scratch::Scratch(std::size_t n, std::size_t lanes) : lane_values(lanes) {
    distances.reserve(n);
    core.reserve(n);
    next_core.reserve(n);
    model_points.reserve(n);
    reference_points.reserve(n);
}

void Scratch::evaluate(Points model, Points reference, const Objective& objective, const geom::Rigid& t) {
    const std::size_t n = std::min(model.size(), reference.size());
    distances.resize(n);
    for (std::size_t i = 0; i < n; ++i) distances[i] = carried_distance(t, model[i], reference[i]);
    if (!objective.gdt) {
        const double inv = 1.0 / objective.d0;
        double sum = 0.0;
        for (const double d : distances) {
            const double q = d * inv;
            sum += 1.0 / (1.0 + q * q);
        }
        lane_values[0] = sum;
        return;
    }
    const std::size_t lanes = std::min(lane_values.size(), objective.cutoffs.size());
    for (std::size_t j = 0; j < lanes; ++j) {
        const double c = objective.cutoffs[j];
        std::uint64_t count = 0;
        for (const double d : distances) count += d <= c ? 1 : 0;
        lane_values[j] = static_cast<double>(count);
    }
}

// Collects in next_core the pairs within c, widening c by 0.5 until there are at least 3, the
// fewest points that can fix a rigid motion. From c = 1, distances 1.2, 1.4, 1.9 and 6 give none,
// then two at 1.5, then three at 2. False means c reached the largest distance with fewer than 3
// found.
bool Scratch::cut(double c) {
    double largest = -std::numeric_limits<double>::infinity();
    for (const double d : distances) {
        if (d > largest) largest = d;
    }
    for (;;) {
        next_core.clear();
        for (std::size_t i = 0; i < distances.size(); ++i) {
            if (distances[i] <= c) next_core.push_back(static_cast<std::uint32_t>(i));
        }
        if (next_core.size() >= 3) return true;
        if (c >= largest) return false;
        c += 0.5;
    }
}

// Raises scores and transforms in place, so the same spans can collect results over several calls.
// Without a start, core must already hold the points for the first fit. It ends after limit
// evaluations, or earlier when a fit fails, too few pairs remain or the core repeats.
void Scratch::refine(Points model, Points reference, const Objective& objective,
                     const std::optional<geom::Rigid>& start, std::size_t limit, std::span<double> scores,
                     std::span<std::optional<geom::Rigid>> transforms, double cut_distance) {
    std::size_t k = 0;
    bool first = true;
    for (;;) {
        geom::Rigid t;
        if (first && start) {
            t = *start;
        } else {
            model_points.clear();
            reference_points.clear();
            for (const std::uint32_t i : core) {
                model_points.push_back(model[i]);
                reference_points.push_back(reference[i]);
            }
            auto fit = geom::superpose_weighted_with_options(model_points, reference_points, {}, kFitOptions);
            if (!fit) return;
            t = fit->transform;
        }
        first = false;
        evaluate(model, reference, objective, t);
        for (std::size_t lane = 0; lane < scores.size(); ++lane) {
            // Strictly greater keeps the earliest transform on a tie and never lets a NaN score
            // in.
            if (lane_values[lane] > scores[lane]) {
                scores[lane] = lane_values[lane];
                transforms[lane] = t;
            }
        }
        if (distances.empty()) return;
        ++k;
        if (!cut(cut_distance)) return;
        // An unchanged core would only give the same fit again. On the first pass this compares
        // with the caller's core, which therefore has to be the set that start was fitted on.
        if (next_core == core) return;
        core.swap(next_core);
        if (k == limit) return;
    }
}

// Offers t itself before refining, so its score still counts if the cut fails. The refits then
// begin from the pairs that t brings within d.
Best polish(Points model, Points reference, const Objective& objective, Scratch& scratch, const geom::Rigid& t,
            double d) {
    Best b(objective.lanes());
    scratch.evaluate(model, reference, objective, t);
    for (std::size_t lane = 0; lane < b.scores.size(); ++lane) b.offer(lane, scratch.lane_values[lane], t);
    if (!scratch.cut(d)) return b;
    scratch.core.swap(scratch.next_core);
    scratch.refine(model, reference, objective, std::nullopt, kPolishEvaluations, b.scores, b.transforms, d);
    return b;
}

// Sorting first lets a repeated transform take the place of its highest score; the stable sort
// leaves equal scores in the order given.
std::vector<geom::Rigid> ordered_leaders(std::vector<std::pair<double, geom::Rigid>> candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return total_order_key(a.first) > total_order_key(b.first); });
    std::vector<geom::Rigid> kept;
    for (const auto& [score, t] : candidates) {
        if (kept.size() == kMaxLeaders) break;
        if (!contains(kept, t)) kept.push_back(t);
    }
    return kept;
}

// model must be at least as long as reference, since indices drawn from reference are used on
// both.
SearchResult maximise(Points model, Points reference, const Objective& objective, const geom::Rigid& initial,
                      bool serial) {
    const std::size_t lanes = objective.lanes();
    const std::size_t total = reference.size();
    const bool sampled = total > kSearchPoints;

    std::vector<Point> sample_model;
    std::vector<Point> sample_reference;
    Points search_model = model;
    Points search_reference = reference;
    if (sampled) {
        sample_model.resize(kSearchPoints);
        sample_reference.resize(kSearchPoints);
        for (std::size_t i = 0; i < kSearchPoints; ++i) {
            // The 128-bit product cannot overflow. With 1500 pairs, i = 1, 2, 3 pick 1, 2, 4; as
            // total exceeds 1024 the indices strictly increase, so no pair is taken twice.
            const std::size_t at = static_cast<std::size_t>(static_cast<unsigned __int128>(i) * total / kSearchPoints);
            sample_model[i] = model[at];
            sample_reference[i] = reference[at];
        }
        search_model = sample_model;
        search_reference = sample_reference;
    }
    const std::size_t n = search_reference.size();

    const std::vector<SeedRow> rows = seed_rows(n);
    std::vector<double> slot_scores(rows.size() * lanes, -1.0);
    std::vector<std::optional<geom::Rigid>> slot_transforms(rows.size() * lanes);

    detail::for_chunks(rows.size(), serial, [&](std::size_t begin, std::size_t end) {
        Scratch scratch(n, lanes);
        for (std::size_t r = begin; r < end; ++r) {
            const SeedRow row = rows[r];
            auto fit =
                geom::superpose_weighted_with_options(search_model.subspan(row.start, row.length),
                                                      search_reference.subspan(row.start, row.length), {}, kFitOptions);
            if (!fit) continue;
            // Only the chunk that owns row r writes these slots, so the threads need no lock. With
            // 4 lanes, row 2 owns slots 8 to 11.
            const std::span<double> scores(slot_scores.data() + r * lanes, lanes);
            const std::span<std::optional<geom::Rigid>> transforms(slot_transforms.data() + r * lanes, lanes);
            for (const double d : objective.search_distances) {
                scratch.core.clear();
                for (std::size_t i = row.start; i < row.start + row.length; ++i) {
                    scratch.core.push_back(static_cast<std::uint32_t>(i));
                }
                scratch.refine(search_model, search_reference, objective, fit->transform, kSeedEvaluations, scores,
                               transforms, d);
            }
        }
    });

    Best best(lanes);
    if (!sampled) {
        Scratch scratch(total, lanes);
        scratch.evaluate(model, reference, objective, initial);
        for (std::size_t lane = 0; lane < lanes; ++lane) best.offer(lane, scratch.lane_values[lane], initial);
    }
    // Merging in row order makes the result independent of which chunk finished first. On a sample
    // these scores cover 1024 pairs only; as no pair adds a negative amount, they do not exceed,
    // rounding aside, what the same transform scores on the full set.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            if (slot_transforms[r * lanes + lane]) {
                best.offer(lane, slot_scores[r * lanes + lane], *slot_transforms[r * lanes + lane]);
            }
        }
    }

    // Up to 8 rows per lane, best first, each distinct transform once.
    struct Leader {
        std::size_t lane;
        double score;
        geom::Rigid transform;
    };
    std::vector<Leader> leaders;
    std::vector<geom::Rigid> listed;
    std::vector<std::size_t> ranked;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        ranked.clear();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (slot_transforms[r * lanes + lane]) ranked.push_back(r);
        }
        std::stable_sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) {
            return total_order_key(slot_scores[a * lanes + lane]) > total_order_key(slot_scores[b * lanes + lane]);
        });
        for (std::size_t i = 0; i < std::min(ranked.size(), kMaxLeaders); ++i) {
            const std::size_t r = ranked[i];
            const geom::Rigid& t = *slot_transforms[r * lanes + lane];
            // listed spans the lanes, so a transform leading in two of them stays with the first.
            // The skipped row still uses up one of its lane's 8 places.
            if (contains(listed, t)) continue;
            listed.push_back(t);
            leaders.push_back({lane, slot_scores[r * lanes + lane], t});
        }
    }

    std::vector<std::pair<double, geom::Rigid>> candidates;
    if (!sampled) {
        for (const Leader& l : leaders) candidates.emplace_back(l.score, l.transform);
        candidates.emplace_back(best.scores[0], initial);
    } else if (!objective.search_distances.empty()) {
        std::vector<std::pair<std::size_t, geom::Rigid>> inputs;
        for (const Leader& l : leaders) inputs.emplace_back(l.lane, l.transform);
        for (std::size_t l = 0; l < objective.search_distances.size(); ++l) inputs.emplace_back(l, initial);
        std::vector<std::optional<Best>> polished(inputs.size());
        const std::size_t last = objective.search_distances.size() - 1;
        detail::for_chunks(inputs.size(), serial, [&](std::size_t begin, std::size_t end) {
            Scratch scratch(total, lanes);
            for (std::size_t i = begin; i < end; ++i) {
                // A leader's lane picks the distance at the same index, and the clamp covers lanes
                // beyond the last distance. last cannot have wrapped, because this branch excludes
                // an empty list.
                const double d = objective.search_distances[std::min(inputs[i].first, last)];
                polished[i] = polish(model, reference, objective, scratch, inputs[i].second, d);
            }
        });
        for (const auto& b : polished) {
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                if (b->transforms[lane]) best.offer(lane, b->scores[lane], *b->transforms[lane]);
            }
            if (b->transforms[0]) candidates.emplace_back(b->scores[0], *b->transforms[0]);
        }
    }
    return SearchResult{std::move(best.scores), ordered_leaders(std::move(candidates))};
}

}  // namespace korvalin::compare
