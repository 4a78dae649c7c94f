/*
 * Measures constraints by trying the atom choices their sites allow. For each constraint,
 * measure_one gathers the alternatives of its sites and walks the choices depth first; place turns
 * a full choice into moved positions, and observe_kind turns those into an observation, a
 * deviation and a satisfied flag. The choice with the smallest deviation fills the measurement. A
 * choice that cannot be observed has an infinite deviation and cannot win, so a constraint may end
 * up unmeasured without an error. Too many alternatives or a failed plane computation ends the
 * whole call.
 */
#include "fx/measurement/measurement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/structure/handles.hpp"
#include "geom/measure/measure.hpp"
#include "geom/moments/planar.hpp"

namespace korvalin::fx {

namespace {

constexpr double kDegrees = 57.29577951308232;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The observation of one choice with its deviation and satisfaction; an
// infinite deviation when the choice cannot be observed.
struct Outcome {
    Observation observation;
    double deviation = kInfinity;
    bool satisfied = false;
};

// The satisfied flag set here is provisional: the kinds that use this function overwrite it with a
// direct comparison against their own bound.
Outcome value_outcome(double value, double deviation) {
    Outcome out;
    out.observation.value = value;
    out.deviation = deviation;
    out.satisfied = deviation == 0.0;
    return out;
}

double length(const geom::Vec3& v) noexcept { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }

geom::Vec3 between(const geom::Position& from, const geom::Position& to) noexcept {
    return geom::widened_difference(to, from);
}

// The kind's quantity over positions p1, p2, ... in site order.
std::expected<Outcome, geom::EigenError> observe_kind(const Constraint& constraint, std::span<const geom::Position> p,
                                                      const MeasurementOptions& options) {
    return std::visit(
        [&](const auto& c) -> std::expected<Outcome, geom::EigenError> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Constraint::Distance>) {
                const double d = length(between(p[0], p[1]));
                const double off = std::abs(d - c.target);
                // Inside the tolerance the deviation is 0, outside it is the excess. With target
                // 3.0 and tolerance 0.5, a distance of 3.75 is off by 0.75 and deviates by 0.25.
                Outcome out = value_outcome(d, std::max(off - c.tolerance, 0.0));
                out.satisfied = off <= c.tolerance;
                return out;
            } else if constexpr (std::is_same_v<T, Constraint::Angle>) {
                // The middle site is the vertex, so both vectors start at p[1].
                const geom::Vec3 u = between(p[1], p[0]);
                const geom::Vec3 v = between(p[1], p[2]);
                const double uu = geom::dot(u, u);
                const double vv = geom::dot(v, v);
                // An arm of zero length has no direction. The negated form also catches NaN, which
                // a plain test for <= 0 would let through.
                if (!(uu > 0.0) || !(vv > 0.0)) return Outcome{};
                // Rounding can push the quotient just past 1 or -1, where acos would return NaN.
                const double cosine = std::clamp(geom::dot(u, v) / std::sqrt(uu * vv), -1.0, 1.0);
                const double theta = std::acos(cosine) * kDegrees;
                const double off = std::abs(theta - c.target);
                Outcome out = value_outcome(theta, std::max(off - c.tolerance, 0.0));
                out.satisfied = off <= c.tolerance;
                return out;
            } else if constexpr (std::is_same_v<T, Constraint::Dihedral>) {
                const std::optional<double> torsion = geom::dihedral(p[0], p[1], p[2], p[3]);
                if (!torsion) return Outcome{};
                const double phi = *torsion * kDegrees;
                // Takes the difference the short way round the circle. For phi -170 and target
                // 170, the sum is -160, fmod keeps the minus sign, adding 360 gives 200, and the
                // distance from 180 is 20 degrees rather than 340.
                double r = std::fmod(phi - c.target + 180.0, 360.0);
                if (r < 0.0) r += 360.0;
                const double off = std::abs(r - 180.0);
                Outcome out = value_outcome(phi, std::max(off - c.tolerance, 0.0));
                out.satisfied = off <= c.tolerance;
                return out;
            } else if constexpr (std::is_same_v<T, Constraint::Chirality>) {
                // The sign of this triple product tells the handedness of the last three sites
                // seen from the first; swapping two of those three flips it, so the site order
                // matters.
                const double volume =
                    geom::dot(geom::cross(between(p[0], p[1]), between(p[0], p[2])), between(p[0], p[3]));
                // A volume this close to zero means the four positions are almost in one plane and
                // have no usable handedness.
                if (!(std::abs(volume) > 2.220446049250313e-16)) return Outcome{};
                Outcome out;
                out.observation.kind = Observation::Kind::Sign;
                out.observation.sign = volume < 0.0 ? -1 : 1;
                out.satisfied = (volume > 0.0) == c.positive;
                // A wrong sign deviates by 2, the gap between the metrics -1 and 1.
                out.deviation = out.satisfied ? 0.0 : 2.0;
                return out;
            } else if constexpr (std::is_same_v<T, Constraint::Planarity>) {
                const geom::EigenOptions eigen{options.plane_tolerance, options.plane_iterations};
                auto rms = geom::plane_deviation_with_options(p, eigen);
                // There are two levels of failure: an eigen error ends the measurement of the
                // whole mapping, while an empty result only makes this choice unobservable.
                if (!rms) return std::unexpected(rms.error());
                if (!*rms) return Outcome{};
                Outcome out = value_outcome(**rms, std::max(**rms - c.tolerance, 0.0));
                out.satisfied = **rms <= c.tolerance;
                return out;
            } else if constexpr (std::is_same_v<T, Constraint::Coordination>) {
                std::uint64_t n = 0;
                // The first site is the centre and is not counted; a neighbour exactly at
                // max_distance is.
                for (std::size_t i = 1; i < p.size(); ++i) n += length(between(p[0], p[i])) <= c.max_distance ? 1 : 0;
                Outcome out;
                out.observation.kind = Observation::Kind::Count;
                out.observation.count = n;
                // The counts are unsigned, so the smaller is taken from the larger to avoid
                // wrapping. Finding 2 where 4 are wanted deviates by 2.
                out.deviation = static_cast<double>(n > c.count ? n - c.count : c.count - n);
                out.satisfied = n == c.count;
                return out;
            } else {
                // The remaining kind sets only a lower bound: with min_distance 3.5, a distance of
                // 3.0 deviates by 0.5, and anything from 3.5 upwards by 0.
                const double d = length(between(p[0], p[1]));
                Outcome out = value_outcome(d, std::max(c.min_distance - d, 0.0));
                out.satisfied = d >= c.min_distance;
                return out;
            }
        },
        constraint.value);
}

// The positions of a choice carried through the placement; none when an
// atom has no position.
bool place(const core::Structure& structure, std::span<const core::AtomIndex> atoms, const geom::Rigid& placement,
           std::vector<geom::Position>& out) {
    // The caller reuses this buffer for every choice. After a false return it may hold the
    // positions of the first few atoms and must not be read.
    out.clear();
    const std::uint32_t count = structure.data().atom_count();
    for (const core::AtomIndex atom : atoms) {
        if (atom.value() >= count) return false;
        const std::optional<core::Vec3f> p = core::AtomRef(structure.data(), atom).position();
        if (!p) return false;
        // The move is computed in double precision and rounded to float once, at the end.
        const geom::Vec3 moved = placement.apply(geom::widen(*p));
        out.push_back({static_cast<float>(moved[0]), static_cast<float>(moved[1]), static_cast<float>(moved[2])});
    }
    return true;
}

std::expected<ConstraintMeasurement, MeasurementError> measure_one(const core::Structure& structure,
                                                                   const NamedConstraint& named,
                                                                   const MappedMotif& mapped,
                                                                   const geom::Rigid& placement,
                                                                   const MeasurementOptions& options) {
    ConstraintMeasurement result;
    result.name = named.name;
    const std::vector<const AtomSite*> sites = named.constraint.sites();
    std::vector<std::vector<core::AtomIndex>> alternatives;
    alternatives.reserve(sites.size());
    std::uint64_t product = 1;
    for (const AtomSite* s : sites) {
        const auto found = mapped.site_atoms.find(*s);
        // A site missing from the mapping gets an empty list, which makes the product 0 and leaves
        // the constraint unmeasured.
        alternatives.push_back(found == mapped.site_atoms.end() ? std::vector<core::AtomIndex>{} : found->second);
        const std::uint64_t n = alternatives.back().size();
        // Tested by division before multiplying, since a wrapped product could slip under the
        // limit. The limit is checked after each site: with the default of 256, sites with 8, 8
        // and 4 atoms just pass, while 8, 8 and 5 give 320 and fail.
        const bool overflow = n != 0 && product > std::numeric_limits<std::uint64_t>::max() / n;
        product *= n;
        if (overflow || product > options.alternative_limit) {
            return std::unexpected(MeasurementError{MeasurementError::Kind::Limit, options.alternative_limit, {}});
        }
    }
    // Returns the name with nothing measured. The loop below needs at least one site, because it
    // reads next[0] straight away.
    if (sites.empty() || product == 0) return result;
    // Depth first over the sites, one reused choice list; distinct sites never
    // share an atom, a site named twice takes the same atom twice.
    const std::size_t k = sites.size();
    // next[d] is the alternative to try next at site d. At the top of the loop, choice holds
    // exactly one atom for each site before depth.
    std::vector<std::size_t> next(k, 0);
    std::vector<core::AtomIndex> choice;
    std::vector<geom::Position> positions;
    std::optional<Outcome> best;
    std::size_t depth = 0;
    for (;;) {
        // This site has no alternatives left, so step back and drop the previous site's atom,
        // which lets that site move on to its next one. Running out at depth 0 ends the search.
        if (next[depth] == alternatives[depth].size()) {
            if (depth == 0) break;
            --depth;
            choice.pop_back();
            continue;
        }
        const core::AtomIndex atom = alternatives[depth][next[depth]++];
        bool taken = false;
        // If two different sites may both be atom 5 or 6, the choices are (5, 6) and (6, 5), not
        // (5, 5).
        for (std::size_t j = 0; j < depth && !taken; ++j) taken = choice[j] == atom && !(*sites[j] == *sites[depth]);
        if (taken) continue;
        choice.push_back(atom);
        if (depth + 1 < k) {
            ++depth;
            // Each new atom at the site before starts this site's alternatives from the beginning
            // again.
            next[depth] = 0;
            continue;
        }
        if (place(structure, choice, placement, positions)) {
            auto outcome = observe_kind(named.constraint, positions, options);
            if (!outcome)
                return std::unexpected(MeasurementError{MeasurementError::Kind::Geometry, 0, outcome.error()});
            // Equal deviations go to the smaller atom list, so the result does not depend on the
            // order of the walk: of (4, 9) and (4, 7), both at 0, (4, 7) is kept. result.atoms can
            // be compared here because it is written together with best.
            const bool better =
                std::isfinite(outcome->deviation) && (!best || outcome->deviation < best->deviation ||
                                                      (outcome->deviation == best->deviation && choice < result.atoms));
            if (better) {
                best = *outcome;
                result.atoms = choice;
            }
        }
        choice.pop_back();
    }
    // The three optionals are filled together, which keeps the header's rule of all or none.
    if (best) {
        result.observation = best->observation;
        result.deviation = best->deviation;
        result.satisfied = best->satisfied;
    } else {
        result.atoms.clear();
    }
    return result;
}

}  // namespace

double Observation::as_metric() const noexcept {
    switch (kind) {
        case Kind::Value: return value;
        case Kind::Sign: return sign < 0 ? -1.0 : 1.0;
        case Kind::Count: break;
    }
    return static_cast<double>(count);
}

// An unmeasured constraint adds no entry, so it does not displace the value of an earlier one with
// the same name.
std::map<std::string, double> MeasurementSet::metrics() const {
    std::map<std::string, double> out;
    for (const ConstraintMeasurement& m : measurements) {
        if (m.observation) out.insert_or_assign(m.name, m.observation->as_metric());  // the later of equal names wins
    }
    return out;
}

std::string MeasurementError::message() const {
    if (kind == Kind::Limit) {
        return "constraint measurement exceeded the limit of " + std::to_string(limit) + " alternatives";
    }
    const char* name = "InvalidOptions";
    switch (eigen) {
        case geom::EigenError::InvalidOptions: break;
        case geom::EigenError::NonFinite: name = "NonFiniteMatrix"; break;
        case geom::EigenError::NotConverged: name = "DidNotConverge"; break;
        case geom::EigenError::TooLarge: name = "InputTooLarge"; break;
    }
    return std::string("constraint geometry failed: ") + name;
}

std::expected<MeasurementSet, MeasurementError> measure_constraints(const core::Structure& structure,
                                                                    std::span<const NamedConstraint> constraints,
                                                                    const MappedMotif& mapped,
                                                                    const geom::Rigid& placement,
                                                                    const MeasurementOptions& options) {
    MeasurementSet set;
    set.measurements.reserve(constraints.size());
    // Unmeasured constraints are stored too, so entry i of the set belongs to constraint i.
    for (const NamedConstraint& named : constraints) {
        auto measured = measure_one(structure, named, mapped, placement, options);
        if (!measured) return std::unexpected(measured.error());
        set.measurements.push_back(std::move(*measured));
    }
    return set;
}

}  // namespace korvalin::fx
