// StructureEditor and CoordinateEditor: staged topology edits published by
// finish(), and a private writable copy of the coordinates published by
// commit(). The structure an edit was opened from never changes.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include "core/annotation/atom_annotations.hpp"
#include "core/execution/context.hpp"
#include "core/structure/coordinate_editor.hpp"
#include "core/structure/editor.hpp"
#include "core/structure/structure_data.hpp"
#include "python/common/arguments.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/class_scope.hpp"
#include "python/root/editing.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/root/fillers.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/selection.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// `base` stays after finish() has emptied `editor`: the repr still reads its atom count, and
// coordinates() copies from it.
struct PyStructureEditor {
    std::optional<core::StructureEditor> editor;  // none once finish() was called
    core::Structure base;
};

// Lives on the heap behind a pointer because a mutex cannot be moved, while the Python wrapper
// must be. Members are destroyed in reverse order, so the context outlives the editor that was
// opened under it.
struct CoordinateState {
    core::ExecutionContext context;
    core::CoordinateEditor editor;
    std::mutex lock;
    // Read and written under `lock`; once true it stays true, and later positions(), set_cell()
    // and commit() calls raise.
    bool poisoned = false;
};

struct PyCoordinateEditor {
    std::unique_ptr<CoordinateState> state;
};

// The one gate to the staged editor: methods go through it so that a finished editor raises
// instead of dereferencing an empty optional.
core::StructureEditor& open_editor(PyStructureEditor& self) {
    if (!self.editor) throw error::plain("InternalError", "editor has already been finished");
    return *self.editor;
}

// Turns the optional refusal of a staging call into a Python error; an empty optional means the
// edit was accepted.
void raise_if(std::optional<core::Diagnostic> refused) {
    if (refused) throw error::from_diagnostic(*refused);
}

// A published structure, or its findings raised with the first one's message.
nb::object published(std::expected<core::Structure, core::Findings> result) {
    if (result) return PyStructure::wrap(std::move(*result));
    const std::vector<core::Diagnostic>& findings = result.error().diagnostics;
    // The text is copied out before the throw, and an empty findings list gives an empty message
    // rather than a read of front().
    std::string message = findings.empty() ? std::string() : std::string(findings.front().message());
    throw error::from_findings(findings, std::move(message));
}

// Holds the editor's lock; a failure escaping while it is held poisons the editor.
class Locked {
public:
    // When this throws, the destructor does not run, but the already built guard_ still releases
    // the mutex.
    explicit Locked(CoordinateState& state) : state_(state), guard_(state.lock) {
        if (state_.poisoned) throw error::plain("InternalError", "the editor was poisoned");
    }
    // The body runs before guard_ is destroyed, so the flag is written while the lock is still
    // held.
    ~Locked() {
        if (!done_) state_.poisoned = true;
    }
    // Must be reached on each path that leaves the editor consistent, including a deliberate throw
    // for a bad argument; a path that skips it poisons the editor.
    void done() { done_ = true; }

private:
    CoordinateState& state_;
    std::lock_guard<std::mutex> guard_;
    bool done_ = false;
};

// The arguments are converted in full before the editor is touched, so a bad value stages nothing.
// The number of values is not compared with the atom count here.
void set_boolean_annotation(PyStructureEditor& self, nb::handle name, nb::handle values) {
    const std::string key = arguments::text(name, "name");
    std::vector<std::pair<bool, core::Presence>> entries;
    for (const nb::object& item : arguments::sequence(values, "values")) {
        if (item.is_none()) {
            // The false is only a placeholder for the absent row. [True, None, False] becomes
            // (true, Present), (false, Absent), (false, Present), which keeps None distinct from
            // False.
            entries.emplace_back(false, core::Presence::Absent);
        } else {
            entries.emplace_back(arguments::boolean(item, "values"), core::Presence::Present);
        }
    }
    auto column = core::BooleanColumn::from_entries(std::move(entries));
    if (!column) throw error::plain("KorvalinValueError", "annotation column exceeds its supported capacity");
    raise_if(open_editor(self).set_annotation(key, core::AtomAnnotation(std::move(*column))));
}

// Copies from `base`, not from the staged editor, so staged edits do not show in the copy: with 10
// of 100 atoms staged for deletion it still has 100.
nb::object coordinates(PyStructureEditor& self, nb::handle context) {
    const PyExecutionContext* py_context = execution::context_from(context);
    // Called only for its check: a finished editor raises here, before a context is built.
    open_editor(self);
    core::CancellationToken token;
    core::ExecutionContext ctx = py_context != nullptr ? py_context->build(token) : execution::default_context(token);
    std::optional<std::expected<core::CoordinateEditor, core::MemoryBudgetError>> opened;
    {
        // The copy runs without the interpreter lock so that other Python threads can go on; no
        // Python object may be touched in this block.
        nb::gil_scoped_release unlocked;
        opened.emplace(self.base.edit_coordinates(ctx));
    }
    // The first star opens the optional, the negation tests the expected inside it. The error is
    // raised here because the interpreter lock is held again.
    if (!*opened) throw error::kernel(opened->error());
    // Built in place, in member order, with {} for the mutex. The context moves in as well, since
    // each later commit() takes its snapshot under it.
    auto state = std::unique_ptr<CoordinateState>(new CoordinateState{std::move(ctx), std::move(**opened), {}, false});
    return nb::cast(PyCoordinateEditor{std::move(state)}, nb::rv_policy::move);
}

// Finds the model's storage under the lock, then wraps it as an array without copying, so writes
// through the array land in the editor's private copy.
nb::object positions(PyCoordinateEditor& self, nb::handle model_argument) {
    const std::uint32_t model = arguments::unsigned32(model_argument, "model");
    CoordinateState& state = *self.state;
    float* data = nullptr;
    std::size_t n = 0;
    {
        Locked locked(state);
        const core::CoordinateStore& store = state.editor.coordinates();
        // Shared coordinates have only model 0; per-model coordinates have one block for each
        // model. With 3 blocks, models 0 to 2 exist and 3 is refused.
        const bool exists =
            (store.is_shared() && model == 0) || (store.is_per_model() && model < store.blocks().size());
        if (!exists) {
            // A missing model is the caller's mistake and has changed nothing, so the editor is
            // marked sound before the throw.
            locked.done();
            throw error::from_diagnostic(core::Diagnostic(core::Code::error(6003)));
        }
        std::span<core::Vec3f> span = state.editor.positions(model);
        n = span.size();
        // front() on an empty span is undefined, hence the test; the null is replaced by `empty`
        // below.
        data = n == 0 ? nullptr : span.front().data();
        locked.done();
    }
    static float empty[3] = {0, 0, 0};
    const std::size_t shape[2] = {n, 3};
    // Counted in elements: component k of atom i lies at 3 * i + k, so y of atom 2 is float 7.
    // This relies on the positions being packed triples of floats.
    const std::int64_t strides[2] = {n == 0 ? 0 : 3, n == 0 ? 0 : 1};
    // Looks up the Python object that already wraps this editor. As the array's owner it keeps the
    // coordinate storage alive for as long as a view exists.
    nb::handle owner = nb::find(&self);
    return nb::cast(
        nb::ndarray<nb::numpy, float, nb::ndim<2>>(data != nullptr ? data : empty, 2, shape, owner, strides));
}

// None (no cell), a UnitCell, or its six parameters a, b, c, alpha, beta,
// gamma (a row of Trajectory.cells; a row of NaN is a frame without one).
void set_cell(PyCoordinateEditor& self, nb::handle cell) {
    // Stays empty for None and for a row of NaN, and an empty value is what set_cell then receives
    // as "no cell".
    std::optional<core::UnitCell> chosen;
    if (nb::isinstance<crystal::PyUnitCell>(cell)) {
        chosen = nb::cast<const crystal::PyUnitCell&>(cell).cell;
    } else if (!cell.is_none()) {
        const std::vector<nb::object> items = arguments::sequence(cell, "cell");
        if (items.size() != 6) {
            throw error::plain("KorvalinValueError",
                               "a cell is a UnitCell, its six parameters (a, b, c, alpha, beta, gamma) or None; "
                               "got " +
                                   std::to_string(items.size()) + " values");
        }
        std::array<double, 6> parameters{};
        for (std::size_t k = 0; k < 6; ++k) parameters[k] = arguments::real(items[k], "cell");
        // Only six NaN values mean no cell. A row such as (50, 60, 70, 90, 90, NaN) goes on to
        // crystal::unit_cell like any other set of parameters.
        if (!std::all_of(parameters.begin(), parameters.end(), [](double v) { return std::isnan(v); })) {
            // The cell is copied out within this statement, while the temporary Python object that
            // holds it is still alive.
            chosen = nb::cast<const crystal::PyUnitCell&>(crystal::unit_cell(parameters)).cell;
        }
    }
    // Taken only after the argument has been converted, so a malformed cell raises without
    // poisoning the editor.
    Locked locked(*self.state);
    self.state->editor.set_cell(chosen);
    locked.done();
}

// Takes a snapshot under the context stored when the editor was opened, and leaves the editor in
// place for further edits and commits.
nb::object commit(PyCoordinateEditor& self) {
    CoordinateState& state = *self.state;
    std::optional<std::expected<core::Structure, core::Findings>> snapshot;
    {
        Locked locked(state);
        snapshot.emplace(state.editor.snapshot_detached(state.context));
        // Findings come back as a value, so a refused snapshot also reaches this line and the
        // editor stays usable; only an escaping exception poisons it.
        locked.done();
    }
    // Raised or wrapped after the lock is released, so an error from here cannot poison the
    // editor.
    return published(std::move(*snapshot));
}

}  // namespace

// Keeps `base` beside the editor opened from it, because finish() gives the editor away while the
// repr still needs the structure.
nb::object editing::open_structure_editor(const core::Structure& base) {
    return nb::cast(PyStructureEditor{core::StructureEditor::open(base), base}, nb::rv_policy::move);
}

void bind_editors(nb::module_& m) {
    nb::class_<PyStructureEditor> editor(declared_scope("korvalin"), "StructureEditor",
                                         "Staged topology edits. The edits are validated as a whole when the edit is\n"
                                         "finished: either the new structure satisfies every structural invariant or\n"
                                         "`finish()` raises, and the structure the edit was opened from is unchanged.");
    // `.none()` lets a None argument through to the binding, where the arguments helpers deal with
    // it by parameter name.
    editor
        .def(
            "delete",
            [](PyStructureEditor& self, nb::handle selection) {
                const auto& chosen = arguments::instance<PySelection>(selection, "Selection", "selection");
                // The selection is checked first, so a wrong type is reported even on a finished
                // editor.
                raise_if(open_editor(self).delete_atoms(chosen.atoms));
            },
            nb::arg("selection").none(), nb::sig("def delete(self, selection: korvalin.Selection) -> None"),
            "Stages the deletion of the atoms of `selection`; returns None (`finish()` applies it).")
        .def(
            "rename_chain",
            [](PyStructureEditor& self, nb::handle chain, nb::handle label) {
                const std::uint32_t row = arguments::unsigned32(chain, "chain");
                const std::string text = arguments::text(label, "label");
                raise_if(open_editor(self).rename_chain(core::ChainIndex(row), text));
            },
            nb::arg("chain").none(), nb::arg("label").none(),
            nb::sig("def rename_chain(self, chain: int, label: str) -> None"),
            "Stages the new `label` of the chain at index `chain`; returns None (`finish()` applies it).")
        .def(
            "clear_extensions", [](PyStructureEditor& self) { open_editor(self).clear_extensions(); },
            nb::sig("def clear_extensions(self) -> None"),
            "Drops assemblies, symmetry and every other extension. Deleting atoms and renaming\n"
            "a chain are refused (KORVALIN-E3014) while extensions are attached (a PDB read\n"
            "carries its header records as one), because they refer to the atoms and chains\n"
            "the edit may change; clearing them is the explicit, lossy choice that allows it.")
        .def("set_boolean_annotation", &set_boolean_annotation, nb::arg("name").none(), nb::arg("values").none(),
             nb::sig("def set_boolean_annotation(self, name: str, values: typing.Sequence[bool | "
                     "None]) -> None"),
             "Stages caller-authorised boolean roles, one per atom; None marks a row unavailable.")
        .def("coordinates", &coordinates, nb::kw_only(), nb::arg("context").none() = nb::none(),
             nb::sig("def coordinates(self, *, context: korvalin.ExecutionContext | None = None) -> "
                     "korvalin.CoordinateEditor"),
             "A CoordinateEditor over the coordinates of the structure this edit was opened\n"
             "from. The copy is charged to the context's memory budget before anything is allocated.")
        .def(
            "finish",
            [](PyStructureEditor& self) {
                // Moved out and reset before commit() runs, so the editor is spent even when the
                // commit returns findings and this call raises. A second finish() then fails in
                // open_editor.
                core::StructureEditor staged = std::move(open_editor(self));
                self.editor.reset();
                return published(std::move(staged).commit());
            },
            nb::sig("def finish(self) -> korvalin.Structure"),
            "The new `Structure` with every staged edit, checked as a whole; the editor is spent.")
        .def("__repr__", [](const PyStructureEditor& self) {
            // Counts the atoms of the base structure; staged deletions do not lower it.
            return "StructureEditor(atoms=" + std::to_string(self.base->atom_count()) +
                   ", finished=" + (self.editor ? "False" : "True") + ")";
        });
    attach(m, editor);

    nb::class_<PyCoordinateEditor> coords(
        declared_scope("korvalin"), "CoordinateEditor",
        "A private, writable copy of a structure's coordinates. The structure it was made\n"
        "from is never touched, and a view from `positions()` stays valid for as long as\n"
        "the editor does, so later writes cannot change a structure already published.");
    coords
        .def("positions", &positions, nb::arg("model").none() = 0,
             nb::sig("def positions(self, model: int = 0) -> numpy.typing.NDArray[numpy.float32]"),
             "The writable float32 (atoms, 3) view of the positions of model `model` in the copy.")
        .def("set_cell", &set_cell, nb::arg("cell").none(),
             nb::sig("def set_cell(self, cell: korvalin.crystal.UnitCell | typing.Sequence[float] | "
                     "numpy.typing.NDArray[numpy.float64] | None) -> None"),
             "Sets the cell the committed structure carries with the edited positions: a\n"
             "`UnitCell`, its six parameters (a, b, c, alpha, beta, gamma; a row of\n"
             "`Trajectory.cells`, where a row of NaN is a frame without a cell) or None for no\n"
             "cell. Until it is set the structure keeps its own cell. Analyses that measure\n"
             "through a cell then use the frame's own.")
        .def("commit", &commit, nb::sig("def commit(self) -> korvalin.Structure"),
             "A new `Structure` with the edited coordinates; the editor stays usable.")
        .def("__repr__", [](const PyCoordinateEditor& self) {
            const core::CoordinateEditor& editor = self.state->editor;
            // The model count comes from the editor's own copy, the atom count from the structure
            // it was opened on.
            return "CoordinateEditor(models=" + std::to_string(editor.coordinates().model_count()) +
                   ", atoms=" + std::to_string(editor.source()->atom_count()) + ")";
        });
    attach(m, coords);
}

}  // namespace korvalin::python
