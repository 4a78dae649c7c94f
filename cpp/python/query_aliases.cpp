// QueryAliases (named query definitions resolved to closed queries) and
// query.complete. Each method makes one call into korvalin's alias store.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "engine/structure/query.hpp"
#include "python/arguments.hpp"
#include "python/class_scope.hpp"
#include "python/error.hpp"
#include "python/registration.hpp"
#include "python/repr_text.hpp"
#include "python/selection.hpp"
#include "python/structure.hpp"
#include "query/api/aliases.hpp"
#include "query/language/completion.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// Holds its store by value, so each Python `QueryAliases` has definitions of its own. `complete`
// borrows the store by address for the length of a call.
struct PyQueryAliases {
    query::QueryAliases aliases;
};

// Turns an optional answer of the store into Python: a wrapped Query, or None when it is empty.
// `define`, `get` and `remove` all return through it, so an empty answer is None and not an
// exception.
nb::object optional_query(std::optional<query::Query> q) {
    return q ? selection::wrap_query(std::move(*q)) : nb::none();
}

nb::tuple complete(nb::handle source, nb::handle cursor, nb::handle aliases, nb::handle structure) {
    const std::string text = arguments::text(source, "source");
    const std::uint64_t at = arguments::unsigned64(cursor, "cursor");
    static const query::QueryAliases no_aliases;
    const query::QueryAliases* store = &no_aliases;
    // Points at the store inside the Python object without copying it. The caller's argument keeps
    // that object alive while the completion runs.
    if (!aliases.is_none()) store = &arguments::instance<PyQueryAliases>(aliases, "QueryAliases", "aliases").aliases;
    std::optional<engine::structure::HandleValues> values;
    if (!structure.is_none())
        values.emplace(arguments::instance<PyStructure>(structure, "Structure", "structure").handle);
    // The optional becomes a plain pointer here: the address of the held values, or null when no
    // structure was passed.
    query::Completion completion = query::complete(text, at, *store, values ? &*values : nullptr);
    nb::list items;
    for (const query::CompletionItem& item : completion.items) {
        // The kind name is made a `std::string` so that the included `nanobind/stl/string.h`
        // caster can turn it into a Python str.
        items.append(nb::make_tuple(item.text, std::string(query::kind_name(item.kind))));
    }
    // The completer's findings (a cursor off a character boundary) are not reported.
    return nb::make_tuple(completion.start, completion.end, items);
}

}  // namespace

void bind_query_aliases(nb::module_& m) {
    // The class is created in the scope that `declared_scope` gives; `m` comes in only at the
    // closing `attach`, after all members are defined.
    nb::class_<PyQueryAliases> cls(declared_scope("korvalin"), "QueryAliases",
                                   "Named query definitions resolved to closed queries; each method makes one\n"
                                   "call into korvalin's QueryAliases store.");
    cls.def(nb::init<>(), nb::sig("def __init__(self)"))
        .def(
            "define",
            [](PyQueryAliases& self, nb::handle name, nb::handle q) {
                const std::string key = arguments::text(name, "name");
                // Both arguments are converted before the store is touched, so a failed conversion
                // leaves it unchanged. The store receives this local by move, and the caller's own
                // Query object is not emptied.
                query::Query copy = selection::query_argument(q, "query");
                auto replaced = self.aliases.define(key, std::move(copy));
                // `replaced` has two layers: the outer one tells whether the store accepted the
                // definition, the inner one holds the earlier query, if any. A refusal carries one
                // finding, passed on as a span of length 1.
                if (!replaced) {
                    const core::Diagnostic finding = std::move(replaced.error());
                    throw error::findings_error(std::span(&finding, 1));
                }
                return optional_query(std::move(*replaced));
            },
            nb::arg("name").none(), nb::arg("query").none(), nb::sig("def define(self, name, query)"))
        .def(
            "get",
            [](const PyQueryAliases& self, nb::handle name) {
                return optional_query(self.aliases.get(arguments::text(name, "name")));
            },
            nb::arg("name").none(), nb::sig("def get(self, name)"))
        .def(
            "remove",
            [](PyQueryAliases& self, nb::handle name) {
                return optional_query(self.aliases.remove(arguments::text(name, "name")));
            },
            nb::arg("name").none(), nb::sig("def remove(self, name)"))
        .def(
            "resolve",
            [](const PyQueryAliases& self, nb::handle q) {
                auto resolved = self.aliases.resolve(selection::query_argument(q, "query"));
                // Unlike `define`, a failed resolve carries a whole list of findings, and all of
                // them go into the one exception.
                if (!resolved) throw error::findings_error(resolved.error().diagnostics);
                return selection::wrap_query(std::move(*resolved));
            },
            nb::arg("query").none(), nb::sig("def resolve(self, query)"))
        .def_prop_ro("names",
                     [](const PyQueryAliases& self) {
                         std::vector<std::string> names;
                         // The store hands out views, which are copied into strings here. Python
                         // gets a new list on each read, so changing that list does not change the
                         // store.
                         for (std::string_view name : self.aliases.names()) names.emplace_back(name);
                         return names;
                     })
        .def("__len__", [](const PyQueryAliases& self) { return self.aliases.size(); })
        .def("__repr__",
             [](const PyQueryAliases& self) {
                 std::vector<std::string> names;
                 for (std::string_view name : self.aliases.names()) names.emplace_back(name);
                 return "QueryAliases(names=" + repr_text::quoted_list(names) + ")";
             })
        .def(
            "__contains__",
            [](const PyQueryAliases& self, nb::handle name) {
                // `.none()` below means that `None in aliases` also reaches this converter and is
                // handled like any other argument, under the label `name`.
                return self.aliases.contains(arguments::text(name, "name"));
            },
            nb::arg("name").none());
    attach(m, cls);
}

void bind_query_complete(nb::module_& m) {
    // The text in `nb::sig` replaces the signature nanobind would derive, so it has to be kept in
    // step with the argument names and defaults given here.
    m.def("complete", &complete, nb::arg("source").none(), nb::arg("cursor").none(),
          nb::arg("aliases").none() = nb::none(), nb::arg("structure").none() = nb::none(),
          nb::sig("def complete(source, cursor, aliases=None, structure=None)"),
          "Completes a query at a UTF-8 byte cursor with the language's own registry. Given a\n"
          "structure, identifier-valued columns such as `chain`, `resname` and `name` are\n"
          "completed from the structure's own values rather than from a vocabulary kept by\n"
          "the caller. Returns (start, end, [(text, kind), ...]).");
}

}  // namespace korvalin::python
