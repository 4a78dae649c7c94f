// QueryAliases: named query definitions resolved to closed queries. Each
// method makes one call into korvalin's alias store.
#include "python/root/query_aliases.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/fillers.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/selection.hpp"
#include "python/root/structure.hpp"
#include "query/api/aliases.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// The store lives inside the Python object, so each QueryAliases has its own names and shares none
// with another.
struct PyQueryAliases {
    query::QueryAliases aliases;
};

// Turns the store's "nothing there" into None. The query is taken by value so that it can be moved
// into its Python wrapper.
nb::object optional_query(std::optional<query::Query> q) {
    return q ? selection::wrap_query(std::move(*q)) : nb::none();
}

}  // namespace

// Gives a reference into the Python object, not a copy: it is valid while that object lives, and
// later define or remove calls show through it.
const query::QueryAliases& aliases_argument(nb::handle value, const char* name) {
    return arguments::instance<PyQueryAliases>(value, "QueryAliases", name).aliases;
}

void bind_query_aliases(nb::module_& m) {
    nb::class_<PyQueryAliases> cls(declared_scope("korvalin"), "QueryAliases",
                                   "Named query definitions resolved to closed queries; each method makes one\n"
                                   "call into korvalin's QueryAliases store.");
    cls.def(nb::init<>(), nb::sig("def __init__(self) -> None"))
        .def(
            "define",
            [](PyQueryAliases& self, nb::handle name, nb::handle q) {
                // The arguments come in as plain handles marked none(), so even None reaches the
                // helpers here, which are told the argument's name, instead of being turned away
                // by nanobind's own overload error.
                const std::string key = arguments::text(name, "name");
                // A separate query object, so moving it into the store leaves the caller's Python
                // Query untouched.
                query::Query copy = selection::query_argument(q, "query");
                auto replaced = self.aliases.define(key, std::move(copy));
                // A refused definition is raised as an exception; on success the result holds the
                // query that was replaced, or nothing when the name was new.
                if (!replaced) {
                    const core::Diagnostic finding = std::move(replaced.error());
                    // findings_error takes a sequence of diagnostics, so the single one is passed
                    // as a span of length 1 over the local above, which lives until the throw
                    // expression has been evaluated.
                    throw error::findings_error(std::span(&finding, 1));
                }
                return optional_query(std::move(*replaced));
            },
            nb::arg("name").none(), nb::arg("query").none(),
            nb::sig("def define(self, name: str, query: korvalin.Query) -> korvalin.Query | None"),
            "Names `query` `name`; returns the `Query` the name stood for before, or None.")
        .def(
            "get",
            [](const PyQueryAliases& self, nb::handle name) {
                return optional_query(self.aliases.get(arguments::text(name, "name")));
            },
            nb::arg("name").none(), nb::sig("def get(self, name: str) -> korvalin.Query | None"),
            "The `Query` named `name`, or None.")
        .def(
            "remove",
            [](PyQueryAliases& self, nb::handle name) {
                return optional_query(self.aliases.remove(arguments::text(name, "name")));
            },
            nb::arg("name").none(), nb::sig("def remove(self, name: str) -> korvalin.Query | None"),
            "Drops the name `name`; returns the `Query` it stood for, or None.")
        .def(
            "resolve",
            [](const PyQueryAliases& self, nb::handle q) {
                // Works on a const store and returns a new Query, so neither the aliases nor the
                // query passed in changes.
                auto resolved = self.aliases.resolve(selection::query_argument(q, "query"));
                // Unlike define, a failed resolve already carries a list of diagnostics, and the
                // whole list goes into the exception.
                if (!resolved) throw error::findings_error(resolved.error().diagnostics);
                return selection::wrap_query(std::move(*resolved));
            },
            nb::arg("query").none(), nb::sig("def resolve(self, query: korvalin.Query) -> korvalin.Query"),
            "The closed `Query` of `query` with every alias it uses replaced by its definition.")
        .def_prop_ro(
            "names",
            [](const PyQueryAliases& self) {
                std::vector<std::string> names;
                // The store yields string views; copying them into owned strings means the
                // returned list does not depend on the store and is unaffected by later changes.
                for (std::string_view name : self.aliases.names()) names.emplace_back(name);
                return names;
            },
            "The alias names defined, in order.")
        .def("__len__", [](const PyQueryAliases& self) { return self.aliases.size(); })
        .def("__repr__",
             [](const PyQueryAliases& self) {
                 std::vector<std::string> names;
                 for (std::string_view name : self.aliases.names()) names.emplace_back(name);
                 // Shows the names alone, without their queries, so the text says which aliases
                 // exist but not what they stand for.
                 return "QueryAliases(names=" + repr_text::quoted_list(names) + ")";
             })
        .def(
            "__contains__",
            [](const PyQueryAliases& self, nb::handle name) {
                return self.aliases.contains(arguments::text(name, "name"));
            },
            nb::arg("name").none(), nb::sig("def __contains__(self, name: str) -> bool"));
    attach(m, cls);
}

}  // namespace korvalin::python
