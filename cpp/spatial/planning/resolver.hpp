#pragma once
// The interface through which the selection language resolves its
// geometric predicates ("within", "around", "beyond", "sphzone",
// "sphlayer", "isolayer", "cyzone", "cylayer", "point"): one request in, the
// selected atoms or a diagnostic out. The structure's spatial context
// (planning/structure_spatial.hpp) implements it.

#include <cstdint>
#include <expected>
#include <variant>

#include "core/diagnostic/diagnostic.hpp"
#include "core/selection/atom_selection.hpp"

namespace korvalin::spatial {

// One geometric predicate, made for one call: its kind (the variant index)
// and the kind's fields in their fixed order. Distances and coordinates are
// in the length unit of the positions. `candidates` are the atoms the
// predicate may select (the scope it is evaluated in), `reference` the atoms
// it measures from (its operand); both are borrowed for the call.
struct GeometricRequest {
    enum class Kind : std::uint8_t {
        Within = 0,    // "within" (include_reference) and "around" (not)
        Beyond = 1,    // "beyond"
        SphZone = 2,   // "sphzone"
        SphLayer = 3,  // "sphlayer"
        IsoLayer = 4,  // "isolayer"
        CyZone = 5,    // "cyzone"
        CyLayer = 6,   // "cylayer"
        Point = 7,     // "point"
    };

    struct Within {
        bool include_reference;
        float radius;
        const core::AtomSelection& candidates;
        const core::AtomSelection& reference;
    };
    struct Beyond {
        float radius;
        const core::AtomSelection& candidates;
        const core::AtomSelection& reference;
    };
    struct SphZone {
        float radius;
        const core::AtomSelection& candidates;
        const core::AtomSelection& reference;
    };
    struct SphLayer {
        float inner;
        float outer;
        const core::AtomSelection& candidates;
        const core::AtomSelection& reference;
    };
    struct IsoLayer {
        float inner;
        float outer;
        const core::AtomSelection& candidates;
        const core::AtomSelection& reference;
    };
    // The cylinder's axis runs parallel to z through the reference centre; an
    // atom's z offset from the centre must lie in [lower_z, upper_z].
    struct CyZone {
        float radius;
        float upper_z;
        float lower_z;
        const core::AtomSelection& candidates;
        const core::AtomSelection& reference;
    };
    struct CyLayer {
        float inner;
        float outer;
        float upper_z;
        float lower_z;
        const core::AtomSelection& candidates;
        const core::AtomSelection& reference;
    };
    struct Point {
        float x;
        float y;
        float z;
        float radius;
        const core::AtomSelection& candidates;
    };

    std::variant<Within, Beyond, SphZone, SphLayer, IsoLayer, CyZone, CyLayer, Point> form;

    Kind kind() const noexcept { return static_cast<Kind>(form.index()); }
};

// The selection language's name for the same request.
using SpatialRequest = GeometricRequest;

class SpatialResolver {
public:
    virtual ~SpatialResolver() = default;
    // A subset of the request's candidates, or one error diagnostic. Must not
    // change the selections or the structure; may be called from several
    // threads at once.
    virtual std::expected<core::AtomSelection, core::Diagnostic> resolve(const GeometricRequest& request) const = 0;
};

}  // namespace korvalin::spatial
