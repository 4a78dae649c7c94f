// korvalin.analysis.residue_sasa and its value, ResidueAreas: the accessible
// area of every residue (the sum of its measured atoms' areas) under a
// policy, with what the options and the radius table left out.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "analysis/governed/surface_area.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/governed.hpp"
#include "python/analysis/density_and_sasa.hpp"
#include "python/root/policy.hpp"
#include "python/analysis/fillers.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/structure.hpp"
#include "python/root/table.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// Every column is made once, when the object is; each access returns it.
struct PyResidueAreas {
    // The text columns start as empty lists and grow by one entry per row, while `number`, `area`
    // and `atoms` start as null handles until convert assigns a finished array. convert therefore
    // has to set all three before the object reaches Python, where the getters hand them out.
    nb::list chain;
    nb::list name;
    nb::object number;
    nb::list insertion_code;
    nb::object area;
    nb::object atoms;
    // By the property texts below, a residue left out by the options has no row at all, whereas a
    // skipped atom belongs to a residue that is still listed with the area of its other atoms.
    std::uint64_t excluded_hetero_residues = 0;
    std::uint64_t skipped_atoms = 0;
    std::uint64_t missing_radius = 0;
    // Kept beside the columns so that `len()` and `repr()` read plain C++ numbers and touch no
    // Python object. With no residues `rows` is 0 and `total` stays 0.0.
    std::size_t rows = 0;
    double total = 0.0;
};

nb::object convert(analysis::ResidueAreas value) {
    const std::size_t n = value.residues.size();
    PyResidueAreas out;
    std::vector<std::int32_t> numbers;
    std::vector<double> areas;
    std::vector<std::uint64_t> atoms;
    numbers.reserve(n);
    areas.reserve(n);
    atoms.reserve(n);
    for (const analysis::ResidueArea& row : value.residues) {
        // The length goes with the pointer, so a label needs no terminating zero and an empty one
        // becomes "". Each of the six columns gets exactly one entry per pass, which keeps index i
        // on the same residue in all of them.
        out.chain.append(nb::str(row.chain.data(), row.chain.size()));
        out.name.append(nb::str(row.name.data(), row.name.size()));
        numbers.push_back(row.number);
        out.insertion_code.append(nb::str(row.insertion_code.data(), row.insertion_code.size()));
        areas.push_back(row.area);
        // Added in row order, starting from 0.0. A numpy sum over `area` may group the additions
        // differently and so differ in the last digits.
        out.total += row.area;
        atoms.push_back(static_cast<std::uint64_t>(row.atoms));
    }
    // The vectors end with this function, so the arrays must not point back into them. The element
    // types decide the dtypes promised by the `nb::sig` texts below (int32, float64, uint64);
    // change both together.
    out.number = readonly_array(std::span<const std::int32_t>(numbers));
    out.area = readonly_array(std::span<const double>(areas));
    out.atoms = readonly_array(std::span<const std::uint64_t>(atoms));
    out.excluded_hetero_residues = value.excluded_hetero_residues;
    out.skipped_atoms = value.skipped_atoms;
    out.missing_radius = value.missing_radius;
    out.rows = n;
    // Moves the struct, with its column references, into a new Python object. The cast works only
    // for a registered type, so bind_sasa_residues must have run before the first call.
    return nb::cast(std::move(out));
}

// Arguments are read in the order structure, surface options, policy, context, and the kernel is
// built only after that. `points` is the keyword `n_points` on the Python side.
nb::object residue_sasa(nb::handle structure, nb::handle probe, nb::handle method, nb::handle points, nb::handle hetero,
                        nb::handle metals, nb::handle radii, nb::handle policy, nb::handle context) {
    const PyStructure& s = arguments::instance<PyStructure>(structure, "Structure", "structure");
    const auto words = governed::SasaKeywords::read(probe, method, points, hetero, metals, radii);
    const core::AnalysisPolicy run_policy = policy::from_argument(policy);
    execution::context_from(context);
    // A None policy is passed as a null pointer although `run_policy` already holds a value, so
    // sasa_options can tell an omitted policy from one the caller gave. The pointer refers to a
    // local that lives until this function returns.
    governed::SasaSetup setup = governed::sasa_options(words, policy.is_none() ? nullptr : &run_policy);
    // Both members are moved out, so `setup` must not be read after this statement.
    const auto kernel =
        analysis::governed::residue_sasa_kernel(std::move(setup.options), std::move(setup.radii.selection));
    return governed::run(s, run_policy, kernel, context, convert);
}

}  // namespace

void bind_sasa_residues(nb::module_& m) {
    nb::class_<PyResidueAreas> cls(declared_scope("korvalin.analysis"), "ResidueAreas",
                                   "Solvent-accessible area of every residue, one row per residue in chain order.\n"
                                   "\n"
                                   "`chain`, `name` and `insertion_code` are lists of strings; `number`,\n"
                                   "`area` and `atoms` are read-only arrays of the same length.");
    // Returning a list or object by value adds a reference and copies no contents, so `r.area is
    // r.area` holds in Python. The column getters return untyped handles or bare lists, hence
    // their explicit signatures; the plain counts need none.
    cls.def_prop_ro(
           "chain", [](const PyResidueAreas& r) { return r.chain; }, "Chain label of every residue.",
           nb::sig("def chain(self, /) -> list[str]"))
        .def_prop_ro(
            "name", [](const PyResidueAreas& r) { return r.name; }, "Residue name of every residue.",
            nb::sig("def name(self, /) -> list[str]"))
        .def_prop_ro(
            "number", [](const PyResidueAreas& r) { return r.number; }, "Residue number of every residue.",
            nb::sig("def number(self, /) -> numpy.typing.NDArray[numpy.int32]"))
        .def_prop_ro(
            "insertion_code", [](const PyResidueAreas& r) { return r.insertion_code; },
            "Insertion code of every residue, \"\" where it has none: residues 2 and 2A are two rows.",
            nb::sig("def insertion_code(self, /) -> list[str]"))
        .def_prop_ro(
            "area", [](const PyResidueAreas& r) { return r.area; },
            "Accessible area of every residue in square angstroms: the sum of its atoms' areas.",
            nb::sig("def area(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "atoms", [](const PyResidueAreas& r) { return r.atoms; }, "Measured atoms of every residue.",
            nb::sig("def atoms(self, /) -> numpy.typing.NDArray[numpy.uint64]"))
        .def_prop_ro(
            "excluded_hetero_residues", [](const PyResidueAreas& r) { return r.excluded_hetero_residues; },
            "Heteroatom residues the options left out.")
        .def_prop_ro(
            "skipped_atoms", [](const PyResidueAreas& r) { return r.skipped_atoms; },
            "Atoms of listed residues left out: those of unknown element or without a radius.")
        .def_prop_ro(
            "missing_radius", [](const PyResidueAreas& r) { return r.missing_radius; },
            "Included atoms the radius table has no radius for.")
        .def_prop_ro(
            "total", [](const PyResidueAreas& r) { return r.total; },
            "Accessible area of all listed residues in square angstroms: the sum of `area`.")
        .def("__len__", [](const PyResidueAreas& r) { return r.rows; })
        .def("__repr__", [](const PyResidueAreas& r) {
            return "ResidueAreas(residues=" + std::to_string(r.rows) + ", total=" + repr_text::fixed(r.total, 3) + ")";
        });
    attach(m, cls);

    const auto none = nb::none();
    // nanobind matches the `nb::arg` entries to the C++ parameters by position, so their order
    // must follow residue_sasa's parameter list. An omitted option arrives as None, exactly like
    // one passed as None.
    m.def("residue_sasa", &residue_sasa, nb::arg("structure"), nb::kw_only(), nb::arg("probe").none() = none,
          nb::arg("method").none() = none, nb::arg("n_points").none() = none, nb::arg("hetero").none() = none,
          nb::arg("metals").none() = none, nb::arg("radii").none() = none, nb::arg("policy").none() = none,
          nb::arg("context").none() = none,
          nb::sig("def residue_sasa(structure: korvalin.Structure, *, probe: float | None = None, method: str | None = "
                  "None, n_points: int | None = None, hetero: str | None = None, metals: str | None = None, radii: str "
                  "| None = None, policy: korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | "
                  "None = None) -> korvalin.Analysis[korvalin.analysis.ResidueAreas]"),
          "Solvent-accessible surface area per residue, as the sum of its atoms' areas.\n"
          "\n"
          "Options and radii follow `sasa`; the result records the radius table that applied.\n"
          "The atoms are those `sasa` measures under the same policy (its `hydrogens` and\n"
          "alternate-location decisions keep or drop hydrogens and conformers for both), so\n"
          "each residue's area is the sum of `sasa`'s areas of its atoms.");
}

}  // namespace korvalin::python
