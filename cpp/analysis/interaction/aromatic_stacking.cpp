/*
 * Detects ring-ring stacking and cation-ring contacts by testing centroid distances and angles to
 * the ring normals. Both searches follow one path: check the options, obtain the periodic box,
 * fetch the rings through a shared helper that refuses unplaced atoms, then filter candidates and
 * fill a column table in a fixed order. That order also decides which error a caller sees when
 * several apply. Failures of the shared steps travel as a stacking error, which the cation search
 * wraps in its own error type.
 */
#include "analysis/interaction/aromatic_stacking.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

#include "analysis/interaction/aromatic_rings.hpp"
#include "analysis/interaction/atom_facts.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/model/finite.hpp"

namespace korvalin::analysis {

namespace {

// acos returns radians, while the angle limits and the reported angles are in degrees.
constexpr double kDegreesPerRadian = 57.29577951308232;
using Vec = std::array<double, 3>;

double dot(const Vec& a, const Vec& b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Relies on InvalidOptions being the default kind of PiStackingError; changing that default would
// change what is reported here.
PiStackingError invalid_options() { return PiStackingError{}; }

// The box of a periodic request; InvalidOptions for an absent,
// placeholder or degenerate cell.
std::expected<std::optional<spatial::PeriodicBox>, PiStackingError> stacking_box(const core::Structure& structure,
                                                                                 bool periodic) {
    auto box = periodic_box_of(structure, periodic, false);
    // The box helper's own error is replaced, so a bad cell is reported like a bad option; the
    // InvalidOptions message mentions the unit cell for this reason.
    if (!box) return std::unexpected(invalid_options());
    return std::move(*box);
}

PiStackingError unplaced(const core::Structure& structure, std::uint32_t atom) {
    PiStackingError e{PiStackingError::Kind::Position};
    e.position = spatial::unplaced_atom(structure.positions(), atom);
    return e;
}

// The rings; a ring atom without a finite position is refused, unless
// `cation` (the lowest cation without one) is lower.
std::expected<std::vector<AromaticRing>, PiStackingError> rings_of(const core::Structure& structure, double tolerance,
                                                                   std::uint64_t sweeps,
                                                                   std::optional<std::uint32_t> cation = std::nullopt) {
    std::optional<std::uint32_t> ring_atom;
    auto rings = aromatic_rings(structure, tolerance, sweeps, &ring_atom);
    // The lowest atom wins whichever search found it: with cation 7 and ring atom 12 the error
    // names 7, with ring atom 5 it names 5. This comes before the check of rings, because
    // aromatic_rings reports an unplaced atom through ring_atom and returns an empty list as
    // success.
    if (ring_atom && (!cation || *ring_atom < *cation)) return std::unexpected(unplaced(structure, *ring_atom));
    // A cation without a position is refused even when there are no rings at all, and takes
    // precedence over a failed plane fit.
    if (cation) return std::unexpected(unplaced(structure, *cation));
    if (!rings) return std::unexpected(PiStackingError{PiStackingError::Kind::PlaneFit, rings.error()});
    return std::move(*rings);
}

// From p to q: the plain difference, or the minimum image with a box.
Vec displacement(const std::optional<spatial::PeriodicBox>& box, const Vec& p, const Vec& q) noexcept {
    if (box) return box->displacement(p, q);
    return {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
}

}  // namespace

std::string PiStackingError::message() const {
    if (kind == Kind::Position) return position.message();
    if (kind == Kind::InvalidOptions) {
        return "pi-stacking distances and angles must be finite, ordered and geometrically valid, and periodic "
               "geometry "
               "needs a real unit cell";
    }
    return "aromatic ring plane fitting failed: " + std::string(geom::variant_name(plane_fit));
}

// Only the options error has a code of its own here; the other kinds pass on the code of the error
// they hold, so the kind must match the field that was filled.
core::Code PiStackingError::code() const noexcept {
    if (kind == Kind::Position) return core::Code::error(position.code());
    return kind == Kind::InvalidOptions ? core::Code::error(5101) : geom::code(plane_fit);
}

core::Diagnostic PiStackingError::to_diagnostic() const {
    if (kind == Kind::Position) return position.to_diagnostic();
    return core::Diagnostic(code()).with_message(message());
}

std::string CationPiError::message() const {
    if (kind == Kind::InvalidOptions) return "cation-pi distance and face angle must be finite and geometrically valid";
    return stacking.message();
}

// Invalid options share the code used for pi-stacking; a wrapped error keeps its own.
core::Code CationPiError::code() const noexcept {
    return kind == Kind::InvalidOptions ? core::Code::error(5101) : stacking.code();
}

core::Diagnostic CationPiError::to_diagnostic() const {
    return kind == Kind::InvalidOptions ? core::Diagnostic(code()).with_message(message()) : stacking.to_diagnostic();
}

PiStackingTable PiStackingTable::with_capacity(std::size_t rows) {
    PiStackingTable t;
    // Columns are grouped by element type because one braced list of pointers can hold only a
    // single type.
    for (auto* column : {&t.first_residue, &t.second_residue, &t.first_atom, &t.second_atom}) column->reserve(rows);
    for (auto* column : {&t.centre_distance, &t.plane_distance, &t.offset}) column->reserve(rows);
    t.angle_degrees.reserve(rows);
    t.kind.reserve(rows);
    return t;
}

// Every column must grow by one here: rows are matched by index, and size() looks at first_residue
// alone.
void PiStackingTable::push(const PiStacking& row) {
    first_residue.push_back(row.first_residue);
    second_residue.push_back(row.second_residue);
    first_atom.push_back(row.first_atom);
    second_atom.push_back(row.second_atom);
    centre_distance.push_back(row.centre_distance);
    angle_degrees.push_back(row.angle_degrees);
    plane_distance.push_back(row.plane_distance);
    offset.push_back(row.offset);
    kind.push_back(row.kind);
}

CationPiTable CationPiTable::with_capacity(std::size_t rows) {
    CationPiTable t;
    for (auto* column : {&t.cation_residue, &t.ring_residue, &t.ring_atom}) column->reserve(rows);
    t.distance.reserve(rows);
    return t;
}

void CationPiTable::push(const CationPi& row) {
    cation_residue.push_back(row.cation_residue);
    ring_residue.push_back(row.ring_residue);
    ring_atom.push_back(row.ring_atom);
    distance.push_back(row.distance);
}

std::expected<PiStackingTable, PiStackingError> pi_stacking_with_geometry(const core::Structure& structure,
                                                                          const PiStackingOptions& options,
                                                                          const StackingGeometry& geometry) {
    const auto finite = [](double v) { return std::isfinite(v); };
    // Each condition states what is valid and is then negated, so NaN and infinity are refused
    // too. The perpendicular minimum must lie strictly above the parallel maximum, so no angle
    // fits both classes. With limits 30 and 60, a pair at 45 degrees belongs to neither and is
    // dropped later. Default-constructed options fail, as their centre distance is 0.
    if (!(finite(options.maximum_centre_distance) && options.maximum_centre_distance > 0.0f) ||
        !(finite(options.maximum_parallel_angle) && options.maximum_parallel_angle >= 0.0) ||
        !(finite(options.minimum_perpendicular_angle) &&
          options.minimum_perpendicular_angle > options.maximum_parallel_angle &&
          options.minimum_perpendicular_angle <= 90.0) ||
        !(finite(geometry.minimum_plane_distance) && geometry.minimum_plane_distance >= 0.0) ||
        !(finite(geometry.maximum_plane_distance) &&
          geometry.maximum_plane_distance >= geometry.minimum_plane_distance) ||
        !(finite(geometry.maximum_offset) && geometry.maximum_offset >= 0.0) ||
        !(finite(geometry.maximum_t_face_angle) && geometry.maximum_t_face_angle >= 0.0 &&
          geometry.maximum_t_face_angle <= 90.0)) {
        return std::unexpected(invalid_options());
    }
    auto box = stacking_box(structure, geometry.periodic);
    if (!box) return std::unexpected(box.error());
    auto rings = rings_of(structure, options.plane_fit_relative_tolerance, options.plane_fit_maximum_sweeps);
    if (!rings) return std::unexpected(rings.error());

    // Half the largest double: two heights up to this value can be added without overflow.
    constexpr double kHalfMax = 8.988465674311579e307;
    std::vector<PiStacking> rows;
    for (std::size_t i = 0; i < rings->size(); ++i) {
        for (std::size_t j = i + 1; j < rings->size(); ++j) {
            const AromaticRing* first = &(*rings)[i];
            const AromaticRing* second = &(*rings)[j];
            // Rings of one residue, such as the two of a fused system, do not count as stacking.
            if (first->residue == second->residue) continue;
            // Rings are ordered by atoms, not by residue, so the pair is put in residue order
            // here. Only the pointers swap; the ring list stays as it is.
            if (second->residue < first->residue) std::swap(first, second);
            const Vec d = displacement(*box, first->centroid, second->centroid);
            const double d2 = dot(d, d);
            // Coinciding centres give no direction, and the division by centre below would be 0/0.
            if (d2 == 0.0) continue;
            const double centre = std::sqrt(d2);
            if (centre > static_cast<double>(options.maximum_centre_distance)) continue;
            // A normal's sign is arbitrary, so the absolute value folds the angle into 0 to 90
            // degrees: a dot product of -0.5 gives 60. The cap at 1 keeps a rounding excess from
            // making acos return NaN.
            const double angle =
                std::acos(std::min(std::abs(dot(first->normal, second->normal)), 1.0)) * kDegreesPerRadian;
            // The centre vector projected on each normal: how far each ring's centre lies from the
            // other ring's plane.
            const double h1 = std::abs(dot(first->normal, d));
            const double h2 = std::abs(dot(second->normal, d));
            double plane = 0.0;
            StackingKind kind = StackingKind::Parallel;
            if (angle <= options.maximum_parallel_angle) {
                // Nearly parallel planes give two similar heights, and their mean is used. Heights
                // 3.4 and 3.6 give 3.5; with centres 4.0 apart the offset is sqrt(16 - 12.25),
                // about 1.94. The second form halves before adding, for heights whose sum could
                // overflow.
                plane = h1 <= kHalfMax && h2 <= kHalfMax ? (h1 + h2) * 0.5 : 0.5 * h1 + 0.5 * h2;
                if (plane < geometry.minimum_plane_distance || plane > geometry.maximum_plane_distance) continue;
                if (std::sqrt(std::max(centre * centre - plane * plane, 0.0)) > geometry.maximum_offset) continue;
            } else {
                if (angle < options.minimum_perpendicular_angle) continue;
                // The larger height picks the ring whose face the other one points at. In an ideal
                // T with centres 5 apart the heights are 5 and 0, so the plane distance is 5 and
                // the face angle 0; a height of 4.33 would give about 30 degrees.
                plane = std::max(h1, h2);
                const double face = std::acos(std::min(plane / centre, 1.0)) * kDegreesPerRadian;
                if (face > geometry.maximum_t_face_angle) continue;
                kind = StackingKind::TShaped;
            }
            // Rounding can make the plane distance slightly exceed the centre distance, so the
            // difference is held at 0 before the root. For T-shaped pairs the offset is reported
            // but not limited. The limits were tested in double; narrowing to float happens only
            // in the row.
            const double offset = std::sqrt(std::max(centre * centre - plane * plane, 0.0));
            rows.push_back(PiStacking{angle, first->residue, second->residue, first->atoms.front(),
                                      second->atoms.front(), static_cast<float>(centre), static_cast<float>(plane),
                                      static_cast<float>(offset), kind});
        }
    }
    // Putting pairs in residue order broke the order of the loops, so rows are sorted by residues
    // and then lowest atoms. Fused rings can share a lowest atom and so tie; the stable sort keeps
    // such rows in ring order.
    std::stable_sort(rows.begin(), rows.end(), [](const PiStacking& x, const PiStacking& y) {
        return std::tie(x.first_residue, x.second_residue, x.first_atom, x.second_atom) <
               std::tie(y.first_residue, y.second_residue, y.first_atom, y.second_atom);
    });
    PiStackingTable table = PiStackingTable::with_capacity(rows.size());
    for (const PiStacking& row : rows) table.push(row);
    return table;
}

std::expected<CationPiTable, CationPiError> cation_pi_periodic(const core::Structure& structure,
                                                               const CationPiOptions& options, bool periodic) {
    if (!(std::isfinite(options.maximum_distance) && options.maximum_distance > 0.0f) ||
        !(std::isfinite(options.maximum_face_angle) && options.maximum_face_angle >= 0.0 &&
          options.maximum_face_angle <= 90.0)) {
        return std::unexpected(CationPiError{});
    }
    auto box = stacking_box(structure, periodic);
    // A bad cell therefore arrives as Stacking holding InvalidOptions, with the pi-stacking
    // message instead of the cation one.
    if (!box) return std::unexpected(CationPiError{CationPiError::Kind::Stacking, box.error()});

    const core::StructureData& data = structure.data();
    const AtomFacts facts(structure);
    const core::IntegerColumn* charges = integer_annotation(data, "formalcharge");
    // Without a charge column n is 0 and no atom is a cation, yet the rings are still computed
    // below and can still fail the call.
    const std::uint32_t n = std::min<std::uint64_t>(data.atom_count(), charges ? charges->values.size() : 0);
    // Requiring a residue here is what allows the main loop to dereference it unchecked.
    const auto cation = [&](std::uint32_t atom) {
        const auto charge = integer_at(charges, atom);
        return charge && *charge > 0 && !facts.histidine(atom) && facts.residue(atom);
    };
    std::optional<std::uint32_t> unplaced_cation;
    // Ascending order and the stop at the first hit make this the lowest unplaced cation. It is
    // found before the rings so that rings_of can compare it with the lowest unplaced ring atom.
    for (std::uint32_t atom = 0; atom < n && !unplaced_cation; ++atom) {
        const auto position = facts.position(atom);
        if (cation(atom) && !(position && spatial::is_finite(*position))) unplaced_cation = atom;
    }
    auto rings =
        rings_of(structure, options.plane_fit_relative_tolerance, options.plane_fit_maximum_sweeps, unplaced_cation);
    // rings_of fails whenever unplaced_cation is set, so past this point the position of every
    // cation can be dereferenced.
    if (!rings) return std::unexpected(CationPiError{CationPiError::Kind::Stacking, rings.error()});

    // Keyed by cation residue, ring residue and the ring's lowest atom, so several charged atoms
    // of one residue share a row per ring. The map's key order is also the row order of the table,
    // so no sort is needed.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, double> closest;
    if (!rings->empty()) {
        for (std::uint32_t atom = 0; atom < n; ++atom) {
            if (!cation(atom)) continue;
            // Every cation has a residue, and a finite position by now.
            const auto residue = facts.residue(atom);
            const auto position = facts.position(atom);
            const Vec p{(*position)[0], (*position)[1], (*position)[2]};
            for (const AromaticRing& ring : *rings) {
                if (ring.residue == *residue) continue;
                const Vec d = displacement(*box, ring.centroid, p);
                const double d2 = dot(d, d);
                // A cation exactly on the centroid has no direction, and the division by distance
                // below needs a non-zero value.
                if (d2 == 0.0) continue;
                const double distance = std::sqrt(d2);
                if (distance > static_cast<double>(options.maximum_distance)) continue;
                // The angle between the ring normal and the line to the cation, the same for
                // either face: 0 is straight above the centre, 90 in the ring plane. At distance
                // 4.0 with a height of 3.464 the ratio is 0.866, about 30 degrees.
                const double face =
                    std::acos(std::min(std::abs(dot(d, ring.normal)) / distance, 1.0)) * kDegreesPerRadian;
                if (face > options.maximum_face_angle) continue;
                auto [it, inserted] = closest.try_emplace({*residue, ring.residue, ring.atoms.front()}, distance);
                // If two charged atoms of a residue qualify at 4.2 and 3.9, the row keeps 3.9.
                // Only atoms that passed the angle test compete, so a nearer one outside the limit
                // does not count.
                if (!inserted && distance < it->second) it->second = distance;
            }
        }
    }
    CationPiTable table = CationPiTable::with_capacity(closest.size());
    for (const auto& [key, distance] : closest) {
        table.push(CationPi{std::get<0>(key), std::get<1>(key), std::get<2>(key), static_cast<float>(distance)});
    }
    return table;
}

}  // namespace korvalin::analysis
