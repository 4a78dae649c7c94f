// korvalin.validation: the structure checks. `clashes` runs the governed
// "steric-clashes" kernel and returns an Analysis whose value is a
// ClashTable (or one per model). The other entries keep their place in the
// submodule and raise E1001 until they are built.
#include <Python.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "chem/tables/table_store.hpp"
#include "python/arguments.hpp"
#include "python/backend.hpp"
#include "python/class_scope.hpp"
#include "python/error.hpp"
#include "python/execution.hpp"
#include "python/geometry.hpp"
#include "python/governed.hpp"
#include "python/policy.hpp"
#include "python/registration.hpp"
#include "python/structure.hpp"
#include "python/tables.hpp"
#include "validate/execution/basic_kernels.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// Turns one Python call into a governed run of the steric clash kernel and wraps what comes back.
// `clashes` converts its arguments, checks the tolerance, resolves the radii table against the
// policy, then passes the kernel to `governed::run` together with `clash_table`, which makes the
// Python value. That value owns the native columns, and its getters build NumPy arrays from them
// on request. `bind_validation` registers the pending names first, then the class, then the
// function; the class must be registered before a result can be cast to it.
struct PyClashTable {
    validate::ClashTable table;
};

// Copies the column before the array takes it over, so the table keeps its own data: two reads of
// `first` give two separate arrays, and writing into one changes neither the table nor the other.
template <class T>
nb::object fresh(const std::vector<T>& column) {
    return geometry::owned_array(std::vector<T>(column), {column.size()});
}

// A Python bool, or a NumPy boolean scalar.
bool flag(nb::handle value, const char* name) {
    // The type is recognised by its name, which needs no NumPy header here; both spellings NumPy
    // uses for its boolean scalar are accepted.
    const std::string_view type = Py_TYPE(value.ptr())->tp_name;
    if (!PyBool_Check(value.ptr()) && (type == "numpy.bool" || type == "numpy.bool_")) {
        const int truth = PyObject_IsTrue(value.ptr());
        // A negative result means the truth test itself failed and left a Python error set.
        if (truth < 0) arguments::raise_with_note(name);
        return truth == 1;
    }
    return arguments::boolean(value, name);
}

nb::object clash_table(validate::ClashTable table) { return nb::cast(PyClashTable{std::move(table)}); }

// Arguments are converted in a fixed order before the tolerance range is looked at, so a `backend`
// of the wrong type is reported even when the tolerance is negative as well.
nb::object clashes(nb::handle structure, nb::handle tolerance, nb::handle radii, nb::handle backend,
                   nb::handle exclude_one_four, nb::handle perceive_bonds, nb::handle policy, nb::handle context) {
    const PyStructure& s = arguments::instance<PyStructure>(structure, "Structure", "structure");
    const float narrowed = governed::single(arguments::real(tolerance, "tolerance"));
    std::optional<std::string> radius_text;
    if (!radii.is_none()) radius_text = arguments::text(radii, "radii");
    const std::string word = arguments::text(backend, "backend");
    const bool one_four = flag(exclude_one_four, "exclude_one_four");
    const bool perceive = flag(perceive_bonds, "perceive_bonds");
    const core::AnalysisPolicy chosen = policy::from_argument(policy);
    // The return value is not used: the handle itself goes to `governed::run` below.
    execution::context_from(context);

    // The narrowed value is what is tested. NaN compares false with 0, so the sign test alone
    // would let it through; a tolerance of exactly 0 is accepted.
    if (!std::isfinite(narrowed) || narrowed < 0.0f) {
        throw error::plain("KorvalinValueError", "tolerance must be finite and non-negative");
    }
    // The cast carries the parsed backend over by number, so its values must agree with those of
    // `SpatialBackend`.
    const auto spatial_backend = static_cast<spatial::SpatialBackend>(backend::parse(word));
    // `chosen` holds a policy even when the caller gave none; the null pointer is what tells the
    // radii lookup that no policy was stated.
    const tables::VdwUnderPolicy table = tables::radii_under(radius_text, policy.is_none() ? nullptr : &chosen);
    auto options = validate::ClashOptions::resolve(chem::TableRequest<chem::VdwRadii>::supplied(table.table),
                                                   spatial_backend, *chem::TableStore::global(), narrowed);
    if (!options) throw error::kernel(options.error());
    // `resolve` is not given the two bond switches, so they are set on its result, before the
    // options move into the kernel.
    options->exclude_one_four = one_four;
    options->perceive_bonds = perceive;
    const auto kernel = validate::clashes_with_kernel(std::move(*options));
    return governed::run(s, chosen, kernel, context, clash_table);
}

// Registration follows this order, so moving a name here moves it in the submodule.
constexpr const char* k_pending[] = {
    "bond_length_deviations", "cis_peptides",  "quality_flags",        "valence",
    "planarity",              "completeness",  "altloc_occupancy_sums", "ligand_geometry",
    "b_factor_distribution",  "ValidationReport", "protein_conformation", "geometry_z",
    "nucleic_conformation",   "clashscore",
};

}  // namespace

void bind_validation(nb::module_& m) {
    // Placeholders keep the submodule's order fixed until their checks land.
    for (const char* name : k_pending) {
        m.def(
            name,
            [](nb::args, nb::kwargs) -> nb::object {
                // Any arguments are accepted, so a call to a pending name gets this coded error
                // and not a complaint about its arguments.
                throw error::from_diagnostic(
                    core::Diagnostic(core::Code::error(1001)).with_message("validation function not built yet"));
            },
            nb::sig((std::string("def ") + name + "(*args, **kwargs)").c_str()));
    }

    nb::class_<PyClashTable> cls(declared_scope("korvalin.validation"), "ClashTable",
                                 "Atom pairs whose van der Waals spheres interpenetrate.");
    cls.def_prop_ro(
           "first", [](const PyClashTable& t) { return fresh(t.table.first); }, "Lower atom index of each pair.")
        .def_prop_ro(
            "second", [](const PyClashTable& t) { return fresh(t.table.second); }, "Higher atom index of each pair.")
        .def_prop_ro(
            "overlap", [](const PyClashTable& t) { return fresh(t.table.overlap); },
            "Interpenetration depth of each pair in ångström.")
        .def("__len__", [](const PyClashTable& t) { return t.table.size(); })
        .def("__repr__",
             [](const PyClashTable& t) { return "ClashTable(pairs=" + std::to_string(t.table.size()) + ")"; });
    attach(m, cls);

    // A plain handle is enough, because the interpreter keeps the None object alive after the
    // temporary is gone.
    const nb::handle none = nb::none();
    // `radii`, `policy` and `context` are marked as taking None; nanobind refuses None for the
    // other arguments before `clashes` runs. The defaults are repeated by hand in the signature
    // text, so change both together.
    m.def("clashes", &clashes, nb::arg("structure"), nb::kw_only(), nb::arg("tolerance") = 0.4,
          nb::arg("radii").none() = none, nb::arg("backend") = "auto", nb::arg("exclude_one_four") = true,
          nb::arg("perceive_bonds") = true, nb::arg("policy").none() = none, nb::arg("context").none() = none,
          nb::sig("def clashes(structure, *, tolerance=0.4, radii=None, backend=\"auto\", exclude_one_four=True, "
                  "perceive_bonds=True, policy=None, context=None)"),
          "Steric clashes under an explicit policy: pairs overlapping by more than\n"
          "`tolerance` ångström, with status, coverage and provenance.\n"
          "\n"
          "Bonded (1-2), 1-3 and, unless `exclude_one_four=False`, 1-4 pairs are never\n"
          "reported. With `perceive_bonds=True` the structure's bond table is completed\n"
          "with intra-residue bonds, peptide and phosphodiester links and disulfides\n"
          "first, so a structure read from a coordinate file is not flooded with its own\n"
          "covalent neighbours.");
}

}  // namespace korvalin::python
