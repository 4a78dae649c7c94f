// korvalin.geometry: coordinate geometry on arrays and structures.
#include "python/bindings.hpp"
#include "python/geometry/fillers.hpp"

namespace korvalin::python {

void bind_geometry(nanobind::module_& m) {
    bind_geometry_arrays(m);
    bind_measures(m);
    bind_internal_coordinates(m);
}

}  // namespace korvalin::python
