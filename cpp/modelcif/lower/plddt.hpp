#pragma once
// The per-atom pLDDT annotation of a predicted model: the ma_qa_metric_local
// rows of a pLDDT metric (a declared metric whose type begins with "pLDDT",
// letter case as written) give each residue its value, and every atom of
// the structure's first model takes the value of its residue, on the 0-100
// scale: a metric of a unit-interval type ("pLDDT in [0,1]", "pLDDT
// all-atom in [0,1]") is multiplied by 100, so that bands, selections and
// exported columns read one scale. Presence per atom: Present with the value; Unknown (0.0)
// for a residue with a label_seq_id but no matching row (none, another chain
// text, or a label_comp_id that differs from the residue name); Absent (0.0)
// for a residue without label_seq_id, such as a water.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/annotation/atom_annotations.hpp"
#include "modelcif/model/model_cif.hpp"

namespace korvalin::core {
class Structure;
}

namespace korvalin::modelcif {

// The annotation name under which the column is stored.
inline constexpr std::string_view kPlddtAnnotation = "plddt";

// None when the value holds no pLDDT rows. Errors: MixedModels when the rows
// name two model_id values, DuplicatePlddt for a second row of one residue,
// CoordinateModels when the structure holds several coordinate models that
// one column cannot follow, CapacityExceeded when the column cannot be made.
// Reads both arguments only.
ModelResult<std::optional<core::RealColumn>> plddt_annotation(const ModelCif& model, const core::Structure& structure);

// Whether a pLDDT metric type states its values in [0, 1].
bool unit_interval_plddt(std::string_view type) noexcept;

// The number of pLDDT rows of a unit-interval type, which plddt_annotation
// scales by 100.
std::uint64_t unit_interval_plddt_rows(const ModelCif& model);

}  // namespace korvalin::modelcif
