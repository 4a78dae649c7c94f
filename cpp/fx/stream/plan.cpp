/*
 * Builds a search plan with one level per component, then counts or streams the mappings it
 * admits. Building selects the candidates, turns the motif's distance constraints into site pairs,
 * filters candidates by the pairs that stay within one component, and links the levels by the
 * rest. Counting and streaming walk the same tree depth first: options() supplies the indices that
 * the links of a level admit, and reused() rejects a residue already taken higher up. The count
 * replaces the last level by arithmetic, while the stream visits it and keeps its position between
 * calls. Rows carry residue values, not candidate indices, and mapping() searches for them again.
 */
#include "fx/stream/plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvalin::fx {

namespace {

// Steps between two looks at the cancellation token within a walk. A walk of fewer than 2048 steps
// sees only the test made before it starts.
constexpr std::uint64_t kCancelEvery = 2048;

// The coordinates are widened before the subtraction, so the differences are formed in double. A
// NaN coordinate carries through to a NaN result, which is how positions that site_points marked
// as non-finite drop out.
double distance(const core::Vec3f& a, const core::Vec3f& b) noexcept {
    const double dx = static_cast<double>(a[0]) - static_cast<double>(b[0]);
    const double dy = static_cast<double>(a[1]) - static_cast<double>(b[1]);
    const double dz = static_cast<double>(a[2]) - static_cast<double>(b[2]);
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// The range the profile's rules on the constraint accept; none when no rule
// bounds it.
std::optional<std::pair<double, double>> profile_range(const VerdictProfile& profile, const std::string& name) {
    // Rules on one metric combine by intersection: at least 2, at most 5 and between 3 and 9 give
    // 3 to 5. Contradictory rules leave lo above hi, a range that holds no distance.
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    const auto lower = [&](double bound) {
        // A NaN bound leaves the range as it was, so by itself it prunes nothing.
        if (!std::isnan(bound)) lo = std::max(lo, bound);
    };
    const auto upper = [&](double bound) {
        if (!std::isnan(bound)) hi = std::min(hi, bound);
    };
    for (const VerdictRule& rule : profile.rules) {
        if (rule.metric != name) continue;
        switch (rule.comparison.kind) {
            // Strict comparisons share the inclusive end of the range: a distance equal to a
            // LessThan bound stays admitted here, although the verdict's strict test rejects it.
            // Pruning may therefore let through a mapping that the verdict later fails.
            case ComparisonKind::LessThan:
            case ComparisonKind::AtMost: upper(rule.comparison.bound); break;
            case ComparisonKind::GreaterThan:
            case ComparisonKind::AtLeast: lower(rule.comparison.bound); break;
            case ComparisonKind::Between:
                lower(rule.comparison.bound);
                upper(rule.comparison.upper);
                break;
        }
    }
    // Only a range open at both ends counts as unbounded. With one finite end, such as everything
    // up to 5, the range is returned and prunes.
    if (std::isinf(lo) && lo < 0 && std::isinf(hi) && hi > 0) return std::nullopt;
    return std::pair{lo, hi};
}

// The position in `components` is also the level number, since build_admitting pushes names and
// candidate lists in step.
std::optional<std::size_t> level_of(std::span<const std::string> components, const std::string& name) {
    const auto it = std::ranges::find(components, name);
    if (it == components.end()) return std::nullopt;
    return static_cast<std::size_t>(it - components.begin());
}

}  // namespace

// Compares a with the room left above b, because max - b cannot wrap while a + b can.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The pairs point at the sites inside `motif`, so they must not outlive it; build_admitting uses
// them up before it returns. Kind::All yields no pairs, hence no links, and leaves the candidates
// unfiltered.
std::vector<SitePair> MappingPlan::constrain(const Motif& motif, std::span<const std::string> components,
                                             PlanAdmission admission) {
    std::vector<SitePair> out;
    if (admission.kind == PlanAdmission::Kind::All) return out;
    for (const NamedConstraint& named : motif.constraints) {
        const auto* d = std::get_if<Constraint::Distance>(&named.constraint.value);
        // Constraints of other kinds take no part in pruning.
        if (d == nullptr) continue;
        SitePair pair;
        pair.first = &d->first;
        pair.second = &d->second;
        pair.admitted.target = d->target;
        pair.admitted.tolerance = d->tolerance;
        if (admission.kind == PlanAdmission::Kind::Profile) {
            if (admission.profile == nullptr) continue;
            // The range is an alternative to the constraint's own tolerance, so it can widen what
            // is admitted but not narrow it: target 3 with tolerance 0.5 and a rule range of 2 to
            // 3.2 together admit 2 to 3.5.
            pair.admitted.range = profile_range(*admission.profile, named.name);
            if (!pair.admitted.range) continue;  // no rule bounds it: it prunes nothing
        }
        const auto first_level = level_of(components, d->first.component);
        const auto second_level = level_of(components, d->second.component);
        // A constraint on a component that is not in the list has no level to act on and is left
        // out.
        if (!first_level || !second_level) continue;
        pair.first_level = *first_level;
        pair.second_level = *second_level;
        out.push_back(std::move(pair));
    }
    return out;
}

std::expected<MappingPlan, MappingError> MappingPlan::build_admitting(const core::Structure& structure,
                                                                      const Motif& motif,
                                                                      const chem::ComponentProvider* provider,
                                                                      const core::AnalysisPolicy& policy,
                                                                      PlanAdmission admission) {
    MappingPlan plan;
    const std::vector<AtomSite> referenced = referenced_sites(motif);
    // The iteration order of the components fixes the level numbers. The first selection that
    // fails ends the build with its error.
    for (const auto& [name, rule] : motif.components) {
        auto candidates = select_candidates(structure, name, rule, referenced, provider, policy.atom_equivalence);
        if (!candidates) return std::unexpected(std::move(candidates.error()));
        plan.components_.push_back(name);
        plan.candidates_.push_back(std::move(*candidates));
    }
    // One entry per level, empty where no constraint ends; options() and add_link() index it
    // without a check.
    plan.links_.resize(plan.components_.size());
    const std::vector<SitePair> pairs = constrain(motif, plan.components_, admission);
    // Internal pairs come first because erasing candidates shifts the indices of those behind
    // them. Links store points by candidate index, so they must be built from the final lists.
    for (const SitePair& pair : pairs) {
        if (pair.first_level == pair.second_level) plan.filter_internal(structure, pair);
    }
    for (const SitePair& pair : pairs) {
        if (pair.first_level != pair.second_level) plan.add_link(structure, pair);
    }
    return plan;
}

// Keeps a candidate when at least one point of each site lies at an admitted distance from the
// other. If either site has no points, the loops find nothing and the candidate is erased.
void MappingPlan::filter_internal(const core::Structure& structure, const SitePair& pair) {
    const bool same_site = *pair.first == *pair.second;
    std::erase_if(candidates_[pair.first_level], [&](const Candidate& candidate) {
        const std::vector<SitePoint> firsts = site_points(structure, candidate.site_atoms, *pair.first);
        const std::vector<SitePoint> seconds = site_points(structure, candidate.site_atoms, *pair.second);
        for (const SitePoint& p : firsts) {
            for (const SitePoint& q : seconds) {
                // An atom found under two different sites does not form a pair with itself. When
                // the constraint names one site twice the atoms coincide by nature, so the pair is
                // tested, at distance 0 for a point against itself.
                if (p.atom == q.atom && !same_site) continue;
                if (pair.admitted.admits(distance(p.position, q.position))) return false;
            }
        }
        return true;
    });
}

// The walk fixes lower levels first, so the link hangs on the higher level and remembers the lower
// one, whichever the constraint names first: a constraint from level 2 to level 0 goes into
// links_[2] with earlier_level 0. The sites swap together with the levels; distance is symmetric,
// so the test is unaffected.
void MappingPlan::add_link(const core::Structure& structure, const SitePair& pair) {
    const bool first_earlier = pair.first_level < pair.second_level;
    const std::size_t earlier = first_earlier ? pair.first_level : pair.second_level;
    const std::size_t later = first_earlier ? pair.second_level : pair.first_level;
    const AtomSite& earlier_site = first_earlier ? *pair.first : *pair.second;
    const AtomSite& later_site = first_earlier ? *pair.second : *pair.first;
    Link link;
    link.admitted = pair.admitted;
    link.earlier_level = earlier;
    // A candidate without points still gets its empty entry, so that the candidate index selects
    // the right list.
    for (const Candidate& c : candidates_[earlier]) {
        link.earlier_points.push_back(site_points(structure, c.site_atoms, earlier_site));
    }
    std::vector<std::vector<SitePoint>> later_points;
    later_points.reserve(candidates_[later].size());
    for (const Candidate& c : candidates_[later])
        later_points.push_back(site_points(structure, c.site_atoms, later_site));
    // The cell edge must come from the same admitted distance that the link tests with. The search
    // of neighbouring cells is complete only while the edge exceeds that reach.
    link.grid = Grid::build(cell_size_for(link.admitted), later_points);
    links_[later].push_back(std::move(link));
}

// No value means that every candidate is open, whereas an empty list means that none is; callers
// must keep the two apart. Entries of `chosen` must already be set for the earlier levels that the
// links name.
std::optional<std::vector<std::uint32_t>> MappingPlan::options(std::size_t level,
                                                               std::span<const std::uint32_t> chosen) const {
    const std::vector<Link>& links = links_[level];
    if (links.empty()) return std::nullopt;
    std::vector<std::uint32_t> result;
    for (std::size_t i = 0; i < links.size(); ++i) {
        std::vector<std::uint32_t> answer = links[i].admitted_for(chosen[links[i].earlier_level]);
        if (i == 0) {
            result = std::move(answer);
            continue;
        }
        std::vector<std::uint32_t> both;
        // A candidate must satisfy every link. The intersection needs both lists ascending and
        // keeps them so: 1, 4, 7 and 4, 5, 7 give 4, 7.
        std::ranges::set_intersection(result, answer, std::back_inserter(both));
        result = std::move(both);
    }
    return result;
}

// Compares residues rather than indices, because one residue can stand at different positions on
// different levels. Only entries of `chosen` below `level` are read, so leftovers from deeper
// levels do not matter.
bool MappingPlan::reused(std::size_t level, std::uint32_t c, std::span<const std::uint32_t> chosen) const noexcept {
    const core::ResidueIndex residue = candidates_[level][c].residue;
    for (std::size_t e = 0; e < level; ++e) {
        if (candidates_[e][chosen[e]].residue == residue) return true;
    }
    return false;
}

std::uint64_t MappingPlan::count_last(std::span<const std::uint32_t> chosen,
                                      const std::optional<std::vector<std::uint32_t>>& admitted) const {
    // Needs at least one level, or the subtraction wraps; count() returns earlier for an empty
    // plan.
    const std::size_t last = components_.size() - 1;
    const std::vector<Candidate>& here = candidates_[last];
    if (admitted) {
        std::uint64_t n = 0;
        for (const std::uint32_t c : *admitted) n += reused(last, c, chosen) ? 0 : 1;
        return n;
    }
    // Every candidate, less those whose residue an earlier level took (found by
    // binary search on the ascending residues).
    std::uint64_t taken = 0;
    // The walk keeps earlier residues distinct, so none is subtracted twice: 10 candidates here
    // and three earlier choices, two of which occur here, leave 8.
    for (std::size_t e = 0; e < last; ++e) {
        const core::ResidueIndex residue = candidates_[e][chosen[e]].residue;
        const auto it = std::ranges::lower_bound(here, residue, {}, &Candidate::residue);
        if (it != here.end() && it->residue == residue) ++taken;
    }
    return here.size() > taken ? here.size() - taken : 0;
}

std::expected<std::uint64_t, MappingError> MappingPlan::count(const core::CancellationToken& token) const {
    if (token.is_cancelled()) return std::unexpected(MappingError::cancelled());
    const std::size_t n = components_.size();
    // A plan without levels has exactly one mapping, the empty one; the stream likewise yields one
    // row for it.
    if (n == 0) return 1;
    // The depth-first walk of the stream, kept iteratively; the last level is
    // counted by arithmetic instead of visited.
    std::vector<std::optional<std::vector<std::uint32_t>>> admitted(n);
    std::vector<std::size_t> cursors(n, 0);
    std::vector<std::uint32_t> chosen(n, 0);
    std::uint64_t visits = 0;
    std::uint64_t total = 0;
    const auto visit = [&]() -> bool {
        ++visits;
        return !(visits % kCancelEvery == 0 && token.is_cancelled());
    };
    if (!visit()) return std::unexpected(MappingError::cancelled());
    // Level 0 has no links, as add_link attaches them to the later level, so this gives no value
    // and the whole list is open.
    admitted[0] = options(0, chosen);
    if (n == 1) return count_last(chosen, admitted[0]);
    std::size_t depth = 0;
    for (;;) {
        const std::size_t size = admitted[depth] ? admitted[depth]->size() : candidates_[depth].size();
        if (cursors[depth] >= size) {
            if (depth == 0) break;
            // The cursor of the level above already stands past the choice just used up, so the
            // walk goes on with the next one.
            --depth;
            continue;
        }
        const std::size_t at = cursors[depth]++;
        const auto c = admitted[depth] ? (*admitted[depth])[at] : static_cast<std::uint32_t>(at);
        if (reused(depth, c, chosen)) continue;
        chosen[depth] = c;
        if (!visit()) return std::unexpected(MappingError::cancelled());
        const std::size_t next = depth + 1;
        // The last level is added as a number and the depth stays put. Three levels of 100
        // candidates cost at most 10,101 visits instead of over a million.
        if (next == n - 1) {
            total = saturating_add(total, count_last(chosen, options(next, chosen)));
            continue;
        }
        admitted[next] = options(next, chosen);
        // The cursor still stands at the end from the previous parent; without the reset the level
        // would look exhausted.
        cursors[next] = 0;
        depth = next;
    }
    return total;
}

MappingStream MappingPlan::stream(std::shared_ptr<const MappingPlan> plan) { return MappingStream(std::move(plan)); }

// Finds each candidate by binary search, which relies on every level being ascending by residue. A
// row shorter than the plan gives a mapping of its leading components only.
MappedMotif MappingPlan::mapping(std::span<const std::uint32_t> row) const {
    MappedMotif out;
    const std::size_t n = std::min(row.size(), components_.size());
    for (std::size_t i = 0; i < n; ++i) {
        const core::ResidueIndex residue(row[i]);
        const std::vector<Candidate>& level = candidates_[i];
        const auto it = std::ranges::lower_bound(level, residue, {}, &Candidate::residue);
        if (it == level.end() || it->residue != residue) continue;  // not a row of this plan
        out.component_residues.emplace(components_[i], residue);
        for (const auto& [site, atoms] : it->site_atoms) out.site_atoms.emplace(site, atoms);
    }
    return out;
}

// Members are initialised in declaration order, so plan_ must stay declared after the three
// vectors: they read plan->levels() before the pointer is moved away. The pointer must not be
// null.
MappingStream::MappingStream(std::shared_ptr<const MappingPlan> plan)
    : options_(plan->levels()), cursors_(plan->levels(), 0), chosen_(plan->levels(), 0), plan_(std::move(plan)) {}

std::expected<bool, MappingError> MappingStream::next_into(std::span<std::uint32_t> row,
                                                           const core::CancellationToken& token) {
    if (finished_) return false;
    const MappingPlan& plan = *plan_;
    const std::size_t n = plan.levels();
    if (n == 0) {
        finished_ = true;
        return true;
    }
    if (!started_) {
        if (token.is_cancelled()) return std::unexpected(MappingError::cancelled());
        // Set only once the token test has passed, so a call cancelled before the first step can
        // simply be repeated.
        started_ = true;
        depth_ = 0;
        options_[0].reset();
        cursors_[0] = 0;
    }
    for (;;) {
        ++steps_;
        // Returns before a cursor moves, so no mapping is lost. steps_ is already counted up, so
        // the next call does not stop at the same multiple again.
        if (steps_ % kCancelEvery == 0 && token.is_cancelled()) return std::unexpected(MappingError::cancelled());
        const auto& admitted = options_[depth_];
        const std::size_t size = admitted ? admitted->size() : plan.candidates_[depth_].size();
        if (cursors_[depth_] >= size) {
            if (depth_ == 0) {
                finished_ = true;
                return false;
            }
            --depth_;
            continue;
        }
        const std::size_t at = cursors_[depth_]++;
        const std::uint32_t c =
            admitted ? (*admitted)[at]
                     : static_cast<std::uint32_t>(std::min<std::size_t>(at, std::numeric_limits<std::uint32_t>::max()));
        if (plan.reused(depth_, c, chosen_)) continue;
        chosen_[depth_] = c;
        if (depth_ + 1 == n) {
            // A row shorter than the plan receives the leading levels only.
            for (std::size_t k = 0; k < n && k < row.size(); ++k)
                row[k] = plan.candidates_[k][chosen_[k]].residue.value();
            // The depth stays on the last level, so the next call continues from the cursor there.
            return true;
        }
        ++depth_;
        options_[depth_] = plan.options(depth_, chosen_);
        cursors_[depth_] = 0;
    }
}

}  // namespace korvalin::fx
