// Workflow, WorkflowNode and CompiledWorkflow: computation graphs declared
// from Python (coordinate, float and structure inputs; centroid, RMSD,
// distance matrix and atom-contact nodes; named outputs), compiled by the
// workflow engine, run on a worker thread and explained.
//
// A WorkflowNode holds numbers only (value kind, graph identity, node index,
// workflow identity), so it never keeps its Workflow alive; each builder
// method checks that a node is its own and of the kind it needs before the
// engine sees it. A failed call leaves the Workflow as it was.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "engine/workflow/compile.hpp"
#include "engine/workflow/graph.hpp"
#include "engine/workflow/nodes.hpp"
#include "engine/workflow/value_types.hpp"
#include "python/common/arguments.hpp"
#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/root/contact_table.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/common/governed.hpp"
#include "python/root/fillers.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;
namespace wf = korvalin::engine::workflow;

namespace korvalin::python::workflow {
namespace {

// Value kinds of nodes.
enum class Kind : std::uint64_t { Coordinates = 0, Float = 1, Point = 2, Matrix = 3, Structure = 4, Contacts = 5 };
// Input kinds and output kinds, as declared.
enum class InputKind : std::uint8_t { Coordinates = 0, Float = 1, Structure = 2 };
// Coordinates has no counterpart here because output() refuses such nodes. The numbers differ from
// those of Kind (Float is 1 there and 0 here), so one is turned into the other by a switch, not by
// a cast.
enum class OutputKind : std::uint8_t { Float = 0, Point = 1, Matrix = 2, Structure = 3, Contacts = 4 };

// The process-wide source of workflow identities: 1 first.
std::atomic<std::uint64_t> NEXT_WORKFLOW_ID{1};

// A ticket for one node of the engine graph. The index has meaning only inside its own graph, so
// workflow_id must be compared before the index is used, and kind tells which C++ type the engine
// node has.
struct PyWorkflowNode {
    Kind kind;
    std::uint64_t graph_id;
    std::uint64_t index;
    std::uint64_t workflow_id;
};

// What a run needs to fetch one published value: the name it is stored under, the graph it must
// come from, and the kind that selects the C++ type to read and the Python form to return.
struct DeclaredOutput {
    OutputKind kind;
    std::string name;
    std::uint64_t graph_id;
    std::uint64_t index;
};

// The engine graph plus the declarations in the order they were made. An entry joins inputs or
// outputs only after the engine has accepted it, so the lists and the graph stay in step when a
// call fails.
struct PyWorkflow {
    wf::Workflow graph;
    std::vector<std::pair<std::string, InputKind>> inputs;
    std::vector<DeclaredOutput> outputs;
    // Evaluated for each default-constructed Workflow; the atomic add gives two threads different
    // numbers.
    std::uint64_t workflow_id = NEXT_WORKFLOW_ID.fetch_add(1);
};

// Holds its own copies of the declarations, so inputs and outputs added to the Workflow later do
// not change what an earlier compilation expects or returns.
struct PyCompiledWorkflow {
    std::shared_ptr<const wf::CompiledWorkflow> compiled;
    std::vector<std::pair<std::string, InputKind>> inputs;
    std::vector<DeclaredOutput> outputs;
};

nb::python_error value_error(std::string message) { return error::plain("KorvalinValueError", std::move(message)); }

// Unwraps an engine result or raises its message as KorvalinValueError. Callers use it before they
// record anything, so a refused step leaves the declaration lists unchanged.
template <class T>
T built(std::expected<T, wf::WorkflowBuildError> result) {
    if (!result) throw value_error(result.error().message());
    return std::move(*result);
}

// The index must come from w.graph and the kind must match the C++ type of that node, because
// later calls pick the type from the kind alone.
nb::object handle_of(const PyWorkflow& w, Kind kind, std::size_t index) {
    return nb::cast(PyWorkflowNode{kind, w.graph.graph_id(), index, w.workflow_id});
}

// The node argument `name` (any workflow's).
const PyWorkflowNode& node_argument(nb::handle value, const char* name) {
    return arguments::instance<PyWorkflowNode>(value, "WorkflowNode", name);
}

// Must come before engine_node: two workflows can both have a node with the same index, and the
// index alone would then find a wrong node without any error.
void check_owner(const PyWorkflow& w, const PyWorkflowNode& node) {
    if (node.workflow_id != w.workflow_id) throw value_error("workflow node belongs to another Workflow");
}

// The word completes the message, as in "workflow node must contain coordinates".
void check_kind(const PyWorkflowNode& node, Kind kind, const char* word) {
    if (node.kind != kind) throw error::plain("KorvalinTypeError", std::string("workflow node must contain ") + word);
}

// Turns a stored index back into a typed engine node. Callers have checked owner and kind by then,
// so a failure means that the ticket and the graph disagree, which is reported as InternalError
// and not as a bad argument.
template <class T>
wf::Node<T> engine_node(const PyWorkflow& w, const PyWorkflowNode& node) {
    auto found = w.graph.node_at<T>(node.index);
    if (!found) throw error::plain("InternalError", "workflow node does not match its graph");
    return *found;
}

// Converts all three arguments to text, then matches the cost, then the kind. With both words
// wrong the cost is the one reported, and nothing has been added to the graph yet.
nb::object input(PyWorkflow& w, nb::handle name, nb::handle kind, nb::handle cost) {
    const std::string label = arguments::text(name, "name");
    const std::string kind_word = arguments::text(kind, "kind");
    const std::string cost_word = arguments::text(cost, "cost");
    static constexpr std::array<std::pair<std::string_view, wf::CostClass>, 5> k_costs{{
        {"borrow", wf::CostClass::Borrow},
        {"adopt", wf::CostClass::Adopt},
        {"decode", wf::CostClass::Decode},
        {"copy", wf::CostClass::Copy},
        {"materialize", wf::CostClass::Materialize},
    }};
    // Stays empty when no word matches, which separates an unknown word from a valid cost class.
    // The words are distinct, so at most one of them sets it.
    std::optional<wf::CostClass> chosen;
    for (const auto& [word, value] : k_costs) {
        if (word == cost_word) chosen = value;
    }
    if (!chosen) throw value_error("cost must be borrow, adopt, decode, copy, or materialize");
    // Set in each branch that goes on; the last branch throws, so none of the three is read
    // without a value.
    Kind node_kind;
    InputKind input_kind;
    std::size_t index;
    if (kind_word == "coordinates") {
        node_kind = Kind::Coordinates, input_kind = InputKind::Coordinates;
        // The type argument fixes what the engine expects for this input at run time, so it must
        // agree with the value that run() builds for the same InputKind: Positions here, double
        // and Structure below.
        index = built(w.graph.input<wf::Positions>(label, *chosen)).index();
    } else if (kind_word == "float") {
        node_kind = Kind::Float, input_kind = InputKind::Float;
        index = built(w.graph.input<double>(label, *chosen)).index();
    } else if (kind_word == "structure") {
        node_kind = Kind::Structure, input_kind = InputKind::Structure;
        index = built(w.graph.input<core::Structure>(label, *chosen)).index();
    } else {
        throw value_error("kind must be 'coordinates', 'float', or 'structure'");
    }
    // Reached only when the engine took the input, so a name it refuses never shows up in the list
    // that run() walks.
    w.inputs.emplace_back(label, input_kind);
    return handle_of(w, node_kind, index);
}

// A node over one coordinates node.
template <class Add>
nb::object over_coordinates(PyWorkflow& w, nb::handle coordinates, Kind made, Add add) {
    // `add` receives the graph and the typed coordinates node and returns the new node or a build
    // error. `made` must be the kind that matches the value type of that new node, since output()
    // relies on it.
    const PyWorkflowNode& node = node_argument(coordinates, "coordinates");
    check_owner(w, node);
    check_kind(node, Kind::Coordinates, "coordinates");
    return handle_of(w, made, built(add(w.graph, engine_node<wf::Positions>(w, node))).index());
}

// Resolves both arguments, then checks both owners, then both kinds. A node from another Workflow
// is therefore reported as foreign even when its kind is wrong as well.
nb::object rmsd(PyWorkflow& w, nb::handle mobile, nb::handle reference) {
    const PyWorkflowNode& a = node_argument(mobile, "mobile");
    const PyWorkflowNode& b = node_argument(reference, "reference");
    check_owner(w, a);
    check_owner(w, b);
    check_kind(a, Kind::Coordinates, "coordinates");
    check_kind(b, Kind::Coordinates, "coordinates");
    // The nodes carry no coordinates yet, so the two atom counts cannot be compared at this point.
    auto node = built(wf::add_rmsd(w.graph, engine_node<wf::Positions>(w, a), engine_node<wf::Positions>(w, b)));
    return handle_of(w, Kind::Float, node.index());
}

nb::object atom_contacts(PyWorkflow& w, nb::handle structure, nb::handle cutoff) {
    const PyWorkflowNode& node = node_argument(structure, "structure");
    // The cutoff is converted before the owner and kind checks, so a cutoff that is not a number
    // is reported ahead of a foreign node.
    const float narrow = governed::single(arguments::real(cutoff, "cutoff"));
    check_owner(w, node);
    check_kind(node, Kind::Structure, "structure");
    auto made = built(wf::add_atom_contacts(w.graph, engine_node<core::Structure>(w, node), narrow));
    return handle_of(w, Kind::Contacts, made.index());
}

// T must be the engine type behind node.kind; the switch in output() makes that pairing. A refusal
// by the engine is raised here, before the caller records the output.
template <class T>
void publish(PyWorkflow& w, const std::string& name, const PyWorkflowNode& node) {
    auto published = w.graph.output(name, engine_node<T>(w, node));
    if (!published) throw value_error(published.error().message());
}

void output(PyWorkflow& w, nb::handle name, nb::handle value) {
    const std::string label = arguments::text(name, "name");
    const PyWorkflowNode& node = node_argument(value, "node");
    check_owner(w, node);
    // This has to stay ahead of the switch: the default branch there stands for Contacts and would
    // otherwise take a coordinates node as a contact table.
    if (node.kind == Kind::Coordinates) {
        throw error::plain("KorvalinTypeError", "raw coordinate inputs are not publishable outputs");
    }
    OutputKind kind;
    // In each branch the comma runs publish first, so a refusal leaves the function before the
    // output is recorded.
    switch (node.kind) {
        case Kind::Float: publish<double>(w, label, node), kind = OutputKind::Float; break;
        case Kind::Point: publish<wf::Centroid>(w, label, node), kind = OutputKind::Point; break;
        case Kind::Matrix: publish<geom::DistanceMatrix>(w, label, node), kind = OutputKind::Matrix; break;
        case Kind::Structure: publish<core::Structure>(w, label, node), kind = OutputKind::Structure; break;
        default: publish<analysis::ContactTable>(w, label, node), kind = OutputKind::Contacts; break;
    }
    // The order of this list is the order of the keys in the dict that run() returns.
    w.outputs.push_back(DeclaredOutput{kind, label, node.graph_id, node.index});
}

// Works on a const graph and copies the declarations, so the Workflow can be extended and compiled
// again while earlier results stay usable.
PyCompiledWorkflow compile(const PyWorkflow& w) {
    auto compiled = w.graph.compile();
    if (!compiled) throw value_error(compiled.error().message());
    return PyCompiledWorkflow{std::make_shared<const wf::CompiledWorkflow>(std::move(*compiled)), w.inputs, w.outputs};
}

// --- run ---

wf::Value coordinates_value(nb::handle value) {
    // The element type and the number of dimensions are checked first, so an array of another
    // dtype is refused instead of converted.
    array::check<float, 2>(value);
    const geometry::Points points = geometry::coordinates(value);
    // Builds a new Positions from the points, so the run reads its own copy and later writes to
    // the NumPy array do not reach it.
    return wf::Value::make(wf::Positions(points.points().begin(), points.points().end()));
}

// Puts the C++ handle into the value, not the Python object, so the run does not need to touch
// Python to read the structure.
wf::Value structure_value(nb::handle value) {
    if (!nb::isinstance<PyStructure>(value)) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'Structure'", Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    return wf::Value::make(nb::cast<const PyStructure&>(value).handle);
}

// Fetches one published value in three steps: the results must come from the graph the output was
// declared on, the name must be present, and the stored type must be T. A failure in any of them
// raises KorvalinValueError. The value comes back as a shared pointer, so a large result is not
// copied here.
template <class T>
std::shared_ptr<const T> result_of(const wf::WorkflowResults& results, const DeclaredOutput& output) {
    if (output.graph_id != results.graph_id || !results.values.contains(output.name)) {
        throw value_error("workflow result is unavailable: " + output.name);
    }
    auto value = results.get<T>(output.name);
    if (!value) throw value_error(value.error().message());
    return std::move(*value);
}

// Chooses the Python form by output kind: a float, a list of three floats or None for a point, a
// two-dimensional array for a matrix, a Structure, or a contact table.
nb::object converted(const wf::WorkflowResults& results, const DeclaredOutput& output) {
    switch (output.kind) {
        case OutputKind::Float: return nb::float_(*result_of<double>(results, output));
        case OutputKind::Point: {
            const auto point = result_of<wf::Centroid>(results, output);
            // A centroid can be absent, and this is returned as None rather than as a made-up
            // point.
            if (!point->has_value()) return nb::none();
            // The first star goes through the shared pointer and the second through the optional.
            // The reference is good only while the local `point` is alive, so the coordinates are
            // copied into the list before the return.
            const geom::Vec3& p = **point;
            nb::list xyz;
            for (int k = 0; k < 3; ++k) xyz.append(nb::float_(p[k]));
            return xyz;
        }
        case OutputKind::Matrix: {
            const auto matrix = result_of<geom::DistanceMatrix>(results, output);
            // The result is shared and const, so its numbers are copied into a vector that the new
            // array can own. The array then stays valid after the results are gone.
            std::vector<double> copy(matrix->data.begin(), matrix->data.end());
            return geometry::owned_array(std::move(copy), {matrix->rows, matrix->cols});
        }
        case OutputKind::Structure: return PyStructure::wrap(*result_of<core::Structure>(results, output));
        case OutputKind::Contacts:
            // Hands over the shared pointer itself instead of a copy of the table.
            return contact_table::from_shared(result_of<analysis::ContactTable>(results, output));
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return nb::none();
}

// Binds the inputs while it can still use Python objects, runs the plan on C++ values alone, then
// converts the outputs. The first input that is missing or has the wrong type ends the call before
// any computation starts.
nb::dict run(const PyCompiledWorkflow& c, nb::dict values, bool copy, nb::handle context) {
    execution::context_from(context);
    wf::WorkflowInputs inputs;
    // Walks the declared inputs and not the dict, so extra keys in `values` are ignored and errors
    // appear in declaration order.
    for (const auto& [name, kind] : c.inputs) {
        // Built from pointer and length, so the whole name becomes the key even if it contains a
        // null character.
        nb::str key(name.data(), name.size());
        if (!values.contains(key)) throw error::plain("KorvalinKeyError", name);
        nb::handle value = values[key];
        switch (kind) {
            case InputKind::Coordinates:
                // Checked before the array is looked at. The argument defaults to False, so a
                // workflow with a coordinates input needs an explicit copy=True; float and
                // structure inputs do not read the flag.
                if (!copy) throw value_error("persistent coordinate inputs require copy=True");
                inputs.insert_or_assign(name, coordinates_value(value));
                break;
            case InputKind::Float: {
                const double number = PyFloat_AsDouble(value.ptr());
                // PyFloat_AsDouble returns -1.0 both for an error and for a true -1.0, so the
                // pending exception decides. An input of -1.0 passes, an int such as 3 becomes
                // 3.0, and a str raises the TypeError that Python has set.
                if (number == -1.0 && PyErr_Occurred()) throw nb::python_error();
                inputs.insert_or_assign(name, wf::Value::make(number));
                break;
            }
            case InputKind::Structure: inputs.insert_or_assign(name, structure_value(value)); break;
        }
    }
    // A reference of its own keeps the plan alive until the run is over, whatever happens to the
    // Python object.
    const std::shared_ptr<const wf::CompiledWorkflow> plan = c.compiled;
    // The lambda uses only the plan, the bound inputs and the given context, all of them C++
    // values.
    auto results = execution::run(context, [&](core::ExecutionContext& ctx) { return plan->run(inputs, ctx); });
    if (!results) throw value_error(results.error().message());
    nb::dict out;
    // Only published outputs are converted, in the order they were declared.
    for (const DeclaredOutput& output : c.outputs)
        out[nb::str(output.name.data(), output.name.size())] = converted(*results, output);
    return out;
}

// The kind words of nodes, as the docstrings and printed forms show them.
std::string_view kind_word(Kind kind) {
    // There is no default branch, so a compiler that checks enum switches can point out a kind
    // that was added without a word. These words appear in the node's printed form and must agree
    // with the node docstring.
    switch (kind) {
        case Kind::Coordinates: return "coordinates";
        case Kind::Float: return "float";
        case Kind::Point: return "point";
        case Kind::Matrix: return "distance_matrix";
        case Kind::Structure: return "structure";
        case Kind::Contacts: return "contact_table";
    }
    return "unknown";
}

// Keeps declaration order; the printed forms of both the open and the compiled workflow use it.
std::vector<std::string> input_names(const std::vector<std::pair<std::string, InputKind>>& inputs) {
    std::vector<std::string> names;
    for (const auto& [name, kind] : inputs) names.push_back(name);
    return names;
}

std::vector<std::string> output_names(const std::vector<DeclaredOutput>& outputs) {
    std::vector<std::string> names;
    for (const DeclaredOutput& output : outputs) names.push_back(output.name);
    return names;
}

// A first line with the call form, then "--" and a blank line, is how CPython reads a signature
// from a class docstring. It must stay first and keep the class name.
constexpr const char* k_workflow_doc =
    "Workflow()\n--\n\n"
    "A small computation graph, declared step by step, then compiled and run.\n\n"
    "Inputs are declared with `input(name, kind=...)`, whose kind words are\n"
    "\"coordinates\" (a float32 (n, 3) array, copied when the workflow runs),\n"
    "\"float\" and \"structure\" (a Structure). Computing nodes: `centroid` and\n"
    "`distance_matrix` of a coordinates node, `rmsd` of two coordinates nodes,\n"
    "`atom_contacts` of a structure node and a cutoff. `output(name, node)`\n"
    "publishes any node except a coordinates input. `compile()` merges identical\n"
    "nodes, drops those no output needs and returns a `CompiledWorkflow`; the\n"
    "Workflow may grow and be compiled again.";

constexpr const char* k_node_doc =
    "A node of one Workflow, as its builder methods return it.\n\n"
    "Its kind is one of \"coordinates\", \"float\", \"structure\" (inputs),\n"
    "\"point\" (`centroid`), \"float\" (`rmsd`), \"distance_matrix\" and\n"
    "\"contact_table\" (`atom_contacts`). A builder method takes only the kinds it\n"
    "names and only nodes of its own Workflow.";

// The cost and kind words listed here are the ones input() compares against, so both places change
// together.
constexpr const char* k_input_doc =
    "Declares a named input and returns its node.\n\n"
    "`kind` is \"coordinates\" (a float32 (n, 3) array; `run` then needs\n"
    "copy=True), \"float\" or \"structure\". `cost` is one of \"borrow\", \"adopt\",\n"
    "\"decode\", \"copy\" and \"materialize\": a label recorded on the node and\n"
    "reported by `CompiledWorkflow.explain()`, which changes nothing in the run.\n"
    "Words are matched exactly (lower case).";

constexpr const char* k_compiled_doc =
    "A compiled Workflow: `run` binds values to its inputs by name and returns its\n"
    "outputs as a dict; `explain` tells what compilation did. Immutable; one\n"
    "compiled workflow may run any number of times, from any thread.";

// The keys named here are those that explain() writes, including the keys of each node's dict.
constexpr const char* k_explain_doc =
    "What compilation did, as a dict: \"logical_node_count\", \"physical_node_count\",\n"
    "\"common_subexpressions_eliminated\", \"dead_nodes_eliminated\",\n"
    "\"estimated_peak_bytes\", \"spatial_consumers\" and \"nodes\" (one dict per node\n"
    "that runs, in run order: \"ordinal\", \"operation\", \"cost\",\n"
    "\"estimated_output_bytes\").\n\n"
    "Every key is always present. A byte estimate is a number where the node can make\n"
    "one and None (not estimated) otherwise, never 0 for unknown: the nodes of a\n"
    "workflow built from Python learn their inputs' sizes only when it runs, so they\n"
    "make none, and \"estimated_peak_bytes\" is None unless every node that runs has\n"
    "an estimate.";

// Copies the stored explanation into plain dicts and lists; nothing is computed again and the plan
// is not run.
nb::dict explain(const PyCompiledWorkflow& c) {
    const wf::Explanation& e = c.compiled->explanation();
    nb::dict out;
    out["logical_node_count"] = e.logical_node_count;
    out["physical_node_count"] = e.physical_node_count;
    out["common_subexpressions_eliminated"] = e.common_subexpressions_eliminated;
    out["dead_nodes_eliminated"] = e.dead_nodes_eliminated;
    // 0 is what a node without a size estimate carries.
    const auto estimate = [](std::uint64_t bytes) -> nb::object { return bytes == 0 ? nb::none() : nb::cast(bytes); };
    // One node without an estimate makes the peak unknown. With node estimates of 800 and 0 the
    // flag turns false and the peak becomes None, whatever number the engine stored. Without any
    // nodes the flag stays true and the stored peak alone decides.
    bool every_estimated = true;
    for (const wf::PhysicalNode& n : e.nodes) every_estimated &= n.estimated_output_bytes != 0;
    out["estimated_peak_bytes"] = every_estimated ? estimate(e.estimated_peak_bytes) : nb::none();
    out["spatial_consumers"] = e.spatial_consumers;
    nb::list nodes;
    // Keeps the order of the engine's node list, so a node's place in the Python list follows the
    // plan.
    for (const wf::PhysicalNode& n : e.nodes) {
        nb::dict node;
        node["ordinal"] = n.ordinal;
        node["operation"] = n.operation_name;
        node["cost"] = wf::cost_word(n.cost);
        // Each node is judged by itself, so one node can show a number while another, and then the
        // peak too, shows None.
        node["estimated_output_bytes"] = estimate(n.estimated_output_bytes);
        nodes.append(node);
    }
    out["nodes"] = nodes;
    return out;
}

}  // namespace
}  // namespace korvalin::python::workflow

namespace korvalin::python {

// Creates the three classes under the declared scope, gives them their methods, and attaches them
// to the module last.
void bind_workflow(nb::module_& m) {
    using namespace workflow;
    nb::class_<PyWorkflow> cls(declared_scope("korvalin"), "Workflow", k_workflow_doc);
    nb::class_<PyWorkflowNode> node_cls(declared_scope("korvalin"), "WorkflowNode", k_node_doc);
    nb::class_<PyCompiledWorkflow> compiled_cls(declared_scope("korvalin"), "CompiledWorkflow", k_compiled_doc);

    cls.def(nb::init<>())
        .def("input", &input, nb::arg("name"), nb::kw_only(), nb::arg("kind"), nb::arg("cost") = "borrow",
             nb::sig("def input(self, name: str, *, kind: str, cost: str = \"borrow\") -> "
                     "korvalin.WorkflowNode"),
             k_input_doc)
        .def(
            "centroid",
            [](PyWorkflow& w, nb::handle coordinates) {
                // The kind and the engine function belong together: add_centroid makes a Centroid
                // node, which output() later reads as Kind::Point.
                return over_coordinates(w, coordinates, Kind::Point, wf::add_centroid);
            },
            nb::arg("coordinates"),
            nb::sig("def centroid(self, coordinates: korvalin.WorkflowNode) -> korvalin.WorkflowNode"),
            "A `WorkflowNode` for the centroid of the coordinates node `coordinates`.")
        .def("rmsd", &rmsd, nb::arg("mobile"), nb::arg("reference"),
             nb::sig("def rmsd(self, mobile: korvalin.WorkflowNode, reference: korvalin.WorkflowNode) "
                     "-> korvalin.WorkflowNode"),
             "A `WorkflowNode` for the RMSD between the coordinates nodes `mobile` and `reference`, atom for\n"
             "atom, as the coordinates lie: it does not superpose them first (`korvalin.geometry.rmsd_after_fit`\n"
             "gives the RMSD after the best fit).")
        .def(
            "distance_matrix",
            [](PyWorkflow& w, nb::handle coordinates) {
                // As with the centroid, the kind must fit what the function makes: output() reads
                // Kind::Matrix as a DistanceMatrix.
                return over_coordinates(w, coordinates, Kind::Matrix, wf::add_distance_matrix);
            },
            nb::arg("coordinates"),
            nb::sig("def distance_matrix(self, coordinates: korvalin.WorkflowNode) -> "
                    "korvalin.WorkflowNode"),
            "A `WorkflowNode` for the distance matrix of the coordinates node `coordinates`.")
        .def("atom_contacts", &atom_contacts, nb::arg("structure"), nb::arg("cutoff"),
             nb::sig("def atom_contacts(self, structure: korvalin.WorkflowNode, cutoff: float) -> "
                     "korvalin.WorkflowNode"),
             "A `WorkflowNode` for the atom contacts within `cutoff` of the structure node `structure`.")
        .def("output", &output, nb::arg("name"), nb::arg("node"),
             nb::sig("def output(self, name: str, node: korvalin.WorkflowNode) -> None"),
             "Publishes `node` as the output `name` of a run; returns None.")
        .def("compile", &compile, nb::sig("def compile(self) -> korvalin.CompiledWorkflow"),
             "The `CompiledWorkflow` of the graph, checked and planned, ready to `run`.")
        .def("__repr__", [](const PyWorkflow& w) {
            // Counts the nodes of the graph as declared. The compiled form prints the nodes that
            // remain after merging and dropping, so its number can be lower.
            return "Workflow(nodes=" + std::to_string(w.graph.nodes().size()) +
                   ", inputs=" + repr_text::quoted_list(input_names(w.inputs)) +
                   ", outputs=" + repr_text::quoted_list(output_names(w.outputs)) + ")";
        });

    node_cls.def("__repr__", [](const PyWorkflowNode& n) {
        // The workflow identity is not printed, so nodes of two different workflows can look the
        // same here and still be refused by each other's methods.
        return "WorkflowNode(index=" + std::to_string(n.index) + ", kind=" + std::string(kind_word(n.kind)) + ")";
    });

    compiled_cls
        .def("run", &workflow::run, nb::arg("values"), nb::kw_only(), nb::arg("copy") = false,
             nb::arg("context").none() = nb::none(),
             nb::sig("def run(self, values: typing.Mapping[str, typing.Any], *, copy: bool = False, "
                     "context: korvalin.ExecutionContext | None = None) -> dict[str, typing.Any]"),
             "A dict from each output name to its value, computed from `values`, a dict from each\n"
             "input name to its value.")
        .def("explain", &explain, nb::sig("def explain(self) -> dict[str, typing.Any]"), k_explain_doc)
        .def("__repr__", [](const PyCompiledWorkflow& c) {
            // Uses the physical node count, which is the number of nodes a run executes.
            return "CompiledWorkflow(nodes=" + std::to_string(c.compiled->explanation().physical_node_count) +
                   ", inputs=" + repr_text::quoted_list(input_names(c.inputs)) +
                   ", outputs=" + repr_text::quoted_list(output_names(c.outputs)) + ")";
        });

    attach(m, cls);
    attach(m, node_cls);
    attach(m, compiled_cls);
}

}  // namespace korvalin::python
