// The Arrow streams of a structure's atoms, residues and chains, as
// "arrow_array_stream" capsules, and the families of the interop submodule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/structure/structure.hpp"

namespace korvalin::python {
struct PyStructure;
}  // namespace korvalin::python

namespace korvalin::python::interop {

// Rows [first, first + length) of the atom, residue or chain table; a window
// outside the table raises InternalError. The atom rows are those of model
// position `model`, or of every model, model after model, when none is given
// (the residue and chain tables have no per-model rows).
nanobind::object atoms_capsule(const core::Structure& structure, std::uint64_t first, std::uint64_t length,
                               std::optional<std::uint32_t> model);
nanobind::object residues_capsule(const core::Structure& structure, std::uint64_t first, std::uint64_t length,
                                  std::optional<std::uint32_t> model);
nanobind::object chains_capsule(const core::Structure& structure, std::uint64_t first, std::uint64_t length,
                                std::optional<std::uint32_t> model);

// Warns (UserWarning) when the structure is a dense ensemble of several
// models and `what` (the export, as the text names it) holds the first
// model's positions only; the text names the model count, `model=` and
// `Structure.model_coordinates()`; the warning names the caller's line.
void warn_first_model_only(const core::Structure& structure, const char* what);

// The structure an export of one geometry reads: model `model` (an int from
// 0, read as the argument "model") as a structure of its own, a ragged
// ensemble's model too; with `model` None the structure itself, refused when
// ragged, with the warning above.
core::Structure one_geometry(const PyStructure& structure, nanobind::handle model, const char* what);

// The interop submodule's members by family, added by bind_interop in the
// submodule's order.
void add_dataset_classes(nanobind::module_& m);    // Dataset, DatasetSplit, ManifestEntry
void add_coordinate_tensor(nanobind::module_& m);  // CoordinateTensor
void add_graph_class(nanobind::module_& m);        // Graph
void add_coordinates_function(nanobind::module_& m);
void add_graph_function(nanobind::module_& m);

// A str or a path-like object giving a str (a bytes path is refused with
// TypeError naming `name`).
std::string path_argument(nanobind::handle path, const char* name);

// A sequence of str (a lone str and None are refused with TypeError), with
// the note naming `name`.
std::vector<std::string> text_list(nanobind::handle value, const char* name);

}  // namespace korvalin::python::interop
