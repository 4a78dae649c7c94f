// Structure members that start work producing a new object: select, merge,
// edit and infer_bonds. Each converts its arguments in a fixed order, calls
// one library operation and raises its failure.
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "engine/structure/bonds.hpp"
#include "engine/structure/handle.hpp"
#include "python/common/arguments.hpp"
#include "python/root/editing.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/root/policy.hpp"
#include "python/root/selection.hpp"
#include "python/root/structure.hpp"
#include "python/common/radius_tables.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// Takes a compiled Query or query text; both routes end in select_compiled_in, the text after one
// compile. Policy and context are dealt with before the query, so a call with several bad
// arguments reports the policy first, then the context, then the query.
nb::object select(const PyStructure& self, nb::handle query_argument, nb::handle policy_argument, nb::handle context) {
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    // The result is not used here; an error raised by this call comes before any query text is
    // compiled.
    execution::context_from(context);
    if (nb::isinstance<PyQuery>(query_argument)) {
        return selection::select_compiled_in(self, nb::cast<const PyQuery&>(query_argument).query, policy, context);
    }
    // None gets this far because the binding marks the argument with none(), so select(None) ends
    // in this message with "not NoneType". Instances of str subclasses pass the check.
    if (!PyUnicode_Check(query_argument.ptr())) {
        PyErr_Format(PyExc_TypeError, "argument 'query' must be a Query or str, not %s",
                     Py_TYPE(query_argument.ptr())->tp_name);
        // python_error takes over the exception PyErr_Format has just set, so the two must stay in
        // this order.
        throw nb::python_error();
    }
    const query::Query compiled = selection::compile(arguments::text(query_argument, "query"));
    return selection::select_compiled_in(self, compiled, policy, context);
}

// Reads the handles out of the Python sequence first, then merges without the GIL. The vector
// keeps the order of the sequence, which is the row order of the result.
nb::object merge(nb::handle structures) {
    std::vector<core::Structure> handles;
    for (const nb::object& item : arguments::sequence(structures, "structures")) {
        handles.push_back(arguments::instance<PyStructure>(item, "Structure", "structures").handle);
    }
    // Declared outside the block so that it outlives the release, and optional so that it can
    // start empty and be filled inside. The GIL is held again when the block ends, before an
    // exception or a Python object is made from the result.
    std::optional<std::expected<core::Structure, std::vector<core::Diagnostic>>> merged;
    {
        nb::gil_scoped_release unlocked;
        merged.emplace(engine::structure::merge(handles));
    }
    if (!*merged) throw error::findings_error(merged->error());
    return PyStructure::wrap(std::move(**merged));
}

// An argument left at None keeps the default that BondInferenceOptions carries. The arguments and
// the context are converted before the atoms are checked, so a bad argument is reported ahead of
// an unknown element.
nb::object infer_bonds(const PyStructure& self, nb::handle scale, nb::handle lower_bound, nb::handle across_chains,
                       nb::handle context) {
    engine::structure::BondInferenceOptions options;
    if (!scale.is_none()) options.scale = static_cast<float>(arguments::real(scale, "scale"));
    if (!lower_bound.is_none()) options.lower_bound = static_cast<float>(arguments::real(lower_bound, "lower_bound"));
    // The option has the opposite sense of the argument: across_chains=True gives
    // same_chain_only=false.
    if (!across_chains.is_none()) options.same_chain_only = !arguments::boolean(across_chains, "across_chains");
    execution::context_from(context);
    // Kept in a local for the whole run, because the lambda below reads radii->table through a
    // reference.
    const chem::SharedTable<chem::CovalentRadii> radii = tables::covalent_radii();
    // An atom of unknown element would silently gain no bond.
    error::require_known_elements(self.handle.data());
    // These two have no argument of their own, so a caller cannot change them. skip_bonded is what
    // leaves pairs that are already bonded as they are.
    options.backend = spatial::SpatialBackend::Auto;
    options.skip_bonded = true;
    const core::Structure handle = self.handle;
    // The lambda touches only C++ values: the local handle, the radii, the options and the context
    // it is given.
    auto report = execution::run(context, [&](core::ExecutionContext& ctx) {
        return engine::structure::infer_bonds(handle, radii->table, options, ctx);
    });
    if (!report) throw error::findings_error(report.error().diagnostics);
    return PyStructure::wrap(std::move(report->structure));
}

}  // namespace

void add_structure_operations(nb::class_<PyStructure>& cls) {
    // Static, so the text is put together once and the pointer from c_str() stays valid after this
    // function returns.
    static const std::string select_doc =
        std::string(
            "The atoms a query selects, as a Selection tied to this snapshot. The query is a\n"
            "Query or its text; its warnings are issued as QueryWarning.\n\n") +
        selection::language_doc();
    cls.def("select", &select, nb::arg("query").none(), nb::kw_only(), nb::arg("policy").none() = nb::none(),
            nb::arg("context").none() = nb::none(),
            nb::sig("def select(self, query: str | korvalin.Query, *, policy: korvalin.AnalysisPolicy | None = None, "
                    "context: korvalin.ExecutionContext | None = None) -> korvalin.Selection"),
            select_doc.c_str())
        .def_static("merge", &merge, nb::arg("structures").none(),
                    nb::sig("def merge(structures: typing.Sequence[korvalin.Structure]) -> korvalin.Structure"),
                    "Concatenates snapshots in input row order, preserving bonds and annotations.")
        .def(
            "edit", [](const PyStructure& self) { return editing::open_structure_editor(self.handle); },
            nb::sig("def edit(self) -> korvalin.StructureEditor"),
            "Starts an edit: topology changes are staged and published together by\n"
            "`finish()`; coordinate changes go through `coordinates()`.")
        .def("infer_bonds", &infer_bonds, nb::kw_only(), nb::arg("scale").none() = nb::none(),
             nb::arg("lower_bound").none() = nb::none(), nb::arg("across_chains").none() = nb::none(),
             nb::arg("context").none() = nb::none(),
             nb::sig("def infer_bonds(self, *, scale: float = 1.15, lower_bound: float = 0.4, across_chains: bool = "
                     "True, context: korvalin.ExecutionContext | None = None) -> korvalin.Structure"),
             "A copy with bonds inferred from covalent radii and distances; pairs already\n"
             "bonded are kept as they are. A structure with atoms of unknown element is\n"
             "refused: fill in their elements, or read the file with the default\n"
             "`ReadOptions(missing_element=\"infer_from_atom_name\")`.");
}

}  // namespace korvalin::python
