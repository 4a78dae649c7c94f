#pragma once
// What a write in the CIF family (mmCIF, BinaryCIF) reports: a failed
// canonical write as one coded finding, and after a successful write the
// warnings about what the format rewrote or could not carry.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/write/options.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/ensemble_annotations.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::engine::facade {

// One diagnostic: E7901 "canonical CIF output failed" for an output failure,
// E4105 "structure cannot be projected to canonical CIF: <reason>" for a
// structure the writer refuses; both with ("reason", the error's text).
core::Findings cif_write_findings(const cif::write::CifWriteToError& error);

// The warnings of a successful write, in this order: W4102 for renamed
// chains, W4102 for shifted residue numbers, W4101 for secondary-structure
// ranges no reader could place (left out), W4101 for the secondary
// structure or anisotropy in which later models of a ragged ensemble differ
// from the first (only the first model's are written), W4101 for
// connections that a model of a ragged ensemble would read back from
// another's (every model's are written once), W4101 listing the extensions the family does
// not write (in key order), W4101 "the PAE matrix is stored quantised;
// written values differ from the source by up to <error>" for a ModelCIF PAE
// matrix stored with rounding, W4101 for the cells of models that differ
// from the first model's (one cell is written), W4101 for the segment
// identifiers, which mmCIF has no item for. Empty for a plain structure.
std::vector<core::Diagnostic> cif_family_findings(const core::Structure& structure);

// The message of the ragged-ensemble W4101: which annotations differ, and
// that the first model's are written.
std::string ensemble_loss_message(const core::EnsembleAnnotationLoss& loss);

// W4101 counting the models whose cells differ from the first model's, for a
// format that records one cell; none when the models agree.
std::optional<core::Diagnostic> model_cell_loss(const core::Structure& structure);

// W4101 for a cell, or for bonds the file gave, that `format` has no
// record for (PQR and PDBQT write atom records alone, SDF no cell); none
// when the structure has neither.
std::optional<core::Diagnostic> cell_loss(const core::Structure& structure, std::string_view format);
std::optional<core::Diagnostic> file_bond_loss(const core::Structure& structure, std::string_view format);

// W4101 naming the segment identifiers (the "segid" atom annotation that
// CHARMM, NAMD and VMD files give) of every model, which `format` has no
// place for; none for a structure without them.
std::optional<core::Diagnostic> segment_loss(const core::Structure& structure, std::string_view format);

}  // namespace korvalin::engine::facade
