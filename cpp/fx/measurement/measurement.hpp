#pragma once
// Constraint measurement of one mapping: every constraint over every
// admissible choice of one alternative atom per site, the best choice
// reported (smallest deviation from the acceptable region, then the
// smallest atom list). What cannot be measured is an absent observation,
// not an error.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/index/typed_index.hpp"
#include "core/structure/structure.hpp"
#include "fx/mapping/candidates.hpp"
#include "fx/motif/model.hpp"
#include "geom/eigen/symmetric_eigen.hpp"
#include "geom/superpose/rigid.hpp"

namespace korvalin::fx {

struct MeasurementOptions {
    double plane_tolerance = 1e-14;
    std::uint32_t plane_iterations = 24;
    // The most atom choices one constraint may enumerate.
    std::uint64_t alternative_limit = 256;
};

// A distance, angle, dihedral or plane deviation (Value); a chirality sign
// (Sign, -1 or +1); a coordination count (Count).
struct Observation {
    enum class Kind : std::uint8_t { Value, Sign, Count };
    Kind kind = Kind::Value;
    double value = 0.0;
    std::int8_t sign = 0;
    std::uint64_t count = 0;

    // The value as the verdict rules read it.
    double as_metric() const noexcept;
    friend bool operator==(const Observation&, const Observation&) = default;
};

struct ConstraintMeasurement {
    std::string name;
    // One atom per site of the constraint, in site order; empty when unmeasured.
    std::vector<core::AtomIndex> atoms;
    // All three present, or none (unmeasured).
    std::optional<Observation> observation;
    std::optional<double> deviation;
    std::optional<bool> satisfied;
};

struct MeasurementSet {
    std::vector<ConstraintMeasurement> measurements;  // one per constraint, in order

    // Name to observed value, for the measured constraints.
    std::map<std::string, double> metrics() const;
};

struct MeasurementError {
    enum class Kind : std::uint8_t { Limit, Geometry };
    Kind kind = Kind::Limit;
    std::uint64_t limit = 0;                                    // Limit
    geom::EigenError eigen = geom::EigenError::InvalidOptions;  // Geometry

    // "constraint measurement exceeded the limit of 63 alternatives",
    // "constraint geometry failed: DidNotConverge".
    std::string message() const;
};

// Every constraint of the mapping, positions carried through `placement`.
std::expected<MeasurementSet, MeasurementError> measure_constraints(const core::Structure& structure,
                                                                    std::span<const NamedConstraint> constraints,
                                                                    const MappedMotif& mapped,
                                                                    const geom::Rigid& placement,
                                                                    const MeasurementOptions& options);

}  // namespace korvalin::fx
