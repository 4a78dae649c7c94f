// Entry point of the korvalin._native extension module.
//
// CPython calls PyInit__native, which only hands back the module definition
// (multi-phase initialisation); the exec step below fills each module object:
// the version, the root classes, the root functions, the 18 submodules and
// finally the check against the operation catalogue. A failing step makes
// the import fail with that step's own Python error, unchanged.
#include <nanobind/nanobind.h>

#include "python/catalog.hpp"
#include "python/registration.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

using Hook = void (*)(nb::module_&);

void run(Hook hook, nb::module_& m) {
    if (hook != nullptr) hook(m);
}

// A submodule: a plain module object named by the bare word. It is attached
// to the root once filled, and deliberately not entered into sys.modules.
nb::module_ new_submodule(const char* word) {
    nb::module_ sub = nb::steal<nb::module_>(PyModule_New(word));
    if (!sub.is_valid()) throw nb::python_error();
    return sub;
}

void register_namespaces(nb::module_& root) {
    {
        nb::module_ geometry = new_submodule("geometry");
        run(bind_geometry_arrays, geometry);
        run(bind_measures, geometry);
        run(bind_internal_coordinates, geometry);
        root.attr("geometry") = geometry;
    }
    {
        nb::module_ analysis = new_submodule("analysis");
        for (Hook hook :
             {bind_electrostatics, bind_hbond_candidates, bind_hbond_heavy, bind_dssp, bind_governed_interactions,
              bind_governed_structure, bind_governed_physical, bind_governed_field, bind_sasa_residues}) {
            run(hook, analysis);
        }
        // One class object under two names.
        if (nb::hasattr(root, "ContactTable")) analysis.attr("ContactTable") = root.attr("ContactTable");
        root.attr("analysis") = analysis;
    }
    struct Single {
        const char* word;
        Hook first;
        Hook second;
    };
    const Single rest[] = {
        {"sel", bind_selection_expr, nullptr},
        {"query", bind_query_complete, nullptr},
        {"crystal", bind_crystal, nullptr},
        {"compare", bind_compare, nullptr},
        {"surface", bind_surface, nullptr},
        {"sequence", bind_sequence, nullptr},
        {"chemistry", bind_chemistry, nullptr},
        {"data", bind_data, nullptr},
        {"validation", bind_validation, nullptr},
        {"spatial", bind_spatial, nullptr},
        {"trajectory", bind_trajectory, bind_sasa_stream},
        {"motif", bind_motif, nullptr},
        {"audit", bind_audit, nullptr},
        {"interop", bind_interop, nullptr},
        {"formats", bind_formats, nullptr},
        {"modelcif", bind_modelcif, nullptr},
    };
    for (const Single& s : rest) {
        nb::module_ sub = new_submodule(s.word);
        run(s.first, sub);
        run(s.second, sub);
        root.attr(s.word) = sub;
    }
}

void exec_module(nb::module_ m) {
    // Enumeration members, type objects and their scopes live for the
    // process by design; do not report them at exit.
    nb::set_leak_warnings(false);
    m.attr("__version__") = KORVALIN_VERSION;
    for (Hook hook :
         {bind_structure, bind_execution_context, bind_editors, bind_bond_table, bind_secondary, bind_structure_data,
          bind_entities, bind_hierarchy, bind_selection, bind_policy, bind_analysis_result, bind_table, bind_query,
          bind_query_aliases, bind_reader_classes, bind_contact_table, bind_workflow}) {
        run(hook, m);
    }
    run(bind_read_functions, m);
    register_namespaces(m);
    run(bind_testing, m);
    catalog::validate_registration(m);
}

int native_exec(PyObject* m) {
    if (!PyModule_Check(m)) {
        PyErr_SetString(PyExc_TypeError, "the exec step expects a module object");
        return -1;
    }
    nb::detail::internals = NB_CALL(nb_module_init)(NB_DOMAIN_STR, m);
    if (nb::detail::internals == nullptr) return -1;
    try {
        exec_module(nb::borrow<nb::module_>(m));
        return 0;
    } catch (nb::python_error& e) {
        e.restore();  // the step's own error becomes the import error
    } catch (const nb::builtin_exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return -1;
}

PyObject* module_definition = nullptr;

}  // namespace
}  // namespace korvalin::python

extern "C" NB_EXPORT PyObject* PyInit__native(void) {
    nb::detail::init_singletons();
    if (!nb::detail::nb_backend_init("_native")) return nullptr;
    if (korvalin::python::module_definition == nullptr) {
        korvalin::python::module_definition = NB_CALL(module_new)(
            "_native", "", reinterpret_cast<void*>(&korvalin::python::native_exec), NB_ABI_MINOR_TAG);
    }
    return korvalin::python::module_definition;
}
