// The Arrow streams of the hierarchy views, the atom table file writers and
// the registration of the interop submodule.
#include "python/interop/atom_tables.hpp"

#include <limits>
#include <map>
#include <string>

#include <nanobind/stl/string.h>

#include "core/structure/model_values.hpp"
#include "core/structure/structure_data.hpp"
#include "interop/columnar/atoms.hpp"
#include "interop/columnar/chain.hpp"
#include "interop/columnar/residue.hpp"
#include "interop/file/atom_files.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/arrow_stream.hpp"
#include "python/bindings.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

namespace columnar = korvalin::interop::columnar;
namespace file = korvalin::interop::file;

// Checks Python arguments and passes them to the table code, which either writes atom files or
// yields Arrow streams wrapped as capsules. A file write goes through write_file, which converts
// path, metadata and structure while the GIL is held and releases it only for the writer. The
// capsule functions choose rows of a table by a window given as first and length. Functions that
// need a single set of positions use one_geometry, which either isolates the requested model or
// falls back to the first with a warning. bind_interop registers all of it, the classes before the
// functions that return them.
file::FileMetadata metadata_argument(const nb::dict& metadata) {
    file::FileMetadata out;
    for (auto [key, value] : metadata) {
        // Values are not turned into text on the caller's behalf: {"run": 3} raises TypeError,
        // while {"run": "3"} is accepted.
        if (!nb::isinstance<nb::str>(key) || !nb::isinstance<nb::str>(value)) {
            throw nb::type_error("'metadata' keys and values must be str");
        }
        // Copied out first because the prefix test, the error message and the stored key all use
        // it.
        std::string text = nb::cast<std::string>(key);
        // The "korvalin:" keys describe the table itself; a caller's value
        // there would make the file misstate its own content.
        if (text.starts_with("korvalin:")) {
            throw nb::value_error(("metadata key '" + text +
                                   "' is in the reserved \"korvalin:\" namespace of the table's own schema keys")
                                      .c_str());
        }
        out.emplace(std::move(text), nb::cast<std::string>(value));
    }
    return out;
}

template <class Write>
void write_file(const PyStructure& structure, nb::handle path, const nb::dict& metadata, Write write) {
    // Everything that touches a Python object happens before the GIL is released, so the writer
    // works on C++ values alone. A bad path or metadata entry therefore raises before the writer
    // is called.
    std::string target = interop::path_argument(path, "path");
    file::FileMetadata entries = metadata_argument(metadata);
    core::Structure handle = PyStructure::require_resolved(structure);
    // Declared outside the unlocked block so that the result outlives it and the exception is
    // built with the GIL held again.
    std::expected<void, columnar::TableFileError> done;
    {
        // No Python object may be used until this goes out of scope, and that includes everything
        // the write callable does.
        nb::gil_scoped_release released;
        done = write(handle, std::filesystem::path(target), std::move(entries));
    }
    // The file the failure concerns is named beside the table's reason.
    if (!done) throw error::from_diagnostic(done.error().to_diagnostic().with_context("path", target));
}

}  // namespace

namespace interop {

std::string path_argument(nb::handle path, const char* name) {
    // Accepts str, bytes and objects with __fspath__, and returns a new reference. For other types
    // it returns null with a TypeError already set, which python_error then carries on.
    PyObject* text = PyOS_FSPath(path.ptr());
    if (text == nullptr) throw nb::python_error();
    // Ownership is taken before the type test, so the reference is released when that test throws.
    nb::object owned = nb::steal(text);
    // PyOS_FSPath also lets bytes through, so b"atoms.parquet" gets this far and is refused here.
    if (!PyUnicode_Check(text)) {
        throw nb::type_error((std::string("'") + name + "' must be a str or a path-like object giving a str").c_str());
    }
    return nb::cast<std::string>(owned);
}

void warn_first_model_only(const core::Structure& structure, const char* what) {
    const std::size_t models = structure->coordinates.model_count();
    // With no model or one model nothing is left out, so there is nothing to warn of. A ragged
    // ensemble also returns without a warning.
    if (models < 2 || structure->coordinates.is_ragged()) return;
    const std::string text = "the structure has " + std::to_string(models) + " models and " + what +
                             " the first one only; model= chooses another, Structure.model_coordinates() gives every "
                             "model's positions";
    // The result is nonzero when the caller's warning filters turn the warning into an error. The
    // exception is then already pending and has to be thrown on, or Python would see a normal
    // return with an error set.
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), error::caller_stack_level()) != 0) throw nb::python_error();
}

core::Structure one_geometry(const PyStructure& structure, nb::handle model, const char* what) {
    // Without a model number the structure has to pass require_resolved, and a warning is given if
    // further models are ignored. The what text joins the sentence: with 5 models it reads "the
    // structure has 5 models and", then what, then "the first one only".
    if (model.is_none()) {
        core::Structure resolved = PyStructure::require_resolved(structure);
        warn_first_model_only(resolved, what);
        return resolved;
    }
    const std::uint32_t m = arguments::unsigned32(model, "model");
    // Takes structure.handle directly, without require_resolved, so a ragged ensemble can still be
    // used by naming one of its models. No warning is needed, as the choice was explicit.
    auto alone = core::model_alone(structure.handle, m);
    if (!alone) throw error::findings_error(alone.error().diagnostics);
    return std::move(*alone);
}

nb::object atoms_capsule(const core::Structure& structure, std::uint64_t first, std::uint64_t length,
                         std::optional<std::uint32_t> model) {
    // Two kinds of window are in play here: arrow_stream_rows counts table rows, while
    // arrow_stream_atoms counts atoms and takes the model separately.
    columnar::AtomTable table(structure);
    // Every atom of every model: the whole table.
    if (!model && first == 0 && length == structure->atom_count())
        return arrow_capsule(table.arrow_stream_rows(0, table.row_count()));
    const std::uint64_t end = first + length;
    // The atom stream takes 32-bit bounds, and a cast would wrap: an end of 4294967296 would
    // become 0 and look like a valid bound. Such a window goes to the 64-bit row call instead.
    if (end > std::numeric_limits<std::uint32_t>::max())
        return arrow_capsule(table.arrow_stream_rows(first, end));  // refused as outside the table
    return arrow_capsule(
        table.arrow_stream_atoms(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end), model));
}

nb::object residues_capsule(const core::Structure& structure, std::uint64_t first, std::uint64_t length,
                            std::optional<std::uint32_t>) {
    // The model parameter has no effect; the window alone decides the rows. A first of 10 and a
    // length of 5 give rows 10 to 14.
    return arrow_capsule(columnar::ResidueTable(structure).arrow_stream_rows(first, first + length));
}

nb::object chains_capsule(const core::Structure& structure, std::uint64_t first, std::uint64_t length,
                          std::optional<std::uint32_t>) {
    // As with residues, the model is ignored and the window end is exclusive.
    return arrow_capsule(columnar::ChainTable(structure).arrow_stream_rows(first, first + length));
}

}  // namespace interop

void bind_interop(nb::module_& m) {
    interop::add_dataset_classes(m);
    interop::add_coordinate_tensor(m);
    interop::add_graph_class(m);
    interop::add_coordinates_function(m);
    interop::add_graph_function(m);
    using Writer = std::expected<void, columnar::TableFileError> (*)(const core::Structure&,
                                                                     const std::filesystem::path&, file::FileMetadata);
    // One row for each writer. The two writers share a signature, so a single binding loop serves
    // both and only the name, pointer and texts differ.
    struct Entry {
        const char* name;
        Writer write;
        const char* signature;
        const char* doc;
    };
    static constexpr Entry entries[] = {
        {"write_atoms_ipc", &file::write_atoms_ipc,
         "def write_atoms_ipc(structure: korvalin.Structure, path: str | os.PathLike[str], *, metadata: dict[str, str] "
         "= {}) -> None",
         "Writes the atom table as an Arrow IPC file, one record batch at a time.\n\n"
         "`metadata` is stored in the file's schema; keys starting \"korvalin:\" are refused\n"
         "(ValueError), as they are the table's own. Every model's rows are written, model\n"
         "after model, with the model number in the \"model\" column; \"korvalin:model_count\"\n"
         "says how many models there are."},
        {"write_atoms_parquet", &file::write_atoms_parquet,
         "def write_atoms_parquet(structure: korvalin.Structure, path: str | os.PathLike[str], *, metadata: dict[str, "
         "str] = {}) -> None",
         "Writes the atom table as a Parquet file, one record batch at a time.\n\n"
         "`metadata` is stored in the file's schema; keys starting \"korvalin:\" are refused\n"
         "(ValueError), as they are the table's own. Every model's rows are written, model\n"
         "after model, with the model number in the \"model\" column; \"korvalin:model_count\"\n"
         "says how many models there are."},
    };
    for (const Entry& entry : entries) {
        // The binding captures this copy of the pointer by value, so it does not depend on the
        // loop variable once the loop has moved on.
        Writer write = entry.write;
        m.def(
            entry.name,
            [write](const PyStructure& structure, nb::handle path, nb::dict metadata) {
                // The metadata default is one dict per function, shared between calls;
                // metadata_argument reads it without changing it.
                write_file(structure, path, metadata, write);
            },
            nb::arg("structure"), nb::arg("path"), nb::kw_only(), nb::arg("metadata") = nb::dict(),
            nb::sig(entry.signature), entry.doc);
    }
}

}  // namespace korvalin::python
