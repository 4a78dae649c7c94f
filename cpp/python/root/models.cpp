// Structure members for models, ragged ensembles and alternate locations.
#include <cstdint>
#include <memory>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include "core/contract/policy.hpp"
#include "core/structure/disorder.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/model_values.hpp"
#include "core/structure/structure_data.hpp"
#include "python/root/analysis_result.hpp"
#include "python/common/arguments.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "python/root/hierarchy.hpp"
#include "python/root/policy.hpp"
#include "python/root/selection.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// The model positions listed in `models`, or none for every model.
std::optional<std::vector<std::uint32_t>> listed_models(nb::handle models) {
    // An unset optional and an empty list mean different things here: None leaves `positions`
    // unset and later selects every model, while an empty sequence yields a set but empty list,
    // which is passed on as a request for no models.
    std::optional<std::vector<std::uint32_t>> positions;
    if (!models.is_none()) {
        positions.emplace();
        const arguments::IndexList listed = arguments::IndexList::convert(models, "models");
        // Order and repeats are kept as given, so [2, 0, 2] yields the positions 2, 0, 2. Whether
        // the structure has such a model is not checked here; the core call that receives the list
        // reports that.
        for (std::uint64_t model : listed.view()) {
            // The check has to come before the narrowing cast below. Without it 4294967296 would
            // wrap to 0 and silently select the first model instead of raising OverflowError.
            if (model > std::numeric_limits<std::uint32_t>::max()) {
                PyErr_SetString(PyExc_OverflowError, "argument 'models' must hold integers from 0 to 2**32 - 1");
                arguments::raise_with_note("models");
            }
            positions->push_back(static_cast<std::uint32_t>(model));
        }
    }
    return positions;
}

// Works in three stages: the Python argument is converted with the GIL held, the positions are
// gathered without it, and the error or array is produced once it is held again. `model_values`
// and `resolve_altlocs` follow the same pattern, so no Python object may be touched inside the
// unlocked block.
nb::object model_coordinates(const PyStructure& self, nb::handle models) {
    const std::optional<std::vector<std::uint32_t>> positions = listed_models(models);
    // Declared outside the block so that the result outlives the GIL release and is examined only
    // after the lock is back.
    std::expected<core::EnsemblePositions, core::Diagnostic> ensemble;
    {
        nb::gil_scoped_release unlocked;
        // The span only borrows from `positions`, which is a local of this function and therefore
        // stays alive for the whole call.
        ensemble = positions ? self.handle.ensemble_positions(std::span<const std::uint32_t>(*positions))
                             : self.handle.ensemble_positions();
    }
    if (!ensemble) throw error::from_diagnostic(ensemble.error());
    // Only `values` is moved from; `models` and `atoms` are separate members and can still be read
    // for the shape, whatever order the arguments are evaluated in. Two models of five atoms give
    // the shape (2, 5, 3), which is 30 floats.
    return geometry::owned_readonly_array(std::move(ensemble->values), {ensemble->models, ensemble->atoms, 3});
}

// Every listed model's occupancies or B-factors as a (models, atoms) array.
template <core::ModelValue which>
nb::object model_values(const PyStructure& self, nb::handle models) {
    // Same argument rules as `model_coordinates`: None means every model, and listed models keep
    // their order.
    const std::optional<std::vector<std::uint32_t>> positions = listed_models(models);
    std::expected<core::EnsembleValues, core::Diagnostic> ensemble;
    {
        nb::gil_scoped_release unlocked;
        // Both cases go through one call, with an empty optional standing for every model. `which`
        // is fixed at compile time, so each Python method below binds its own instantiation.
        ensemble = core::ensemble_values(
            self.handle, positions ? std::optional(std::span<const std::uint32_t>(*positions)) : std::nullopt, which);
    }
    if (!ensemble) throw error::from_diagnostic(ensemble.error());
    return geometry::owned_readonly_array(std::move(ensemble->values), {ensemble->models, ensemble->atoms});
}

// The policy is turned into a native value first, because reading the Python argument needs the
// GIL that is released for the resolving step.
nb::object resolve_altlocs(const PyStructure& self, nb::handle policy_argument) {
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    // The optional lets the result be constructed inside the unlocked block and used after it,
    // without needing a default-constructed Analysis.
    std::optional<core::contract::Analysis<core::AtomSelection>> resolved;
    {
        nb::gil_scoped_release unlocked;
        resolved.emplace(core::resolve_altlocs(self.handle, policy));
    }
    // Stays unset when the analysis is not determinate. That case does not throw: the analysis is
    // still handed to Python, just without a Selection.
    std::optional<nb::object> value;
    if (resolved->is_determinate()) {
        value = PySelection::from_native(self.handle, resolved->value.value(), self.handle,
                                         self.handle->coordinate_generation);
    }
    return PyAnalysis::create(*resolved, std::move(value)).finish();
}

// Gives one unsigned 32-bit code per atom row, in row order. The codes are the raw numbers of the
// identifiers, not their text.
nb::object altloc_codes(const PyStructure& self) {
    const core::StructureData& data = self.handle.data();
    const std::uint32_t n = data.atom_count();
    // Zero is the default for each row, so the loop writes only where an identifier is found.
    // Three atoms of which only the second has one, with raw value 7, give [0, 7, 0].
    std::vector<std::uint32_t> codes(n, 0);
    for (std::uint32_t row = 0; row < n; ++row) {
        const auto alt = core::AtomRef(data, core::AtomIndex(row)).alt_id();
        // Two levels are tested: `alt` itself must hold a result, and that result must in turn
        // hold an identifier. A row failing either test keeps 0, so the array does not tell the
        // two cases apart.
        if (alt && *alt) codes[row] = (*alt)->raw();
    }
    return geometry::owned_readonly_array(std::move(codes), {n});
}

}  // namespace

// Adds these members to a class object the caller has already created.
void add_model_members(nb::class_<PyStructure>& cls) {
    cls.def_prop_ro(
           "models", [](const PyStructure& s) { return hierarchy::models(s.handle.shared_data()); },
           nb::sig("def models(self, /) -> korvalin.Models"), "The models in file order.")
        .def_prop_ro(
            "is_ragged_ensemble", [](const PyStructure& s) { return s.handle->coordinates.is_ragged(); },
            "Whether this object is the outer shell of a ragged ensemble: its models hold\n"
            "different atoms, so there is no single atom axis and every atom count on the\n"
            "shell is zero. A caller seeing the flag reads `ragged_models` instead of taking\n"
            "the empty counts as \"no atoms\".")
        .def_prop_ro(
            "ragged_models",
            [](const PyStructure& s) {
                // A new list is built on each access, so changing the returned list does not alter
                // the structure.
                nb::list out;
                for (const core::Structure& model : s.handle.ragged_models()) out.append(PyStructure::wrap(model));
                return out;
            },
            "The independent structures of a ragged ensemble, each with its own atoms,\n"
            "residues and bonds; an empty list for any other structure.",
            nb::sig("def ragged_models(self, /) -> list[korvalin.Structure]"))
        .def("model_coordinates", &model_coordinates, nb::arg("models").none() = nb::none(),
             nb::sig("def model_coordinates(self, models: typing.Sequence[int] | None = None) -> "
                     "numpy.typing.NDArray[numpy.float32]"),
             "The positions of every model (or of the models listed, in that order) as one\n"
             "read-only float32 (models, atoms, 3) array built in one exactly sized allocation.\n"
             "A ragged ensemble raises an error naming `ragged_models`, as does a model index\n"
             "the structure does not have.")
        .def("model_b_factors", &model_values<core::ModelValue::BFactor>, nb::arg("models").none() = nb::none(),
             nb::sig("def model_b_factors(self, models: typing.Sequence[int] | None = None) -> "
                     "numpy.typing.NDArray[numpy.float32]"),
             "The temperature factors of every model (or of the models listed, in that order) as\n"
             "one read-only float32 (models, atoms) array, NaN where a model records none. The\n"
             "models of a dense ensemble keep their own values where they differ from the first\n"
             "model's (`b_factors` is the first model's). A ragged ensemble raises an error naming\n"
             "`ragged_models`, as does a model index the structure does not have.")
        .def("model_occupancies", &model_values<core::ModelValue::Occupancy>, nb::arg("models").none() = nb::none(),
             nb::sig("def model_occupancies(self, models: typing.Sequence[int] | None = None) -> "
                     "numpy.typing.NDArray[numpy.float32]"),
             "The occupancies of every model (or of the models listed, in that order) as one\n"
             "read-only float32 (models, atoms) array, NaN where a model records none; as\n"
             "`model_b_factors`.")
        .def("resolve_altlocs", &resolve_altlocs, nb::kw_only(), nb::arg("policy").none() = nb::none(),
             nb::sig("def resolve_altlocs(self, *, policy: korvalin.AnalysisPolicy | None = None) -> "
                     "korvalin.Analysis[korvalin.Selection]"),
             "Resolves alternate conformations under the policy's altloc decision without\n"
             "changing the stored atom rows: an Analysis whose value is the Selection of atoms\n"
             "to use (`structure.resolve_altlocs().value`), not a new Structure.")
        .def("_korvalin_altlocs", &altloc_codes, nb::sig("def _korvalin_altlocs(self)"));
}

}  // namespace korvalin::python
