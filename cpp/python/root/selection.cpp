// Query and Selection classes.
#include "python/root/selection.hpp"

#include <algorithm>
#include <utility>

#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "core/diagnostic/render.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/structure/handle.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/root/hierarchy.hpp"
#include "python/root/policy.hpp"
#include "python/root/fillers.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python {

namespace query_messages {

// Findings are separated by a blank line, and each is rendered against the same source text. An
// empty list gives an empty string.
std::string render(std::span<const core::Diagnostic> findings, std::string_view source) {
    std::string out;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        if (i > 0) out += "\n\n";
        core::Rendered{findings[i], source, std::nullopt, false}.write_to(out);
    }
    return out;
}

}  // namespace query_messages

namespace selection {

nb::object wrap_query(query::Query query) { return nb::cast(PyQuery{std::move(query)}, nb::rv_policy::move); }

// Returns a reference rather than a copy, so the caller must keep the Python object alive while
// using the query.
const query::Query& query_argument(nb::handle value, const char* argument) {
    return arguments::instance<PyQuery>(value, "Query", argument).query;
}

// The first finding alone picks the exception class, so the order of findings matters: 1904
// followed by 1902 gives Cancelled, not MemoryBudgetError. An empty list, which front() could not
// handle, and any other code give QueryError.
std::string_view query_failure_class(std::span<const core::Diagnostic> findings) {
    if (!findings.empty()) {
        const unsigned code = findings.front().code.number;
        if (code == 1902 || code == 7001) return "MemoryBudgetError";
        if (code == 1904) return "Cancelled";
    }
    return "QueryError";
}

// Builds the exception and returns it; the caller has to throw it. The class comes from the first
// finding, but the message covers the whole list.
nb::python_error query_failure(std::span<const core::Diagnostic> findings, std::string_view source) {
    return error::from_findings_as(query_failure_class(findings), findings, query_messages::render(findings, source));
}

query::Query compile(const std::string& source) {
    auto compiled = query::Query::compile(source);
    if (!compiled) throw query_failure(compiled.error().diagnostics, source);
    return std::move(*compiled);
}

}  // namespace selection

namespace {

// A plain handle, which holds no reference of its own. bind_selection sets it and from_native
// allocates from it, so no Selection can be made before that binding has run.
nb::handle selection_type;

nb::object combine_queries(const PyQuery& self, nb::handle other, bool conjunction) {
    // Returning NotImplemented instead of raising lets Python try the other operand's reflected
    // operator and raise TypeError itself if that fails too.
    if (!nb::isinstance<PyQuery>(other)) return nb::borrow(Py_NotImplemented);
    // The right query is copied because the operator consumes its argument by move, while the
    // Python object that owns the original must stay intact.
    query::Query right = nb::cast<const PyQuery&>(other).query;
    return selection::wrap_query(conjunction ? (self.query & std::move(right)) : (self.query | std::move(right)));
}

// The set operation is passed in as a function, so `&`, `|` and `-` share one path. The result
// takes its snapshot, evaluated structure and generation from the left operand, which also sets
// the atom count that from_native trims the indices to.
nb::object combine_selections(const PySelection& self, nb::handle other,
                              core::AtomSelection (*op)(const core::AtomSelection&, const core::AtomSelection&)) {
    if (!nb::isinstance<PySelection>(other)) return nb::borrow(Py_NotImplemented);
    const PySelection& right = nb::cast<const PySelection&>(other);
    return PySelection::from_native(self.snapshot, op(self.atoms, right.atoms), self.evaluated, self.generation);
}

nb::object residues(const PySelection& self, nb::handle structure) {
    core::Structure chosen = self.snapshot;
    if (structure.is_valid() && !structure.is_none()) {
        chosen = arguments::instance<PyStructure>(structure, "Structure", "structure").handle;
    }
    // The check runs for the default snapshot as well as for a supplied structure. It matters
    // because the residue rows are looked up in the evaluated structure but returned with the
    // chosen structure's data; the matching generation is what links the two.
    if (chosen->coordinate_generation != self.generation) {
        throw error::plain("KorvalinValueError", "selection is stale for the supplied structure");
    }
    const core::StructureData& data = self.evaluated.data();
    std::vector<std::uint32_t> rows;
    for (const std::uint32_t atom : self.atoms) {
        const std::optional<core::ResidueRef> residue = core::AtomRef(data, core::AtomIndex(atom)).residue();
        // An atom without a residue adds no row, so a selection made up of such atoms gives an
        // empty residue selection.
        if (residue) rows.push_back(residue->index().value());
    }
    // std::unique drops only neighbouring duplicates, so the sort has to come first. Atoms in rows
    // 4, 2, 4 become 2, 4, 4 and then 2, 4.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return hierarchy::residue_selection(chosen.shared_data(), std::move(rows));
}

}  // namespace

// Builds the Python object straight from native parts. The atom count and the index list are read
// before `evaluated` and `atoms` are moved into the new object, and that order must be kept.
nb::object PySelection::from_native(core::Structure snapshot, core::AtomSelection atoms, core::Structure evaluated,
                                    std::uint64_t generation) {
    const std::uint32_t count = evaluated->atom_count();
    std::vector<std::uint32_t> indices = atoms.to_vector();
    // Cuts off indices at or beyond the atom count: with 5 atoms, 1, 4, 7 becomes 1, 4. The binary
    // search relies on to_vector giving ascending indices.
    indices.erase(std::lower_bound(indices.begin(), indices.end(), count), indices.end());
    // nanobind hands back raw storage here. The placement new below constructs the value, and
    // inst_mark_ready then tells nanobind that it is built and must be destroyed with the object.
    // Marking it earlier would let a destructor run on unbuilt memory if construction threw.
    nb::object object = nb::inst_alloc(selection_type);
    new (nb::inst_ptr<PySelection>(object))
        PySelection{std::move(indices), std::move(atoms), std::move(evaluated), generation, std::move(snapshot)};
    nb::inst_mark_ready(object);
    return object;
}

void bind_selection(nb::module_& m) {
    // The class gets no __init__, so Python code obtains a Selection from a query or by combining
    // others, through from_native.
    nb::class_<PySelection> cls(declared_scope("korvalin"), "Selection",
                                "The atoms a query selected in one structure snapshot: their indices, residues "
                                "and\ncoordinates; selections of one snapshot combine with `&`, `|` and `-`.");
    selection_type = cls;
    cls.def("__len__", [](const PySelection& s) { return s.atoms.len(); })
        .def_prop_ro(
            "indices",
            [](const PySelection& s) {
                // Each access copies the indices into a fresh buffer, so writing to the returned
                // array cannot change the selection. An empty selection still allocates one
                // element to have an address to pass, while the shape stays 0.
                auto* values = new std::uint32_t[s.indices.empty() ? 1 : s.indices.size()];
                std::copy(s.indices.begin(), s.indices.end(), values);
                // The capsule becomes the array's owner and frees the buffer once the last array
                // or view using it is gone. The delete[] matches the new[] above.
                nb::capsule owner(values, [](void* p) noexcept { delete[] static_cast<std::uint32_t*>(p); });
                std::size_t shape[1] = {s.indices.size()};
                return nb::cast(nb::ndarray<nb::numpy, std::uint32_t, nb::ndim<1>>(values, 1, shape, owner));
            },
            nb::sig("def indices(self, /) -> numpy.typing.NDArray[numpy.uint32]"),
            "The selected atom indices, ascending, as a new uint32 array.")
        .def(
            "is_stale_for",
            [](const PySelection& s, nb::handle structure) {
                const auto& other = arguments::instance<PyStructure>(structure, "Structure", "structure");
                // Compares coordinate generations and not object identity, so a different
                // Structure object with the same generation is not stale.
                return other.handle->coordinate_generation != s.generation;
            },
            nb::arg("structure").none(), nb::sig("def is_stale_for(self, structure: korvalin.Structure) -> bool"),
            "Whether `structure`'s coordinates are not the ones this selection was made on.")
        .def("residues", &residues, nb::arg("structure").none() = nb::none(),
             nb::sig("def residues(self, structure: korvalin.Structure | None = None) -> korvalin.ResidueSelection"),
             "The residues holding selected atoms. Without an argument the selection's own\n"
             "snapshot is used; passing a structure checks that the selection is not stale for\n"
             "it, for callers that apply a selection across structure versions.")
        .def(
            "to_coordinates",
            [](const PySelection& s, nb::handle model_argument) {
                // The Python argument is converted before the lock is released, since Python
                // objects may not be touched without it.
                const std::uint32_t model = arguments::unsigned32(model_argument, "model");
                std::vector<core::Vec3f> positions;
                {
                    // The inner block limits the time without the interpreter lock to the native
                    // computation. The lock is back, even after an exception, before the capsule
                    // and array are created; `positions` is declared outside so that it survives
                    // the block.
                    nb::gil_scoped_release unlocked;
                    positions = engine::structure::Selection{s.evaluated, s.atoms}.to_coordinates(model);
                }
                // Moving the vector to the heap lets the capsule own it, so the array uses its
                // storage without copying the coordinates again.
                auto* owned = new std::vector<core::Vec3f>(std::move(positions));
                nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<std::vector<core::Vec3f>*>(p); });
                // An empty vector has no front(), so the array points at this static buffer
                // instead. Its shape is then (0, 3) and nothing is read from it.
                static float empty[3] = {0, 0, 0};
                // The (k, 3) shape treats the vector as one flat run of floats, which holds only
                // while Vec3f is exactly three packed floats. Adding a member or padding to it
                // would shift each row after the first.
                float* data = owned->empty() ? empty : owned->front().data();
                std::size_t shape[2] = {owned->size(), 3};
                return nb::cast(nb::ndarray<nb::numpy, float, nb::ndim<2>>(data, 2, shape, owner));
            },
            nb::kw_only(), nb::arg("model").none() = 0,
            nb::sig("def to_coordinates(self, *, model: int = 0) -> numpy.typing.NDArray[numpy.float32]"),
            "The x, y, z of the selected atoms present in that model, ascending, as a new\n"
            "float32 (k, 3) array.")
        .def(
            "__sub__", [](const PySelection& s, nb::handle o) { return combine_selections(s, o, core::difference); },
            nb::arg("other").none(), nb::sig("def __sub__(self, other: korvalin.Selection, /) -> korvalin.Selection"))
        .def(
            "__and__", [](const PySelection& s, nb::handle o) { return combine_selections(s, o, core::intersect); },
            nb::arg("other").none(), nb::sig("def __and__(self, other: korvalin.Selection, /) -> korvalin.Selection"))
        .def(
            "__or__", [](const PySelection& s, nb::handle o) { return combine_selections(s, o, core::union_of); },
            nb::arg("other").none(), nb::sig("def __or__(self, other: korvalin.Selection, /) -> korvalin.Selection"))
        .def("__repr__", [](const PySelection& s) { return "Selection(atoms=" + std::to_string(s.atoms.len()) + ")"; });
    attach(m, cls);
}

void bind_query_class(nb::module_& m) {
    // The first two lines of the text follow CPython's convention for a signature inside a
    // docstring, so the "--" line and the blank line after it must stay. The string is static, so
    // the pointer passed to the class stays valid after this function returns.
    static const std::string class_doc =
        std::string(
            "Query(source)\n--\n\nA compiled atom-selection query; compiling checks the text once, and a\n"
            "Query combines with `&`, `|` and `~` into new queries.\n\n") +
        selection::language_doc();
    nb::class_<PyQuery> cls(declared_scope("korvalin"), "Query", class_doc.c_str());
    cls.def(
           "__init__",
           [](PyQuery* self, nb::handle source) {
               const std::string text = arguments::text(source, "source");
               // Compilation finishes before the PyQuery is constructed in the storage nanobind
               // supplies, so a text that fails to compile raises without leaving a half-built
               // object.
               new (self) PyQuery{selection::compile(text)};
           },
           nb::arg("source").none(), nb::sig("def __init__(self, source: str) -> None"))
        .def(
            "select",
            [](const PyQuery& q, nb::handle structure, nb::handle policy_argument, nb::handle context) {
                const auto& target = arguments::instance<PyStructure>(structure, "Structure", "structure");
                const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
                // The result is dropped and the original handle is passed on. Anything this call
                // raises therefore surfaces before the structure is resolved or the evaluation
                // starts.
                execution::context_from(context);
                return selection::select_compiled_in(target, q.query, policy, context);
            },
            nb::arg("structure").none(), nb::kw_only(), nb::arg("policy").none() = nb::none(),
            nb::arg("context").none() = nb::none(),
            nb::sig("def select(self, structure: korvalin.Structure, *, policy: korvalin.AnalysisPolicy | None = None, "
                    "context: korvalin.ExecutionContext | None = None) -> korvalin.Selection"),
            "The atoms this query selects in `structure`, as `structure.select(self)` does.")
        .def_prop_ro(
            "source", [](const PyQuery& q) { return q.query.text(); },
            "The canonical text every query consumer of the system accepts.")
        .def_prop_ro(
            "references",
            [](const PyQuery& q) {
                // The references are string views, so they are copied into owned strings that can
                // be returned and converted to a Python list.
                std::vector<std::string> names;
                for (std::string_view name : q.query.references()) names.emplace_back(name);
                return names;
            },
            "The alias names the query refers to.")
        .def_prop_ro(
            "fingerprint", [](const PyQuery& q) { return q.query.fingerprint_text(); },
            "A stable identity of the normalised typed query plan.")
        .def(
            "__invert__", [](const PyQuery& q) { return selection::wrap_query(!query::Query(q.query)); },
            nb::sig("def __invert__(self) -> korvalin.Query"))
        .def(
            "__and__", [](const PyQuery& q, nb::handle o) { return combine_queries(q, o, true); },
            nb::arg("other").none(), nb::sig("def __and__(self, other: korvalin.Query | str, /) -> korvalin.Query"))
        .def(
            "__or__", [](const PyQuery& q, nb::handle o) { return combine_queries(q, o, false); },
            nb::arg("other").none(), nb::sig("def __or__(self, other: korvalin.Query | str, /) -> korvalin.Query"))
        .def("__repr__", [](const PyQuery& q) { return "Query(" + repr_text::quoted(q.query.text()) + ")"; });
    attach(m, cls);
}

}  // namespace korvalin::python
