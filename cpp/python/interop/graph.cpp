// interop.graph and the Graph class: a molecular graph as the four arrays
// graph learning libraries take.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "interop/graph/build.hpp"
#include "python/common/backend.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/interop/atom_tables.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python::interop {

namespace graph = korvalin::interop::graph;

namespace {

// Turns a Python call into a native graph build and returns the result as a Python object. The
// function bound in add_graph_function checks and converts each argument, picks one geometry,
// parses the option words, runs the build and passes the result to make_graph. That moves the
// arrays and column names into a PyGraph, which the bound class then exposes read-only. The link
// between the two halves is graph_type, so add_graph_class has to run before a graph can be
// returned.
struct PyGraph {
    std::uint64_t node_count = 0;
    std::uint64_t edge_count = 0;
    // The three arrays are held as finished Python objects, so a property read returns the held
    // array and builds nothing.
    nb::object edge_index;
    nb::object node_features;
    nb::object edge_features;
    // One name for each column of node_features, in the same order; edge_names does the same for
    // edge_features.
    std::vector<std::string> node_names;
    std::vector<std::string> edge_names;
};

// Set by add_graph_class and read by make_graph to allocate instances. A handle owns no reference,
// so the class object has to be kept alive elsewhere.
nb::handle graph_type;

}  // namespace

std::vector<std::string> text_list(nb::handle value, const char* name) {
    return geometry::argument(name, [&] {
        // A str is itself a sequence, so without its own test "mass" would be read as the four
        // words "m", "a", "s" and "s". None and objects without the sequence protocol, such as
        // sets and generators, are refused with the same message.
        if (value.is_none() || nb::isinstance<nb::str>(value) || !PySequence_Check(value.ptr())) {
            throw nb::type_error((std::string("'") + name + "' must be a sequence of str").c_str());
        }
        std::vector<std::string> out;
        for (nb::handle item : nb::borrow<nb::sequence>(value)) {
            // Items are not converted: a list such as ["a", 1] raises TypeError at the second
            // item, and the words gathered so far are dropped. An empty sequence gives an empty
            // vector.
            if (!nb::isinstance<nb::str>(item)) {
                throw nb::type_error((std::string("'") + name + "' must be a sequence of str").c_str());
            }
            out.push_back(nb::cast<std::string>(item));
        }
        return out;
    });
}

namespace {

std::optional<float> optional_float(nb::handle value, const char* name) {
    // None becomes an empty optional, which keeps "not given" distinct from 0.0. A given number is
    // narrowed to float, so a value like 0.1 is rounded to the nearest float.
    if (value.is_none()) return std::nullopt;
    return static_cast<float>(geometry::number(value, name));
}

template <class T>
T parsed(std::expected<T, core::contract::PolicyParseError> value, std::string_view remedy = {}) {
    // Turns a failed parse into a Python exception, so the callers can use the result directly as
    // a value. The remedy is added only when the caller passes one; otherwise the diagnostic goes
    // out as the parser made it.
    if (!value) {
        core::Diagnostic refused = value.error().to_diagnostic();
        if (!remedy.empty()) refused.with_context(error::kRemedyLabel, remedy);
        throw error::kernel(refused);
    }
    return *value;
}

nb::object make_graph(graph::Graph built) {
    // The unique_ptr owns the half-filled object until the end, so an exception from one of the
    // array conversions below frees what was already gathered.
    auto graph_object = std::make_unique<PyGraph>();
    PyGraph& g = *graph_object;
    g.node_count = built.node_count;
    g.edge_count = built.edge_count;
    // Names are taken in the order of the feature list, which is what lets name i label column i
    // of the value array.
    for (auto f : built.node_features.features) g.node_names.emplace_back(graph::column_name(f));
    for (auto f : built.edge_features.features) g.edge_names.emplace_back(graph::column_name(f));
    const std::size_t edges = built.edge_count;
    // The buffer is moved, not copied, and the shape has to account for each of its values: 4
    // edges give shape (2, 4), so 8 values.
    g.edge_index = geometry::owned_array(std::move(built.edge_index), {2, edges});
    // Only the values member is moved from. The row and column counts beside it are plain numbers
    // and can still be read in the same call.
    g.node_features = geometry::owned_array(std::move(built.node_features.values),
                                            {built.node_features.rows, built.node_features.columns});
    g.edge_features = geometry::owned_array(std::move(built.edge_features.values),
                                            {built.edge_features.rows, built.edge_features.columns});
    // inst_alloc gives a Python object whose C++ storage is still raw. The placement new fills it,
    // and inst_mark_ready then tells nanobind that the value exists and must be destroyed with the
    // object. Marking it ready before construction would let the destructor run on raw memory.
    nb::object object = nb::inst_alloc(graph_type);
    new (nb::inst_ptr<PyGraph>(object)) PyGraph(std::move(g));
    nb::inst_mark_ready(object);
    return object;
}

}  // namespace

void add_graph_class(nb::module_& m) {
    nb::class_<PyGraph> cls(declared_scope("korvalin.interop"), "Graph",
                            "Node and edge tensors in the layout `PyG` and `DGL` consume.\n\n"
                            "`edge_index` is int64 of shape (2, edges): row 0 the sources, row 1 the\n"
                            "targets; `node_features` is float32 of shape (nodes, node features) and\n"
                            "`edge_features` float32 of shape (edges, edge features). The feature columns\n"
                            "are named in request order, and every array is the caller's own copy.");
    // Kept for make_graph, which has no other access to the class object.
    graph_type = cls;
    // The array getters return the same held object each time, so a change written into an array
    // shows at the next read. The name getters copy the vector, so each read gives a new list.
    cls.def_prop_ro(
           "node_count", [](const PyGraph& g) { return g.node_count; }, "The number of nodes.")
        .def_prop_ro(
            "edge_count", [](const PyGraph& g) { return g.edge_count; }, "The number of edges.")
        .def_prop_ro(
            "edge_index", [](const PyGraph& g) { return g.edge_index; },
            "The edges as int64 (2, edges): sources, then targets.",
            nb::sig("def edge_index(self, /) -> numpy.typing.NDArray[numpy.int64]"))
        .def_prop_ro(
            "node_features", [](const PyGraph& g) { return g.node_features; },
            "The node features as float32 (nodes, node features).",
            nb::sig("def node_features(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "edge_features", [](const PyGraph& g) { return g.edge_features; },
            "The edge features as float32 (edges, edge features).",
            nb::sig("def edge_features(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "node_feature_names", [](const PyGraph& g) { return g.node_names; },
            "The feature each column of `node_features` holds.")
        .def_prop_ro(
            "edge_feature_names", [](const PyGraph& g) { return g.edge_names; },
            "The feature each column of `edge_features` holds.")
        .def("__repr__", [](const PyGraph& g) {
            // The feature figures count columns, not values: 3 nodes, 4 edges, two node features
            // and no edge feature print as Graph(nodes=3, edges=4, node_features=2,
            // edge_features=0).
            return "Graph(nodes=" + std::to_string(g.node_count) + ", edges=" + std::to_string(g.edge_count) +
                   ", node_features=" + std::to_string(g.node_names.size()) +
                   ", edge_features=" + std::to_string(g.edge_names.size()) + ")";
        });
    attach(m, cls);
}

void add_graph_function(nb::module_& m) {
    m.def(
        "graph",
        [](const PyStructure& structure, std::string nodes, std::string edges, std::string direction, nb::handle cutoff,
           nb::handle neighbors, nb::handle node_features, nb::handle edge_features, nb::handle missing,
           std::string backend, bool periodic, nb::handle context, nb::handle model) {
            // The Python arguments are converted before the option words are parsed, so a call
            // with both a cutoff of the wrong type and an unknown edge word reports the cutoff.
            const std::optional<float> cutoff_value = optional_float(cutoff, "cutoff");
            // Stays empty when neighbors is None, so from_parts can tell a missing count from a
            // count that was given.
            std::optional<std::uint64_t> neighbor_count;
            if (!neighbors.is_none()) neighbor_count = geometry::count(neighbors, "neighbors");
            const std::vector<std::string> node_words = text_list(node_features, "node_features");
            const std::vector<std::string> edge_words = text_list(edge_features, "edge_features");
            const std::optional<float> fill = optional_float(missing, "missing");
            // Called for its check alone, as the result is not used; the context itself goes to
            // execution::run further down.
            geometry::context_argument(context, "context");
            // The text is the middle of the several-models warning, which continues it with "the
            // first one only", so it has to end where those words fit.
            core::Structure resolved = one_geometry(structure, model, "the graph places its nodes at the positions of");

            graph::GraphOptions options;
            // The order of the words becomes the order of the requested features, and a repeated
            // word is pushed again, not merged here.
            for (const auto& w : node_words) options.node_features.push_back(parsed(graph::parse_node_feature(w)));
            for (const auto& w : edge_words) options.edge_features.push_back(parsed(graph::parse_edge_feature(w)));
            options.nodes = parsed(graph::parse_node_level(nodes));
            // A known word without its companion keyword is refused too: the
            // help says which goes with which.
            options.edges = parsed(graph::EdgeKind::from_parts(edges, cutoff_value, neighbor_count),
                                   "give edges= one of bonds, contacts, radius or k-nearest: contacts and radius take "
                                   "cutoff=, k-nearest takes neighbors=, and bonds neither");
            options.direction = parsed(graph::parse_edge_direction(direction));
            // The cast carries the number over unchanged, so the values backend::parse returns
            // have to agree with those of SpatialBackend.
            options.backend = static_cast<spatial::SpatialBackend>(backend::parse(backend));
            options.missing = fill;
            options.periodic = periodic;

            // The lambda borrows resolved and options by reference; both are locals that outlive
            // the call.
            auto built = execution::run(
                context, [&](core::ExecutionContext& ctx) { return graph::graph(resolved, options, ctx); });
            if (!built) throw error::kernel(built.error());
            return make_graph(std::move(*built));
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("nodes"), nb::arg("edges"), nb::arg("direction"),
        nb::arg("cutoff").none() = nb::none(), nb::arg("neighbors").none() = nb::none(),
        nb::arg("node_features").none() = nb::list(), nb::arg("edge_features").none() = nb::list(),
        nb::arg("missing").none() = nb::none(), nb::arg("backend") = "auto", nb::arg("periodic") = false,
        nb::arg("context").none() = nb::none(), nb::arg("model").none() = nb::none(),
        nb::sig("def graph(structure: korvalin.Structure, *, nodes: str, edges: str, direction: "
                "str, cutoff: float | None = None, neighbors: int | None = None, node_features: typing.Sequence[str] "
                "= (), edge_features: typing.Sequence[str] = (), missing: float | None = None, backend: str = "
                "\"auto\", periodic: bool = False, context: korvalin.ExecutionContext | None = None, model: int | "
                "None = None) -> korvalin.interop.Graph"),
        "Builds a graph of the structure with every decision stated.\n\n"
        "`nodes` is \"atoms\" or \"residues\"; `edges` is \"bonds\", \"contacts\", \"radius\" or\n"
        "\"k_nearest\"; `direction` is \"undirected\", \"symmetric\" or \"directed\" (k-nearest\n"
        "only). `cutoff`, in angstrom, goes with contacts and radius, `neighbors` with\n"
        "k-nearest. `missing` left at None refuses a graph with an absent feature\n"
        "value; a finite number fills such values. `periodic` measures through the\n"
        "unit cell. `model` (from 0) builds the graph of that model, a ragged\n"
        "ensemble's too; without it the first model's positions are used, with a\n"
        "UserWarning for a structure of several models.\n\n"
        "A residue node sits at the centroid of its atoms' positions, and residue\n"
        "contacts, radius and k-nearest edges measure between those centroids, not\n"
        "between the closest atoms: two residues whose atoms come within `cutoff` may\n"
        "have centroids farther apart and get no edge.");
}

}  // namespace korvalin::python::interop
