// The root of korvalin._native: its classes in registration order, then its
// functions.
#include "python/bindings.hpp"
#include "python/root/fillers.hpp"

namespace korvalin::python {

void bind_root(nanobind::module_& m) {
    bind_structure(m);
    bind_execution_context(m);
    bind_editors(m);
    bind_bond_table(m);
    bind_secondary(m);
    bind_structure_data(m);
    bind_entities(m);
    bind_hierarchy(m);
    bind_selection(m);
    bind_policy(m);
    bind_analysis_result(m);
    bind_table(m);
    bind_query_class(m);
    bind_query_aliases(m);
    bind_reader_classes(m);
    bind_contact_table(m);
    bind_workflow(m);
    bind_read_functions(m);
}

}  // namespace korvalin::python
