#pragma once
// Per-atom accessible areas by slicing (Lee and Richards): each expanded
// sphere is cut into `slices` slices perpendicular to z; in each slice the
// arcs of the slice circle covered by neighbouring spheres are merged and
// the uncovered fraction of the slice's spherical zone is added.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/execution/context.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/model/types.hpp"
#include "surface/exposure/sasa_error.hpp"

namespace korvalin::surface {

// One overlapping neighbour seen from the atom being measured.
struct SliceNeighbour {
    double radius = 0.0;   // expanded radius R_j
    double z = 0.0;        // z_j
    double planar2 = 0.0;  // squared xy distance of the centres
    double planar = 0.0;   // its square root
    double azimuth = 0.0;  // atan2(dy, dx) in [0, 2 pi)
};

// An arc of a slice circle, in radians, 0 <= start <= end <= 2 pi.
using Arc = std::pair<double, double>;

// The atoms of a cell list as columns in the list's own order of cells,
// each cell's members by z, so that the members of a row of cells are one
// stretch of them that a search reads in sequence, less a head and a tail
// too far away in z.
struct ListedAtoms {
    std::vector<float> x, y, z;
    std::vector<double> radius;        // expanded radius
    std::vector<std::uint32_t> index;  // the atom's input index

    static ListedAtoms of(const spatial::CellList& cells, std::span<const double> expanded);
};

// The overlapping neighbours of one atom at a time, as columns padded to a
// whole number of four-lane groups (padding never meets a slice).
class Cloud {
public:
    // `listed` is ListedAtoms::of(cells, expanded).
    Cloud(const spatial::CellList& cells, const ListedAtoms& listed, std::span<const double> expanded, float cutoff)
        : cells_(cells), listed_(listed), expanded_(expanded), cutoff_(cutoff) {}

    // Replaces the list with the neighbours of `atom` whose expanded spheres
    // overlap its own (strictly), roughly by where their arcs start.
    std::expected<void, spatial::SpatialError> gather(std::uint64_t atom);

    std::size_t size() const noexcept { return count_; }
    SliceNeighbour neighbour(std::size_t k) const noexcept {
        return {radius_of_[k], z_of_[k], planar2_[k], planar_[k], azimuth_[k]};
    }
    double radius() const noexcept { return radius_; }
    double z() const noexcept { return z_; }

    // The columns, size() rounded up to a multiple of four: R_j^2, z_j, the
    // planar distance squared and plain, 0.5 / planar, the azimuth, and 1 for
    // a neighbour off the atom's z axis (0 on it and in the padding).
    struct Columns {
        const double* radius2;
        const double* z;
        const double* planar2;
        const double* planar;
        const double* half_inverse;
        const double* azimuth;
        const std::int64_t* off_axis;
        std::size_t padded;
    };
    Columns columns() const noexcept {
        return {radius2_.data(),      z_of_.data(),    planar2_.data(),  planar_.data(),
                half_inverse_.data(), azimuth_.data(), off_axis_.data(), padded_};
    }

private:
    void reserve(std::size_t count);
    void append(double dx, double dy, double z, double radius);
    void order_and_derive(double zi);

    const spatial::CellList& cells_;
    const ListedAtoms& listed_;
    std::span<const double> expanded_;
    float cutoff_;
    double radius_ = 0.0;
    double z_ = 0.0;
    std::size_t count_ = 0;
    std::size_t padded_ = 0;
    // As gathered: offsets and radius.
    std::vector<double> dx_, dy_, z_in_, radius_in_;
    std::vector<std::uint8_t> hits_;
    std::vector<double> planar2_in_, planar_in_, azimuth_in_;
    std::vector<std::uint32_t> order_;
    std::vector<float> key_;
    // In order.
    std::vector<double> radius_of_, radius2_, z_of_, planar2_, planar_, half_inverse_, azimuth_;
    std::vector<std::int64_t> off_axis_;
};

// The covered fraction of the full circle, 0 to 1: the arcs sorted by start,
// merged where one starts at or before the run's end.
double covered_fraction(std::vector<Arc>& arcs);

// The per-slice work lists of one worker, reused atom after atom.
struct SliceScratch {
    std::vector<double> azimuth, cosine;  // of the circles meeting the slice
    std::vector<Arc> arcs;                // their arcs that do not cross 0
    std::vector<Arc> spare;               // for the sort of long lists
};

// The area of the atom `cloud` last gathered, with `slices` slices.
double sliced_area(const Cloud& cloud, std::uint16_t slices, SliceScratch& scratch);

// Errors, in order: NoTestPoints (slices 0), RadiusCount, InvalidProbe,
// InvalidRadius, NonFiniteCoordinate, 2^32 atoms, the index build (no slab
// fallback: a list that does not fit the budget is the memory error), then
// the windows.
SasaResult<std::vector<double>> lee_richards(spatial::Positions positions, std::span<const float> radii,
                                             std::uint16_t slices, float probe, const core::ExecutionContext& context);

}  // namespace korvalin::surface
