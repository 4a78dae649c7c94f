#pragma once
// The crystal environment of a structure as an assembly view: the deposited
// chains at the identity, every symmetry copy of a chain that comes within a
// radius of the model, and for each such contact the model chain moved by
// the inverse motion.

#include <array>
#include <cstdint>
#include <expected>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "geom/superpose/rigid.hpp"
#include "xtal/assembly/view.hpp"
#include "xtal/cell/cell_transform.hpp"
#include "xtal/symmetry/operation.hpp"

namespace korvalin::xtal {

// The view named "crystal-<radius>" (shortest decimal text of the radius).
//   E6016 ("reason" = "no symmetry operators"): no symmetry set or no
//         operations, even with a cell
//   E5004 without a cell; the crystal-packing failures
//   E6015 ("determinant", "operation"): a contact through an operation that
//         is not a proper rotation in the cell
std::expected<AssemblyView, core::Diagnostic> crystal_contact_view(const core::Structure& structure,
                                                                   const core::ExecutionContext& context, float radius);

// The Cartesian motion x -> O (W (F x) + w + n) of an operation with a
// lattice translation; E6015 ("determinant", "operation") unless its
// rotation has determinant 1 within 1e-6.
std::expected<geom::Rigid, core::Diagnostic> operation_motion(const CellTransform& cell,
                                                              const SymmetryOperation& operation,
                                                              const std::array<std::int32_t, 3>& translation);

}  // namespace korvalin::xtal
