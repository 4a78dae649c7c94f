// Bounded row batches for Python: open_structure_batches, StructureBatches and
// StructureBatch.
//
// The reading is the facade's batch reader; this file drives it one batch per
// __next__ on the calling thread (interpreter lock released, no worker
// thread), copies each batch's columns out without the lock and hands the
// lease back at once, so the reader reuses its buffers and the budget is
// charged only for batches being read.
#include "python/root/batches.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include "core/execution/context.hpp"
#include "core/io/structure_batch.hpp"
#include "engine/facade/batch_reader.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/root/read_options.hpp"
#include "python/common/repr_text.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// The bit pattern every missing occupancy or B factor gets.
float missing_value() {
    // All eight exponent bits and the top fraction bit are set, which is a quiet NaN in IEEE
    // single precision. Fixing the pattern makes every missing entry bit-identical.
    const std::uint32_t bits = 0x7FC00000u;
    float value;
    // The bytes are copied because a numeric conversion would give 2143289344.0, and reading the
    // integer through a float pointer would break the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// One name column: the texts of every row end to end, and where each ends.
struct NameColumn {
    std::string text;
    // Byte offsets into `text`, one per row and never decreasing. They are 32-bit, so the texts of
    // one column must stay below 4 GiB in total.
    std::vector<std::uint32_t> ends;

    // Row texts "A", "" and "BC" are stored as "ABC" with ends 1, 1, 3: row 1 is the empty range 1
    // to 1 and row 2 the range 1 to 3. `row` must be below `ends.size()`, and the view is valid
    // only while `text` is neither changed nor moved.
    std::string_view at(std::size_t row) const {
        const std::uint32_t start = row == 0 ? 0 : ends[row - 1];
        return std::string_view(text).substr(start, ends[row] - start);
    }
};

// The columns of one batch, copied out of the reader's pooled batch.
struct BatchCopy {
    // Only plain C++ values are held here, so the copy can be filled while the interpreter lock is
    // released; Python objects are made from it later.
    std::vector<std::int32_t> models;
    std::vector<std::int32_t> sequences;
    std::vector<std::uint8_t> elements;
    std::vector<float> positions;  // x, y, z of each row in turn
    std::vector<float> occupancies;
    std::vector<float> b_factors;
    std::vector<std::uint32_t> atom_site_ids;
    std::vector<std::uint8_t> heterogens;
    NameColumn chains;
    NameColumn components;
    NameColumn atom_names;
    std::vector<core::Diagnostic> diagnostics;
};

// A non-zero flag in `absent` marks the row as missing, whatever number `values` holds there:
// values 1.0, 0.0 with flags 0, 1 give 1.0, NaN. The result has the length of the shorter input,
// so neither is read past its end.
std::vector<float> with_missing(const std::vector<float>& values, const std::vector<std::uint8_t>& absent) {
    const std::size_t n = std::min(values.size(), absent.size());
    std::vector<float> out(n);
    const float missing = missing_value();
    for (std::size_t i = 0; i < n; ++i) out[i] = absent[i] == 0 ? values[i] : missing;
    return out;
}

// Text of a symbol: canonical or the batch's own; "" for one naming nothing.
NameColumn names(const std::vector<core::SymbolId>& ids, const core::Interner& interner) {
    NameColumn out;
    out.ends.reserve(ids.size());
    // Four bytes per name is only a first estimate; longer names make the string grow.
    out.text.reserve(ids.size() * 4);
    for (core::SymbolId id : ids) {
        if (std::optional<std::string_view> text = interner.resolve(id)) out.text.append(*text);
        // Pushed even when the symbol resolved to nothing. The row then repeats the previous end
        // and reads as "", and the later rows keep their places.
        out.ends.push_back(static_cast<std::uint32_t>(out.text.size()));
    }
    return out;
}

// Everything is copied by value, names included, so nothing in the result points into the batch or
// its interner once the lease is given back.
BatchCopy copy_of(const core::StructureBatch& batch) {
    BatchCopy c;
    c.models.assign(batch.model.begin(), batch.model.end());
    c.sequences.assign(batch.sequence.begin(), batch.sequence.end());
    // The length of this column later serves as the row count of the whole batch.
    c.elements = batch.element;
    c.positions.reserve(batch.position.size() * 3);
    // Row i lands at indexes 3i to 3i+2, the row-major order that the later reshape to (rows, 3)
    // relies on.
    for (const auto& p : batch.position) c.positions.insert(c.positions.end(), p.begin(), p.end());
    c.occupancies = with_missing(batch.occupancy, batch.occupancy_absent);
    c.b_factors = with_missing(batch.b_factor, batch.b_factor_absent);
    c.atom_site_ids = batch.serial;
    c.heterogens = batch.heterogen;
    // Symbol ids are resolved through the interner of the same batch while it is still leased; the
    // ids alone would mean nothing afterwards.
    c.chains = names(batch.chain, batch.interner);
    c.components = names(batch.component, batch.interner);
    c.atom_names = names(batch.atom_name, batch.interner);
    c.diagnostics = batch.diagnostics;
    return c;
}

// A new writable one-dimensional NumPy array that takes over `values`.
template <class T>
nb::object array_of(std::vector<T>&& values) {
    // Read before the move, since function arguments have no fixed order of evaluation and a
    // moved-from vector no longer tells its length.
    const std::size_t n = values.size();
    return geometry::owned_array(std::move(values), {n});
}

// Makes a new list, with a new string per row, on each call. The length is passed along because
// the views into the joined text are not null-terminated.
nb::list list_of(const NameColumn& column) {
    nb::list out;
    for (std::size_t row = 0; row < column.ends.size(); ++row) {
        const std::string_view text = column.at(row);
        out.append(nb::str(text.data(), text.size()));
    }
    return out;
}

// The array columns and the diagnostics are finished Python objects, so each access returns the
// same object and a caller's change to it shows in later accesses. Names stay as C++ text and
// become a fresh list per access. Creating, copying or destroying this record touches reference
// counts and needs the interpreter lock.
struct PyStructureBatch {
    nb::object models, sequences, elements, positions, occupancies, b_factors, atom_site_ids, heterogens;
    nb::object diagnostics;
    NameColumn chains, components, atom_names;
    std::size_t rows = 0;
};

// `lock` guards `reader` and `poisoned`, because __next__ gives up the interpreter lock and two
// Python threads may then reach the same reader. `rows` and `bytes` are set at opening and passed
// with every read. The order of the members matters: open_batches initialises them by position.
struct PyStructureBatches {
    core::ExecutionContext context;
    std::mutex lock;
    bool poisoned = false;
    engine::facade::StructureBatchReader reader;
    std::uint64_t rows;
    std::uint64_t bytes;
};

// Set by bind_batch_classes, which must run before the first batch is made.
nb::handle batch_type;

// What one __next__ got from the reader: the end, a batch, a failure, or a
// reader left unusable by an exception thrown while it was held.
struct Poisoned {};
using Step = std::variant<std::monostate, BatchCopy, core::Diagnostic, Poisoned>;

// Runs without the interpreter lock, so it must not touch Python objects. Each outcome, failures
// included, is returned as a value, and the caller turns it into a Python exception once the lock
// is held again.
Step next_step(PyStructureBatches& self) {
    // Taken after the interpreter lock was released, so a thread waiting here for another one's
    // read does not stall the rest of Python.
    std::lock_guard guard(self.lock);
    // Once set, the flag stays set: every later call ends here without touching the reader.
    if (self.poisoned) return Poisoned{};
    try {
        core::BatchOutcome outcome = self.reader.next_batch(self.rows, self.bytes, self.context);
        // The copy is complete before `outcome` goes out of scope and gives up the lease. An
        // exception during copying, such as a failed allocation, also lands in the handler below.
        if (auto* lease = std::get_if<core::BatchLease>(&outcome)) return copy_of(**lease);
        if (std::holds_alternative<core::EndOfBatches>(outcome)) return std::monostate{};
        if (std::holds_alternative<core::NoBatchRoom>(outcome)) {
            return core::Diagnostic(core::Code::error(7001))
                .with_message("the next batch cannot fit the remaining execution budget");
        }
        // A reported error does not poison the reader, unlike an exception; the next call asks the
        // reader again.
        return std::get<core::StructureBatchError>(outcome).to_diagnostic();
    } catch (...) {
        // Still under the guard, so no other thread can use the reader between the failure and the
        // flag. The exception itself is dropped here.
        self.poisoned = true;
        return Poisoned{};
    }
}

nb::object next_batch(PyStructureBatches& self) {
    Step step;
    {
        // The inner block ends the release before anything below throws or creates Python objects,
        // both of which need the interpreter lock.
        nb::gil_scoped_release unlocked;
        step = next_step(self);
    }
    if (std::holds_alternative<std::monostate>(step)) throw nb::stop_iteration();
    if (std::holds_alternative<Poisoned>(step)) {
        throw error::plain("InternalError", "a batch reader was poisoned by a failed read");
    }
    if (auto* d = std::get_if<core::Diagnostic>(&step)) throw error::from_diagnostic(*d);
    // The other three alternatives have thrown by now, so this access cannot fail.
    BatchCopy& c = std::get<BatchCopy>(step);
    // Taken before the columns are moved out below.
    const std::size_t n = c.elements.size();
    // The instance has memory but no constructed value yet. The columns are gathered in a local
    // first, so if an array cannot be made, no half-built batch is left for a destructor to run
    // on.
    nb::object object = nb::inst_alloc(batch_type);
    auto* batch = nb::inst_ptr<PyStructureBatch>(object);
    PyStructureBatch value;
    value.models = array_of(std::move(c.models));
    value.sequences = array_of(std::move(c.sequences));
    value.elements = array_of(std::move(c.elements));
    // The flat array of 3n floats becomes n rows of three; an empty batch gives shape (0, 3).
    value.positions = array_of(std::move(c.positions)).attr("reshape")(n, 3);
    value.occupancies = array_of(std::move(c.occupancies));
    value.b_factors = array_of(std::move(c.b_factors));
    value.atom_site_ids = array_of(std::move(c.atom_site_ids));
    value.heterogens = array_of(std::move(c.heterogens));
    value.diagnostics = error::diagnostic_list(c.diagnostics);
    value.chains = std::move(c.chains);
    value.components = std::move(c.components);
    value.atom_names = std::move(c.atom_names);
    value.rows = n;
    new (batch) PyStructureBatch(std::move(value));
    // Only now does nanobind treat the instance as constructed and run the record's destructor
    // when Python drops it.
    nb::inst_mark_ready(object);
    return object;
}

// Arguments are converted first, so a bad one raises before the file is opened. A null `options`
// means default read options, and without a given context a default one is built.
nb::object open_batches(nb::handle path_argument, nb::handle rows_argument, nb::handle bytes_argument,
                        const PyReadOptions* options, nb::handle context_argument) {
    const std::string path = arguments::text_path(path_argument, "path");
    const std::uint64_t rows = arguments::unsigned64(rows_argument, "rows");
    const std::uint64_t bytes = arguments::unsigned64(bytes_argument, "bytes");
    const PyExecutionContext* given = execution::context_from(context_argument);
    const core::ReadOptions read_options = options != nullptr ? options->options : core::ReadOptions{};
    core::ExecutionContext context =
        given != nullptr ? given->build(given->cancelled) : core::ExecutionContextBuilder().finish();
    // Filled inside the callback and inspected after it. The dereference below relies on `run`
    // returning normally only once the callback has finished, which also keeps the locals it
    // captures by reference alive.
    std::optional<std::expected<engine::facade::StructureBatchReader, core::StructureBatchError>> opened;
    // On a worker of the call, so that Ctrl-C reaches an open that waits for
    // a stream's bytes; the batches keep `context` afterwards.
    execution::run(context_argument, [&](core::ExecutionContext& call) {
        opened.emplace(engine::facade::open_structure_batches(path, read_options, context, &call.cancellation()));
    });
    // The first `*` unwraps the optional, and `!` then tests whether the opening itself failed.
    if (!*opened) throw error::from_diagnostic(opened->error().to_diagnostic());
    // The mutex cannot be moved, so `{}` constructs it in place within the new object. Python
    // takes ownership and deletes the object with its last reference.
    return nb::cast(new PyStructureBatches{std::move(context), {}, false, std::move(**opened), rows, bytes},
                    nb::rv_policy::take_ownership);
}

}  // namespace

void bind_batch_classes(nb::module_& m) {
    nb::class_<PyStructureBatch> batch(declared_scope("korvalin"), "StructureBatch",
                                       "One bounded run of atom rows, in file order.\n\n"
                                       "Columns are arrays of one entry per row; names (`chains`, `components`,\n"
                                       "`atom_names`) are lists of text, the costly columns. `occupancies` and\n"
                                       "`b_factors` are `NaN` where the file records no value, never a made-up one.");
    // next_batch allocates its instances through this handle.
    batch_type = batch;
    batch
        .def_prop_ro(
            "models", [](const PyStructureBatch& b) { return b.models; }, "Model number of each row.",
            nb::sig("def models(self, /) -> numpy.typing.NDArray[numpy.int32]"))
        .def_prop_ro(
            "chains", [](const PyStructureBatch& b) { return list_of(b.chains); }, "Chain identifier of each row.",
            nb::sig("def chains(self, /) -> list[str]"))
        .def_prop_ro(
            "components", [](const PyStructureBatch& b) { return list_of(b.components); },
            "Residue component name of each row.", nb::sig("def components(self, /) -> list[str]"))
        .def_prop_ro(
            "sequences", [](const PyStructureBatch& b) { return b.sequences; }, "Residue sequence number of each row.",
            nb::sig("def sequences(self, /) -> numpy.typing.NDArray[numpy.int32]"))
        .def_prop_ro(
            "atom_names", [](const PyStructureBatch& b) { return list_of(b.atom_names); }, "Atom name of each row.",
            nb::sig("def atom_names(self, /) -> list[str]"))
        .def_prop_ro(
            "elements", [](const PyStructureBatch& b) { return b.elements; },
            "Atomic number of each row, 0 where the file gives no element.",
            nb::sig("def elements(self, /) -> numpy.typing.NDArray[numpy.uint8]"))
        .def_prop_ro(
            "positions", [](const PyStructureBatch& b) { return b.positions; },
            "x, y, z of each row as a float32 (rows, 3) array.",
            nb::sig("def positions(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "occupancies", [](const PyStructureBatch& b) { return b.occupancies; },
            "Occupancy of each row, `NaN` where the file records none.",
            nb::sig("def occupancies(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "b_factors", [](const PyStructureBatch& b) { return b.b_factors; },
            "B factor of each row, `NaN` where the file records none.",
            nb::sig("def b_factors(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "atom_site_ids", [](const PyStructureBatch& b) { return b.atom_site_ids; },
            "Atom identifier of each row in the file.",
            nb::sig("def atom_site_ids(self, /) -> numpy.typing.NDArray[numpy.uint32]"))
        .def_prop_ro(
            "heterogens", [](const PyStructureBatch& b) { return b.heterogens; }, "1 for a heterogen row, 0 otherwise.",
            nb::sig("def heterogens(self, /) -> numpy.typing.NDArray[numpy.uint8]"))
        .def_prop_ro(
            "diagnostics", [](const PyStructureBatch& b) { return b.diagnostics; },
            "What was wrong with the rows of this batch.",
            nb::sig("def diagnostics(self, /) -> list[korvalin.errors.Diagnostic]"))
        .def("__len__", [](const PyStructureBatch& b) { return b.rows; })
        .def("__repr__",
             [](const PyStructureBatch& b) { return "StructureBatch(rows=" + std::to_string(b.rows) + ")"; });
    attach(m, batch);

    // No constructor is bound for this class or for StructureBatch, so Python code gets instances
    // only from open_structure_batches and from iteration.
    nb::class_<PyStructureBatches> batches(
        declared_scope("korvalin"), "StructureBatches",
        "Iterates the batches of a structural file within the bounds it was opened with.");
    // The object is its own iterator, so reading is a single pass: a second `for` loop goes on
    // where the first stopped instead of starting over.
    batches
        .def(
            "__iter__", [](nb::handle self) { return nb::borrow(self); },
            nb::sig("def __iter__(self) -> korvalin.StructureBatches"))
        .def("__next__", &next_batch, nb::sig("def __next__(self) -> korvalin.StructureBatch"))
        .def("__repr__", [](const PyStructureBatches& b) {
            return "StructureBatches(rows=" + std::to_string(b.rows) + ", bytes=" + std::to_string(b.bytes) + ")";
        });
    attach(m, batches);
}

// All but the path are keyword-only. The default of 4194304 bytes is 4 MiB, or 512 bytes for each
// of the default 8192 rows. None for `options` arrives in open_batches as a null pointer.
void bind_batch_functions(nb::module_& m) {
    m.def("open_structure_batches", &open_batches, nb::arg("path"), nb::kw_only(), nb::arg("rows") = 8192,
          nb::arg("bytes") = 4194304, nb::arg("options").none() = nb::none(), nb::arg("context").none() = nb::none(),
          nb::sig("def open_structure_batches(path: str | os.PathLike[str], *, rows: int = 8192, "
                  "bytes: int = 4194304, options: korvalin.ReadOptions | None = None, context: "
                  "korvalin.ExecutionContext | None = None) -> korvalin.StructureBatches"),
          "Opens a structural file for reading a bounded run of atom rows at a time.\n\n"
          "Memory stays bounded by `rows` and `bytes` per batch and by the `context`\n"
          "budget, whatever the file's size; formats without a bounded reader are\n"
          "refused rather than read whole.");
}

}  // namespace korvalin::python
