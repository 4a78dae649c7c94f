// BondTable: the chemical bonds of a structure as an Arrow table, read by any
// Arrow consumer through __arrow_c_stream__.
#include "python/root/bond_table.hpp"

#include <string>

#include <nanobind/stl/string.h>

#include "core/structure/structure_data.hpp"
#include "interop/columnar/bond.hpp"
#include "python/common/arrow_stream.hpp"
#include "python/common/class_scope.hpp"
#include "python/root/fillers.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

namespace columnar = korvalin::interop::columnar;

// Holds the structure rather than any rows: the length and the stream are both read from its bonds
// on request, and the structure stays available for as long as Python keeps the table.
struct PyBondTable {
    core::Structure structure;
};

// Set by bind_bond_table, which must run before bond_table is first called.
nb::handle bond_table_type;

constexpr const char* kStreamDoc = "The rows as an Arrow stream; batches are built as the consumer reads them.";

}  // namespace

// Allocates the Python instance first and then constructs the record in its memory, taking over
// the caller's structure handle.
nb::object bond_table(core::Structure structure) {
    nb::object object = nb::inst_alloc(bond_table_type);
    new (nb::inst_ptr<PyBondTable>(object)) PyBondTable{std::move(structure)};
    // Without this mark nanobind would regard the instance as uninitialised, refuse its use in the
    // bound methods and never run the record's destructor.
    nb::inst_mark_ready(object);
    return object;
}

void bind_bond_table(nb::module_& m) {
    nb::class_<PyBondTable> cls(declared_scope("korvalin"), "BondTable",
                                "The chemical bonds of a structure, as an Arrow table.\n\n"
                                "Columns are `bond_index`, `atom_a`, `atom_b`, `order`, `provenance` and `kind`;\n"
                                "the table is read by any Arrow consumer through `__arrow_c_stream__`.\n\n"
                                "`order` codes: 1 single, 2 double, 3 triple, 4 quadruple, 5 aromatic, 6 polymer\n"
                                "link (between consecutive residues of a chain), 7 unknown. `provenance` codes:\n"
                                "1 stated by the input file, 2 from a chemical component definition, 3 inferred\n"
                                "from interatomic distance, 4 given by the user. The schema metadata keys\n"
                                "\"korvalin:order_codes\" and \"korvalin:provenance_codes\" carry the same tables\n"
                                "as JSON. A graph's \"bond_order\" feature maps orders 1-4 to 1.0-4.0, aromatic to\n"
                                "1.5, polymer link to 1.0, and unknown to the missing value.");
    bond_table_type = cls;
    // The length counts bonds, not atoms, so a structure without bonds gives a table of length 0.
    cls.def("__len__", [](const PyBondTable& t) { return t.structure->bonds.size(); })
        .def("__repr__",
             [](const PyBondTable& t) { return "BondTable(bonds=" + std::to_string(t.structure->bonds.size()) + ")"; })
        .def(
            "__arrow_c_stream__",
            [](const PyBondTable& t, nb::handle) {
                // Each call builds a new stream from the held structure, so a table can be handed
                // to several consumers although an Arrow stream is read only once. The requested
                // schema is accepted, as the protocol's signature has it, but ignored: the columns
                // keep their own types.
                return interop::arrow_capsule(columnar::BondTable(t.structure).arrow_stream());
            },
            nb::arg("_requested_schema") = nb::none(),
            nb::sig("def __arrow_c_stream__(self, _requested_schema: object | None = None) -> "
                    "typing_extensions.CapsuleType"),
            kStreamDoc);
    attach(m, cls);
}

}  // namespace korvalin::python
