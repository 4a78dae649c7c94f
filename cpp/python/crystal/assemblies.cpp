// korvalin.crystal: biological assemblies (their placements, the assembled
// structure, a bounded stream of it and the covalent links between copies)
// and non-crystallographic symmetry (operators, expansion, chain pairs).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "chem/radii/bond_reach.hpp"
#include "chem/tables/table_store.hpp"
#include "core/structure/handles.hpp"
#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/structure.hpp"
#include "xtal/assembly/materialize.hpp"
#include "xtal/assembly/stream.hpp"
#include "xtal/assembly/view.hpp"
#include "xtal/lower/assemblies.hpp"
#include "xtal/ncs/ncs_bind.hpp"

namespace nb = nanobind;

namespace korvalin::python::crystal {

namespace {

// The most chain copies an assembly may place.
constexpr std::uint64_t kInstanceLimit = 100000;

// Holds copies of the chain labels rather than chain indices, so an instance can be read without
// the structure it came from. The matrix is laid out by column_major, with the translation in
// elements 12 to 14.
struct PyAssemblyInstance {
    std::vector<std::string> chains;
    std::array<double, 16> matrix{};
};

// Wraps the library's bond by value, so each Python object stays valid after the result vector it
// was copied from is gone.
struct PyAssemblyBond {
    xtal::AssemblyBond bond;
};

// Both members sit behind unique_ptr. A std::mutex cannot be moved, and assembly_chunks returns
// this struct by value, so a plain mutex member would not compile there. The lock lets one thread
// at a time advance the stream, which is needed because __next__ calls it without the GIL.
struct PyAssemblyChunks {
    std::unique_ptr<xtal::AssemblyChunks> stream;
    std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
};

// Carries a full copy of the operator; the Python properties derive their words and arrays from it
// on each access.
struct PyNcsOperator {
    xtal::NcsOperator op;
};

// The chains are stored as labels already looked up in the structure, so a pair can be read
// without it. An empty rmsd reaches Python as None.
struct PyNcsChainPair {
    std::string op;
    std::string source;
    std::string target;
    std::optional<double> rmsd;
    std::uint64_t atoms = 0;
    bool declared = false;
};

// The structure's assembly set, or KorvalinValueError when it declares none.
std::shared_ptr<const xtal::AssemblySet> assembly_set(const core::Structure& structure) {
    // The set is an optional extension of the structure, so a null pointer here means that none
    // was declared, not that a lookup by id failed.
    auto set = structure.extension<xtal::AssemblySet>();
    if (!set) throw error::plain("KorvalinValueError", "the structure declares no biological assemblies");
    return set;
}

// An instance-limit failure names the copies asked for and the argument
// that raises the limit.
core::Diagnostic naming_the_limit(core::Diagnostic d) {
    // Diagnostics with another code pass through untouched, so callers can apply this to whatever
    // failure they have without testing it first.
    if (d.code != core::Code::error(6011)) return d;
    // The context values are copied into strings of their own before the calls below change the
    // diagnostic they come from.
    const std::string assembly(d.context_value("assembly").value_or(""));
    const std::string limit(d.context_value("limit").value_or("?"));
    // With a count present the text states it: 120000 instances against a limit of 100000 reads
    // "places 120000 chain copies, more than max_instances = 100000".
    if (const auto instances = d.context_value("instances")) {
        d.with_message("assembly " + debug_quoted(assembly) + " places " + std::string(*instances) +
                       " chain copies, more than max_instances = " + limit + "; max_instances raises the limit");
    } else {
        // Without a count only the limit can be quoted, so the text blames an operator expression
        // and gives no number of copies.
        d.with_message("an operator expression of assembly " + debug_quoted(assembly) +
                       " places more chain copies than max_instances = " + limit + "; max_instances raises the limit");
    }
    // The option name is also added as context, so code that reads the diagnostic need not search
    // the message for it.
    return d.with_context("option", "max_instances");
}

// Raises for a structure without assemblies first, then for whatever with_limit refuses, with a
// limit failure reworded. It throws Python errors, so it must be called with the GIL held;
// `assembly`, which works with the GIL released, calls with_limit itself for that reason.
xtal::AssemblyView view_of(const core::Structure& structure, const std::string& id, std::uint64_t limit) {
    // The temporary shared_ptr returned by assembly_set lives to the end of this statement, so the
    // set stays alive for the whole with_limit call.
    auto view = xtal::AssemblyView::with_limit(structure, *assembly_set(structure), id, limit);
    if (!view) throw error::from_diagnostic(naming_the_limit(std::move(view.error())));
    return std::move(*view);
}

// Shared by the three bindings that take max_instances, so the argument is read and named the same
// way in each.
std::uint64_t instance_limit(nb::handle value) { return geometry::count(value, "max_instances"); }

// The label chain identifier of a chain, or nothing.
std::optional<std::string> chain_label(const core::Structure& structure, core::ChainIndex chain) {
    auto label = core::ChainRef(structure.data(), chain).label();
    // A missing label is passed on as nullopt and not as an empty string, so callers can raise
    // their own error for it.
    if (!label) return std::nullopt;
    return std::string(*label);
}

// The column-major 4x4 matrix of a rigid transform.
std::array<double, 16> column_major(const geom::Rigid& t) {
    const auto& r = t.rotation;
    // The rotation is read as row-major, so the first column takes elements 0, 3 and 6. A quarter
    // turn about z, {0,-1,0, 1,0,0, 0,0,1}, with translation (10,0,0) gives the columns (0,1,0,0),
    // (-1,0,0,0), (0,0,1,0) and (10,0,0,1).
    return {r[0],
            r[3],
            r[6],
            0.0,
            r[1],
            r[4],
            r[7],
            0.0,
            r[2],
            r[5],
            r[8],
            0.0,
            t.translation[0],
            t.translation[1],
            t.translation[2],
            1.0};
}

// Common last step of __next__, assembly_structure and ncs_structure: findings become an exception
// headed by the message, and a structure becomes a Python object. Both outcomes touch Python, so
// callers must have left their GIL-released block before calling this.
nb::object expanded(std::expected<core::Structure, std::vector<core::Diagnostic>> result, const char* message) {
    if (!result) throw error::from_findings(result.error(), message);
    return PyStructure::wrap(std::move(*result));
}

}  // namespace

// The bond class is registered along with the function that returns it, because nanobind can only
// convert a list of PyAssemblyBond to Python once that type is known.
void bind_assembly_links(nb::module_& m) {
    nb::class_<PyAssemblyBond> bond(
        declared_scope("korvalin.crystal"), "AssemblyBond",
        "A covalent bond between two atoms of an assembly, each given by instance and atom index.");
    // An atom index counts within its own instance, so an atom is identified only by the instance
    // and atom index together. The order property stores nothing: its getter ignores the bond and
    // answers "single" each time.
    bond.def_prop_ro(
            "first_instance", [](const PyAssemblyBond& b) { return b.bond.first_instance; },
            "The assembly instance of the first atom.")
        .def_prop_ro(
            "first_atom", [](const PyAssemblyBond& b) { return b.bond.first_atom; },
            "The first atom's index in its instance.")
        .def_prop_ro(
            "second_instance", [](const PyAssemblyBond& b) { return b.bond.second_instance; },
            "The assembly instance of the second atom.")
        .def_prop_ro(
            "second_atom", [](const PyAssemblyBond& b) { return b.bond.second_atom; },
            "The second atom's index in its instance.")
        .def_prop_ro(
            "order", [](const PyAssemblyBond&) { return "single"; }, "The bond order word.")
        .def("__repr__", [](const PyAssemblyBond& b) {
            // Atom 12 of instance 0 bonded to atom 40 of instance 1 prints as
            // AssemblyBond(first=(0, 12), second=(1, 40)).
            return "AssemblyBond(first=(" + std::to_string(b.bond.first_instance) + ", " +
                   std::to_string(b.bond.first_atom) + "), second=(" + std::to_string(b.bond.second_instance) + ", " +
                   std::to_string(b.bond.second_atom) + "))";
        });
    attach(m, bond);

    m.def(
        "assembly_covalent_links",
        [](nb::handle structure, nb::handle id, nb::handle model, nb::handle context) {
            const core::Structure handle = PyStructure::require_resolved(structure_argument(structure));
            const std::string name = text_argument(id, "id");
            // UINT32_MAX is passed as the largest accepted value so that the cast to 32 bits does
            // not cut off a larger model number.
            const auto model_index = static_cast<std::uint32_t>(unsigned_argument(model, "model", UINT32_MAX));
            // The result is dropped: the call is made only for its check of the argument, before
            // any work starts.
            geometry::context_argument(context, "context");
            // The callback reports failure through its return value instead of throwing, and the
            // exception is raised only after run has returned.
            auto links = execution::run(
                context,
                [&](core::ExecutionContext& ctx) -> std::expected<std::vector<xtal::AssemblyBond>, core::Diagnostic> {
                    // No table name is given, only the BondReach profile key. The selection must
                    // stay in scope until covalent_links returns, since the table passed there is
                    // reached through it.
                    auto reach =
                        chem::TableStore::global()->select<chem::BondReach>(std::nullopt, chem::BondReach::profile_key);
                    // Table selection has its own error type, so it is converted here to the
                    // Diagnostic that the other two steps also return.
                    if (!reach) return std::unexpected(reach.error().to_diagnostic());
                    // This binding has no max_instances argument, so the view is made without an
                    // explicit limit and its failure is passed on without the rewording of
                    // naming_the_limit.
                    auto view = xtal::assembly(handle, name);
                    if (!view) return std::unexpected(std::move(view.error()));
                    return view->covalent_links(model_index, reach->table->table, ctx);
                });
            if (!links) throw error::from_diagnostic(links.error());
            std::vector<PyAssemblyBond> out;
            out.reserve(links->size());
            for (const auto& b : *links) out.push_back(PyAssemblyBond{b});
            return out;
        },
        nb::arg("structure"), nb::arg("id"), nb::kw_only(), nb::arg("model") = 0, nb::arg("context") = nb::none(),
        nb::sig("def assembly_covalent_links(structure: korvalin.Structure, id: str, *, model: "
                "int = 0, context: korvalin.ExecutionContext | None = None) -> list[korvalin.crystal.AssemblyBond]"),
        "Geometrically perceived covalent links between distinct assembly instances.");
}

// Two ways to the same assembly: assembly_structure places every copy in one call, while
// assembly_chunks returns an iterator that yields one piece for each __next__.
void bind_assembly_streams(nb::module_& m) {
    nb::class_<PyAssemblyChunks> chunks(declared_scope("korvalin.crystal"), "AssemblyChunks",
                                        "Iterator over an assembly's pieces, each a structure of whole placements.");
    // __iter__ returns the object itself, so there is a single position: a second loop over the
    // same object carries on where the first one stopped instead of starting again.
    chunks
        .def(
            "__iter__", [](nb::handle self) { return nb::borrow(self); },
            nb::sig("def __iter__(self) -> korvalin.crystal.AssemblyChunks"))
        .def(
            "__next__",
            [](PyAssemblyChunks& c) -> nb::object {
                // Two layers of result: an empty optional means the stream has ended, and a filled
                // one holds either a piece or the findings that explain its failure. It is
                // declared outside the block so that it outlives the released region.
                std::optional<xtal::AssemblyChunks::Item> item;
                {
                    // The GIL must be released before the mutex is taken. In the other order a
                    // thread could hold the mutex while waiting to get the GIL back, as a second
                    // thread holds the GIL and waits for the mutex, and both would hang. On
                    // leaving the block the mutex is unlocked first and then the GIL is taken
                    // again.
                    nb::gil_scoped_release unlocked;
                    std::lock_guard<std::mutex> guard(*c.lock);
                    item = c.stream->next();
                }
                // Thrown after the block, with the GIL held again, because it ends the loop
                // through a Python exception.
                if (!item) throw nb::stop_iteration();
                return expanded(std::move(*item), "assembly expansion failed");
            },
            nb::sig("def __next__(self) -> korvalin.Structure"))
        .def("__repr__", [](const PyAssemblyChunks& c) {
            return "AssemblyChunks(max_atoms=" + std::to_string(c.stream->max_atoms()) + ")";
        });
    attach(m, chunks);

    m.def(
        "assembly_structure",
        [](nb::handle structure, nb::handle id, nb::handle max_instances) {
            // The handle is taken without require_resolved, unlike in assembly_chunks, because a
            // ragged ensemble is valid input here.
            const core::Structure handle = structure_argument(structure).handle;
            const std::string name = text_argument(id, "id");
            const std::uint64_t limit = instance_limit(max_instances);
            // The view is built only for the errors it raises, such as a limit failure, and then
            // dropped, so they surface as a single diagnostic before the expansion starts. A
            // ragged ensemble skips this, but the next line still checks that it declares
            // assemblies.
            if (!handle->coordinates.is_ragged()) (void)view_of(handle, name, limit);
            (void)assembly_set(handle);
            // Declared before the block and assigned inside it, so the result survives until the
            // GIL is back and an error can be raised from it.
            std::expected<core::Structure, std::vector<core::Diagnostic>> built;
            {
                nb::gil_scoped_release unlocked;
                built = xtal::materialize_assembly(handle, name, limit);
            }
            if (!built) {
                // Ragged input had no view check above, so a limit failure can first show up here.
                // Each finding is passed through the rewording, which leaves other codes as they
                // are.
                for (core::Diagnostic& d : built.error()) d = naming_the_limit(std::move(d));
            }
            return expanded(std::move(built), "assembly expansion failed");
        },
        nb::arg("structure"), nb::arg("id"), nb::kw_only(), nb::arg("max_instances") = kInstanceLimit,
        nb::sig("def assembly_structure(structure: korvalin.Structure, id: str, *, "
                "max_instances: int = 100000) -> korvalin.Structure"),
        "The biological assembly `id` as one structure with every copy placed.\n\n"
        "Copies get unique chain labels (`A`, `A-2`, ...) and an instance id annotation; for\n"
        "capsid-scale assemblies use `assembly_chunks`, which holds one bounded piece at a time.\n"
        "`max_instances` bounds the chain copies placed (KORVALIN-E6011 beyond it).\n"
        "A ragged ensemble gives a ragged ensemble holding the assembly of each of its models.");

    m.def(
        "assembly_chunks",
        [](nb::handle structure, nb::handle id, nb::handle max_atoms, nb::handle max_instances) {
            const core::Structure handle = PyStructure::require_resolved(structure_argument(structure));
            const std::string name = text_argument(id, "id");
            const std::uint64_t bound = geometry::count(max_atoms, "max_atoms");
            // Making the view now means that a missing assembly set or an exceeded limit raises
            // from assembly_chunks itself and not from the first __next__.
            xtal::AssemblyView view = view_of(handle, name, instance_limit(max_instances));
            // Only the stream is given; the lock falls back to its default initialiser, so each
            // iterator gets a mutex of its own.
            return PyAssemblyChunks{std::make_unique<xtal::AssemblyChunks>(view.chunks(bound))};
        },
        nb::arg("structure"), nb::arg("id"), nb::arg("max_atoms") = 1000000, nb::kw_only(),
        nb::arg("max_instances") = kInstanceLimit,
        nb::sig("def assembly_chunks(structure: korvalin.Structure, id: str, max_atoms: int = "
                "1000000, *, max_instances: int = 100000) -> korvalin.crystal.AssemblyChunks"),
        "Stream assembly `id` as structures of about `max_atoms` atoms each.\n\n"
        "A placement is never split between pieces, so a piece may exceed the bound by at most\n"
        "one placement; labels and atom ids continue across pieces exactly as in\n"
        "`assembly_structure`.");
}

// The ids returned by `assemblies` are the values that `assembly` takes as its id argument, and
// `assembly` returns a list of the class registered first.
void bind_assembly_instances(nb::module_& m) {
    nb::class_<PyAssemblyInstance> instance(declared_scope("korvalin.crystal"), "AssemblyInstance",
                                            "One placement of an assembly: a transform and the chains it applies to.");
    // The matrix property gives a flat list of 16 numbers, so a caller who reshapes it to 4x4 must
    // use column-major order or will get the transpose.
    instance
        .def_prop_ro(
            "chains", [](const PyAssemblyInstance& i) { return i.chains; },
            "`label_asym_id` of every chain the transform applies to.")
        .def_prop_ro(
            "matrix", [](const PyAssemblyInstance& i) { return std::vector<double>(i.matrix.begin(), i.matrix.end()); },
            "Column-major 4×4 affine matrix in ångström.")
        .def("__repr__", [](const PyAssemblyInstance& i) {
            // Labels are joined by commas without quotes: chains A and B give
            // AssemblyInstance(chains=A,B), and an empty list gives AssemblyInstance(chains=).
            std::string out = "AssemblyInstance(chains=";
            for (std::size_t k = 0; k < i.chains.size(); ++k) {
                if (k > 0) out += ",";
                out += i.chains[k];
            }
            return out + ")";
        });
    attach(m, instance);

    m.def(
        "assemblies",
        [](nb::handle structure) {
            // A reference is enough here because this function keeps the GIL throughout; the
            // functions that release it hold a handle of their own.
            const core::Structure& handle = structure_argument(structure).handle;
            std::vector<std::string> ids;
            // A structure without assemblies gives an empty list and not an error, so callers can
            // use this to ask before calling `assembly`, which raises in that case.
            if (auto set = handle.extension<xtal::AssemblySet>()) {
                for (const auto& entry : set->assemblies) ids.push_back(entry.first);
            }
            return ids;
        },
        nb::arg("structure"), nb::sig("def assemblies(structure: korvalin.Structure) -> list[str]"),
        "Identifiers of the biological assemblies a structure declares.");

    m.def(
        "assembly",
        [](nb::handle structure, nb::handle id, nb::handle max_instances) {
            const core::Structure handle = PyStructure::require_resolved(structure_argument(structure));
            const std::string name = text_argument(id, "id");
            const std::uint64_t limit = instance_limit(max_instances);
            // Failures leave the released region as values and are raised
            // with the lock held.
            std::optional<core::Diagnostic> failure;
            // These two failures have a fixed message and no diagnostic, so a flag is enough to
            // carry each one out of the block.
            bool no_set = false, no_label = false;
            std::vector<PyAssemblyInstance> out;
            {
                nb::gil_scoped_release unlocked;
                // The extension is read directly because assembly_set and view_of throw Python
                // errors, which must not happen while the GIL is released.
                auto set = handle.extension<xtal::AssemblySet>();
                if (!set) {
                    no_set = true;
                } else if (auto view = xtal::AssemblyView::with_limit(handle, *set, name, limit); !view) {
                    failure = naming_the_limit(std::move(view.error()));
                } else {
                    // Chains that share a transform come as one group, and each group becomes one
                    // AssemblyInstance.
                    for (const auto& [transform, chains] : view->groups_by_transform()) {
                        PyAssemblyInstance placed;
                        placed.matrix = column_major(transform);
                        for (const core::ChainIndex chain : chains) {
                            auto label = chain_label(handle, chain);
                            if (!label) {
                                // This break leaves only the chain loop; the check after it leaves
                                // the group loop. The list may be incomplete by then, but it is
                                // never returned, because no_label raises below.
                                no_label = true;
                                break;
                            }
                            placed.chains.push_back(std::move(*label));
                        }
                        if (no_label) break;
                        out.push_back(std::move(placed));
                    }
                }
            }
            // The three outcomes come from separate branches, so at most one is set and the order
            // of these checks does not matter. The text repeats the one in assembly_set.
            if (no_set) throw error::plain("KorvalinValueError", "the structure declares no biological assemblies");
            if (failure) throw error::from_diagnostic(*failure);
            if (no_label) throw error::plain("KorvalinValueError", "an assembly chain has no label");
            return out;
        },
        nb::arg("structure"), nb::arg("id"), nb::kw_only(), nb::arg("max_instances") = kInstanceLimit,
        nb::sig("def assembly(structure: korvalin.Structure, id: str, *, max_instances: int = "
                "100000) -> list[korvalin.crystal.AssemblyInstance]"),
        "The placements that make up one biological assembly.\n\n"
        "Each placement carries a transform and the chains it applies to; the transform of every\n"
        "chain is the product of the operators the entry lists for it. `max_instances` bounds\n"
        "the chain copies (KORVALIN-E6011 beyond it).");
}

void bind_ncs(nb::module_& m) {
    nb::handle scope = declared_scope("korvalin.crystal");
    nb::class_<PyNcsOperator> op(scope, "NcsOperator", "One NCS operator.");
    // The source's code word is held as the boolean `generate`; the code property and __repr__
    // each turn it back into "generate" or "given", so a change to the words must be made in both.
    op.def_prop_ro(
          "id", [](const PyNcsOperator& o) { return o.op.id; }, "Identifier in the source file.")
        .def_prop_ro(
            "code", [](const PyNcsOperator& o) { return o.op.generate ? "generate" : "given"; },
            "`given` when the copy is in the coordinates, `generate` when it is not.")
        .def_prop_ro(
            "details", [](const PyNcsOperator& o) { return o.op.details; },
            "Free-text description, when the source gave one.")
        .def_prop_ro(
            "rotation",
            [](const PyNcsOperator& o) {
                // Rows are appended one after another, so the element at row i, column j lands at
                // 3*i + j; row 1, column 2 becomes element 5.
                std::vector<double> values;
                for (const auto& row : o.op.transform.matrix) values.insert(values.end(), row.begin(), row.end());
                // The values are a fresh copy moved into the array, so each access returns a new
                // array and writing to it does not change the operator.
                return geometry::owned_array(std::move(values), {3, 3});
            },
            "Row-major 3x3 matrix.", nb::sig("def rotation(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "translation",
            [](const PyNcsOperator& o) {
                std::vector<double> values(o.op.transform.vector.begin(), o.op.transform.vector.end());
                return geometry::owned_array(std::move(values), {3});
            },
            "Translation in ångström, shape (3,).",
            nb::sig("def translation(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def("__repr__", [](const PyNcsOperator& o) {
            return "NcsOperator(id=" + debug_quoted(o.op.id) +
                   ", code=" + debug_quoted(o.op.generate ? "generate" : "given") + ")";
        });
    attach(m, op);

    nb::class_<PyNcsChainPair> pair(scope, "NcsChainPair",
                                    "One operator bound to the chain it maps and the chain it produces.");
    pair.def_prop_ro(
            "operator", [](const PyNcsChainPair& p) { return p.op; }, "Operator identifier.")
        .def_prop_ro(
            "source", [](const PyNcsChainPair& p) { return p.source; }, "`label_asym_id` the operator is applied to.")
        .def_prop_ro(
            "target", [](const PyNcsChainPair& p) { return p.target; }, "`label_asym_id` the operator produces.")
        .def_prop_ro(
            "rmsd", [](const PyNcsChainPair& p) { return p.rmsd; },
            "Backbone RMSD of the mapped source against the target, in ångström.")
        .def_prop_ro(
            "atoms", [](const PyNcsChainPair& p) { return p.atoms; }, "Number of atom pairs the RMSD covers.")
        .def_prop_ro(
            "declared", [](const PyNcsChainPair& p) { return p.declared; },
            "Whether the file declared the pairing rather than geometry finding it.")
        .def("__repr__", [](const PyNcsChainPair& p) {
            return "NcsChainPair(operator=" + debug_quoted(p.op) + ", source=" + debug_quoted(p.source) +
                   ", target=" + debug_quoted(p.target) + ")";
        });
    attach(m, pair);

    m.def(
        "ncs_operators",
        [](nb::handle structure) {
            const core::Structure& handle = structure_argument(structure).handle;
            std::vector<PyNcsOperator> out;
            // With no NCS set recorded the loop is skipped and the empty list is returned; this is
            // not treated as an error.
            if (auto set = xtal::ncs_set(handle)) {
                // operators_by_number gives pointers, so each operator is copied into its wrapper,
                // and the returned list does not depend on the set staying alive.
                for (const xtal::NcsOperator* op : xtal::operators_by_number(*set)) out.push_back(PyNcsOperator{*op});
            }
            return out;
        },
        nb::arg("structure"),
        nb::sig("def ncs_operators(structure: korvalin.Structure) -> "
                "list[korvalin.crystal.NcsOperator]"),
        "The NCS operators the structure records; empty when it records none.\n\n"
        "They come sorted by their identifiers read as numbers (`2` before `10`); identifiers\n"
        "that are not numbers follow, in text order.");

    m.def(
        "ncs_chain_pairs",
        [](nb::handle structure, nb::handle max_rmsd, nb::handle include_generate, nb::handle pair_limit) {
            const core::Structure handle = PyStructure::require_resolved(structure_argument(structure));
            xtal::NcsPairOptions options;
            // All options are converted from Python objects here, before the GIL is released, as
            // the search below may not touch them.
            options.max_rmsd = geometry::number(max_rmsd, "max_rmsd");
            options.include_generate = geometry::argument("include_generate", [&] {
                // Only a real bool is accepted. A truthy value such as 1 or a non-empty string
                // raises TypeError instead of silently turning the option on.
                if (!PyBool_Check(include_generate.ptr())) {
                    PyErr_SetString(PyExc_TypeError, "'include_generate' must be a bool");
                    // python_error takes over the exception that was just set, so PyErr_SetString
                    // has to come first.
                    throw nb::python_error();
                }
                // Comparing with Py_True is enough, because the check above leaves only the two
                // bool singletons.
                return include_generate.ptr() == Py_True;
            });
            options.pair_limit = geometry::count(pair_limit, "pair_limit");
            std::expected<std::vector<xtal::NcsChainPair>, core::Diagnostic> pairs;
            {
                nb::gil_scoped_release unlocked;
                pairs = xtal::ncs_chain_pairs(handle, options);
            }
            if (!pairs) throw error::from_diagnostic(pairs.error());
            std::vector<PyNcsChainPair> out;
            out.reserve(pairs->size());
            for (const auto& p : *pairs) {
                auto source = chain_label(handle, p.source);
                auto target = chain_label(handle, p.target);
                // One chain without a label fails the whole call, so a pair is never left out
                // silently. The check must come before the strings are moved out below.
                if (!source || !target) throw error::plain("KorvalinValueError", "an NCS chain has no label");
                out.push_back(
                    PyNcsChainPair{p.operator_id, std::move(*source), std::move(*target), p.rmsd, p.atoms, p.declared});
            }
            return out;
        },
        nb::arg("structure"), nb::arg("max_rmsd") = 2.0, nb::arg("include_generate") = false,
        nb::arg("pair_limit") = 4000000,
        nb::sig("def ncs_chain_pairs(structure: korvalin.Structure, max_rmsd: float = 2.0, "
                "include_generate: bool = False, pair_limit: int = 4000000) -> list[korvalin.crystal.NcsChainPair]"),
        "The chain pairs the NCS operators relate.\n\n"
        "A file that declares domain pairings binds exactly those; otherwise each `given` operator\n"
        "is tested against chains of identical sequence and kept where the mapped backbone lies\n"
        "within `max_rmsd` of the other chain.");

    m.def(
        "ncs_structure",
        [](nb::handle structure) {
            const core::Structure handle = PyStructure::require_resolved(structure_argument(structure));
            std::expected<core::Structure, std::vector<core::Diagnostic>> built;
            {
                nb::gil_scoped_release unlocked;
                // Runs without the GIL, so failures come back as findings in the result and are
                // raised by expanded after the block.
                built = xtal::ncs_expanded(handle);
            }
            return expanded(std::move(built), "NCS expansion failed");
        },
        nb::arg("structure"), nb::sig("def ncs_structure(structure: korvalin.Structure) -> korvalin.Structure"),
        "The structure with every `generate` operator applied to all of its chains.\n\n"
        "The deposited coordinates come first, followed by one transformed copy of the model per\n"
        "operator; a structure without such operators is returned unchanged.");
}

}  // namespace korvalin::python::crystal
