// korvalin.query: completion of a query text at a cursor.
#include <optional>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "engine/structure/query.hpp"
#include "python/bindings.hpp"
#include "python/common/arguments.hpp"
#include "python/root/query_aliases.hpp"
#include "python/root/structure.hpp"
#include "query/api/aliases.hpp"
#include "query/language/completion.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// Converts the text and the cursor before anything else, then makes a single call to
// `query::complete`. The cursor counts UTF-8 bytes, not characters: in `éa` the place after the
// `a` is 3, not 2.
nb::tuple complete(nb::handle source, nb::handle cursor, nb::handle aliases, nb::handle structure) {
    const std::string text = arguments::text(source, "source");
    const std::uint64_t at = arguments::unsigned64(cursor, "cursor");
    // An empty store stands in when `aliases` is None, so the call below can always dereference
    // `store`. Being static, it outlives the pointer to it.
    static const query::QueryAliases no_aliases;
    const query::QueryAliases* store = &no_aliases;
    if (!aliases.is_none()) store = &aliases_argument(aliases, "aliases");
    // Stays empty without a structure, which the completer sees as a null pointer. The completer
    // gets only its address, so it has to live until that call returns.
    std::optional<engine::structure::HandleValues> values;
    if (!structure.is_none())
        values.emplace(arguments::instance<PyStructure>(structure, "Structure", "structure").handle);
    query::Completion completion = query::complete(text, at, *store, values ? &*values : nullptr);
    nb::list items;
    for (const query::CompletionItem& item : completion.items) {
        items.append(nb::make_tuple(item.text, std::string(query::kind_name(item.kind))));
    }
    // The completer's findings (a cursor off a character boundary) are not reported.
    return nb::make_tuple(completion.start, completion.end, items);
}

}  // namespace

void bind_query(nb::module_& m) {
    // `.none()` lets None past nanobind, so for `source` and `cursor` the converters in `complete`
    // decide what happens to it.
    m.def("complete", &complete, nb::arg("source").none(), nb::arg("cursor").none(),
          nb::arg("aliases").none() = nb::none(), nb::arg("structure").none() = nb::none(),
          nb::sig("def complete(source: str, cursor: int, aliases: korvalin.QueryAliases | None = "
                  "None, structure: korvalin.Structure | None = None) -> tuple[int, int, list[tuple[str, str]]]"),
          "Completes a query at a UTF-8 byte cursor with the language's own registry. Given a\n"
          "structure, identifier-valued columns such as `chain`, `resname` and `name` are\n"
          "completed from the structure's own values rather than from a vocabulary kept by\n"
          "the caller. Returns (start, end, [(text, kind), ...]).");
}

}  // namespace korvalin::python
