// The Python read entry: ReadOptions, Reader, read and read_with_diagnostics.
//
// A large read runs on a worker thread (execution::CallRun) while the calling
// thread stays responsive to Ctrl-C and to cancel() of its context; a small
// one, which ends before either would be looked at, runs on the calling thread.
// Bytes from Python are read in place (`bytes`) or copied once (`bytearray`);
// gzip and zstd bytes are decoded first, as InputBuffer::open decodes a file.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "core/contract/policy_fields.hpp"
#include "core/io/collect.hpp"
#include "core/io/format_words.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "core/span/utf8.hpp"
#include "engine/facade/read.hpp"
#include "python/common/arguments.hpp"
#include "python/root/batches.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/root/policy.hpp"
#include "python/root/read_options.hpp"
#include "python/root/fillers.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// The bytes of a Python `bytes` object, borrowed in place; the reference is
// released with the interpreter lock held.
class PythonBytes final : public core::ExternalBytes {
public:
    explicit PythonBytes(nb::object owner) : owner_(std::move(owner)) {
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(owner_.ptr(), &data, &size) != 0) throw nb::python_error();
        bytes_ = {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
    }
    ~PythonBytes() override {
        if (PyGILState_Check()) {
            owner_.reset();
        } else {
            nb::gil_scoped_acquire locked;
            owner_.reset();
        }
    }
    std::span<const std::uint8_t> bytes() const override { return bytes_; }

private:
    nb::object owner_;
    std::span<const std::uint8_t> bytes_;
};

// `bytes` (or a subclass) in place, `bytearray` (or a subclass) copied once;
// none for any other object.
std::optional<core::InputBuffer> buffer_from(nb::handle source) {
    if (PyBytes_Check(source.ptr())) {
        return core::InputBuffer::from_external(std::make_shared<const PythonBytes>(nb::borrow(source)));
    }
    if (PyByteArray_Check(source.ptr())) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(PyByteArray_AsString(source.ptr()));
        const auto size = static_cast<std::size_t>(PyByteArray_Size(source.ptr()));
        return core::InputBuffer::from_vector(std::vector<std::uint8_t>(data, data + size));
    }
    return std::nullopt;
}

// The file-system bytes of the str os.fspath gives for `source`, as
// os.fsencode makes them (a name that is not UTF-8 comes back as it was
// listed); none for anything else.
std::optional<std::string> path_from(nb::handle source) {
    // A str is its own fspath; any other object is asked for one.
    nb::object owned;
    PyObject* path = source.ptr();
    if (!PyUnicode_Check(path)) {
        path = PyOS_FSPath(path);
        if (path == nullptr) {
            PyErr_Clear();
            return std::nullopt;
        }
        owned = nb::steal(path);
        if (!PyUnicode_Check(path)) return std::nullopt;
    }
#if !defined(Py_LIMITED_API)
    // ASCII text is the same bytes under every file-system encoding: taken
    // as it is, without an encoded copy (the limited API cannot see them).
    if (PyUnicode_IS_READY(path) && PyUnicode_IS_ASCII(path)) {
        return std::string(static_cast<const char*>(PyUnicode_DATA(path)),
                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(path)));
    }
#endif
    nb::object encoded = nb::steal(PyUnicode_EncodeFSDefault(path));
    if (!encoded.is_valid()) throw nb::python_error();
    return std::string(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
}

// The last component of `path` when it is an ordinary name in UTF-8.
std::optional<std::string> file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
}

template <class E>
[[noreturn]] void raise_policy(const E& err) {
    throw error::kernel(err);
}

template <class T, class Parse>
T word(const std::string& text, Parse parse) {
    auto parsed = parse(text);
    if (!parsed) raise_policy(parsed.error());
    return *parsed;
}

core::Format format_word_value(const std::string& text) {
    return word<core::Format>(text, [](std::string_view w) { return core::format_from_word(w); });
}

core::ReadOptions resolve(const PyReadOptions* options, const std::optional<std::string>& format) {
    core::ReadOptions value = options != nullptr ? options->options : core::ReadOptions{};
    if (!format) return value;
    if (options != nullptr && value.format != core::Format::Auto) {
        throw error::plain("KorvalinValueError",
                           "the format is stated twice: pass format= or ReadOptions(format=), not both");
    }
    value.format = format_word_value(*format);
    return value;
}

using Outcome = std::expected<core::ReadOutcome, core::Findings>;

// Whether the caller wants the findings of a read that succeeds. `read`
// drops them: they are freed on the worker that made them, where freeing
// is cheaper than on the calling thread (thousands of them for a file that,
// say, gives no elements).
enum class FindingsUse : bool { Dropped, Returned };

// The finding that a MOL2 or SDF file held records, or a small-molecule CIF
// data blocks, after the one read.
bool records_left(const core::Diagnostic& d) {
    return d.code == core::Code::warning(1001) &&
           (d.context_value("records").has_value() || d.context_value("blocks").has_value());
}

Outcome finished(Outcome outcome, FindingsUse findings) {
    if (outcome && findings == FindingsUse::Dropped) {
        // `read` still warns of the records it left unread.
        std::vector<core::Diagnostic> kept;
        for (core::Diagnostic& d : outcome->findings) {
            if (records_left(d)) kept.push_back(std::move(d));
        }
        kept.swap(outcome->findings);
    }
    return outcome;
}

// A Python warning for each finding `finished` kept for a read that drops
// its findings, at the caller's line; the interpreter lock is held.
void warn_records_left(const core::ReadOutcome& outcome) {
    for (const core::Diagnostic& d : outcome.findings) {
        if (!records_left(d)) continue;
        const std::string_view message = d.message();
        const auto records = d.context_value("records");
        std::string text = "the file holds " + std::string(records ? *records : *d.context_value("blocks")) +
                           (records ? " records" : " data blocks") + " and korvalin.read gives the first";
        if (message.starts_with("the SDF")) {
            text += "; korvalin.chemistry.read_sdf reads every record";
        } else {
            text += "; korvalin.read_with_diagnostics reports this as ";
            text += core::to_string(d.code);
        }
        if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), error::caller_stack_level()) != 0) {
            throw nb::python_error();
        }
    }
}

nb::object to_python(core::ReadOutcome outcome);

// The structure of a read whose findings are dropped, after its warnings.
nb::object warned(core::ReadOutcome outcome) {
    warn_records_left(outcome);
    return to_python(std::move(outcome));
}

// Reads `input` as the caller wants its findings. A read whose findings are
// dropped leaves the loose findings about single atoms unbuilt (one per
// atom of a file without elements); as they never fail a read, only a read
// that fails anyway is read again with them, so that its error gives every
// finding. `options` are the call's own: they are switched for the lean
// read and back, rather than copied.
Outcome read_in(const core::InputBuffer& input, std::optional<std::string_view> name, core::ReadOptions& options,
                core::ExecutionContext& ctx, FindingsUse findings) {
    if (findings == FindingsUse::Dropped && options.builds_atom_findings) {
        options.builds_atom_findings = false;
        Outcome outcome = engine::facade::read_buffer_in(input, name, options, ctx);
        options.builds_atom_findings = true;
        if (outcome) return finished(std::move(outcome), findings);
    }
    return finished(engine::facade::read_buffer_in(input, name, options, ctx), findings);
}

// The structure read, or the error of its findings, located in the input
// named `where` (the path, or the name given for bytes).
core::ReadOutcome finish(Outcome outcome, const std::optional<std::string>& where) {
    if (!outcome) throw error::findings_error(outcome.error().diagnostics, where);
    return std::move(*outcome);
}

// As above for a read by path: the path's text is made only for an error.
core::ReadOutcome finish_path(Outcome outcome, std::string_view path) {
    if (!outcome) throw error::findings_error(outcome.error().diagnostics, core::utf8_lossy(path));
    return std::move(*outcome);
}

// Inputs of at most this many bytes once decoded are read on the calling
// thread: their read ends within a few milliseconds, and the hand-over to a
// worker and back (two wake-ups, 10 to 60 us each on a virtual machine, and
// the result built in another processor's cache) costs 4 to 8 % of a read of
// 0.5 to 1 MB. Up to this size a PDB file has fewer lines than a read shares
// with helpers, so the default context and one worker run the same code.
constexpr std::size_t k_read_here_bytes = 1024 * 1024;

using OpenedInput = std::expected<core::InputBuffer, core::Diagnostic>;

core::ReadOutcome load_buffer(const core::InputBuffer& input, const std::optional<std::string>& name,
                              core::ReadOptions& options, nb::handle context, FindingsUse findings) {
    const std::optional<std::string_view> name_seen = name ? std::optional<std::string_view>(*name) : std::nullopt;
    execution::CallRun run(execution::context_from(context));
    // Compressed bytes are read as a compressed file is.
    std::optional<OpenedInput> decoded;
    std::optional<Outcome> outcome;
    // Decodes the bytes and reads them; with `only_small`, no read unless
    // they are small once decoded.
    auto decode_and_read = [&](core::ExecutionContext& ctx, bool only_small) {
        decoded.emplace(core::InputBuffer::decompressed(input, core::InputBounds::of(ctx, options.limits)));
        if (*decoded && (!only_small || (*decoded)->len() <= k_read_here_bytes)) {
            outcome.emplace(read_in(**decoded, name_seen, options, ctx, findings));
        }
    };
    if (input.len() <= k_read_here_bytes) {
        run.here([&](core::ExecutionContext& ctx) {
            decode_and_read(ctx, true);
            if (!*decoded || outcome) run.last_step();
        });
        if (*decoded && !outcome) {
            run.on_worker([&](core::ExecutionContext& ctx) {
                outcome.emplace(read_in(**decoded, name_seen, options, ctx, findings));
            });
        }
    } else {
        run.on_worker([&](core::ExecutionContext& ctx) { decode_and_read(ctx, false); });
    }
    if (!*decoded) return finish(std::unexpected(core::Findings(std::move(decoded->error()))), name);
    return finish(std::move(*outcome), name);
}

// A small regular file is opened, decoded and read on the calling thread
// (without the interpreter lock), where a worker would not end it sooner;
// its bytes and the call's context are let go there too, so that the lock
// is held only to wrap the structure. Anything else (a large file, a pipe,
// a FIFO, a device) is opened on the worker that reads it, which then finds
// the bytes in its own cache, under the call's budget, temporary storage
// and cancellation token.
core::ReadOutcome load(nb::handle source, const std::optional<std::string>& name, core::ReadOptions& options,
                       nb::handle context, FindingsUse findings) {
    if (auto path = path_from(source)) {
        execution::CallRun run(execution::context_from(context));
        // The file's own name, for detection.
        std::optional<std::string> own_name;
        auto name_seen = [&]() -> std::optional<std::string_view> {
            own_name = file_name(*path);
            return own_name ? std::optional<std::string_view>(*own_name) : std::nullopt;
        };
        std::optional<core::Diagnostic> refused;  // the input could not be opened
        std::optional<core::InputBuffer> input;   // opened here, to be read on a worker
        std::optional<Outcome> outcome;
        // Reads `opened`, refusing a read of a file cut or rewritten meanwhile.
        auto read_opened = [&](const core::InputBuffer& opened, core::ExecutionContext& ctx) {
            outcome.emplace(read_in(opened, name_seen(), options, ctx, findings));
            if (auto changed = opened.changed()) outcome.emplace(std::unexpected(core::Findings(std::move(*changed))));
        };
        run.here([&](core::ExecutionContext& ctx) {
            // Opened here only when it is a regular file small enough (not a
            // larger one, a pipe or a device).
            std::optional<OpenedInput> small =
                core::InputBuffer::open_at_most(*path, core::InputBounds::of(ctx, options.limits), k_read_here_bytes);
            if (!small) return;
            if (!*small) {
                refused.emplace(std::move(small->error()));
            } else if ((*small)->len() > k_read_here_bytes) {
                input.emplace(std::move(**small));  // larger once decoded
                return;
            } else {
                read_opened(**small, ctx);
            }
            run.last_step();
        });
        if (!refused && !outcome) {
            run.on_worker([&](core::ExecutionContext& ctx) {
                if (input) {
                    read_opened(*input, ctx);
                    input.reset();  // freed here rather than under the lock
                    return;
                }
                // A large file is read where it lies, without a copy.
                OpenedInput opened =
                    core::InputBuffer::open_in_place(*path, core::InputBounds::of(ctx, options.limits));
                if (!opened) {
                    refused.emplace(std::move(opened.error()));
                    return;
                }
                read_opened(*opened, ctx);
            });
        }
        if (refused) return finish_path(std::unexpected(core::Findings(std::move(*refused))), *path);
        return finish_path(std::move(*outcome), *path);
    }
    auto input = buffer_from(source);
    if (!input) {
        throw nb::type_error(
            ("expected a path, bytes or bytearray as source, not " + std::string(nb::type_name(source.type()).c_str()))
                .c_str());
    }
    return load_buffer(*input, name, options, context, findings);
}

// Argument checks in signature order: name, format, options, context.
struct CallArguments {
    std::optional<std::string> name;
    core::ReadOptions options;
};

CallArguments call_arguments(std::optional<std::string> name, std::optional<std::string> format,
                             const PyReadOptions* options, nb::handle context) {
    execution::context_from(context);  // refuses a wrong type before any work
    return CallArguments{std::move(name), resolve(options, format)};
}

struct PyReader {
    core::InputBuffer input;
    std::optional<std::string> name;
};

nb::object to_python(core::ReadOutcome outcome) { return PyStructure::wrap(std::move(outcome.structure)); }

// A limit argument: None keeps the default; an int must fit T, else the
// integer conversion's OverflowError (TypeError for another type).
template <class T>
void set_limit(nb::handle given, const char* argument, T& field) {
    if (given.is_none()) return;
    const std::optional<nb::object> integer = arguments::as_int(given);
    if (!integer) {
        throw nb::type_error((std::string("argument '") + argument + "' must be an int or None").c_str());
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer->ptr());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw nb::python_error();
    if (value > std::numeric_limits<T>::max()) {
        PyErr_Format(PyExc_OverflowError, "argument '%s' does not fit %d bits", argument,
                     static_cast<int>(8 * sizeof(T)));
        throw nb::python_error();
    }
    field = static_cast<T>(value);
}

std::vector<std::string> category_list(nb::handle list, const char* argument) {
    if (PyUnicode_Check(list.ptr()) || !PySequence_Check(list.ptr())) {
        throw nb::type_error((std::string("argument '") + argument + "' must be a sequence of str").c_str());
    }
    std::vector<std::string> names;
    for (nb::handle item : nb::borrow<nb::sequence>(list)) {
        if (!PyUnicode_Check(item.ptr())) {
            throw nb::type_error((std::string("argument '") + argument + "' must be a sequence of str").c_str());
        }
        names.push_back(nb::cast<std::string>(item));
    }
    return names;
}

nb::object optional_names(const core::CategoryFilter& filter, core::CategoryFilter::Kind kind) {
    if (filter.kind() != kind) return nb::none();
    nb::list out;
    for (const std::string& name : filter.names()) out.append(nb::str(name.c_str(), name.size()));
    return out;
}

}  // namespace

void bind_reader_classes(nb::module_& m) {
    nb::class_<PyReader> reader(declared_scope("korvalin"), "Reader",
                                "Named in-memory bytes, read without copying them.");
    reader
        .def(
            "__init__",
            [](PyReader* self, nb::handle data, std::optional<std::string> name) {
                auto input = buffer_from(data);
                if (!input) throw nb::type_error("argument 'data' must be bytes or bytearray");
                new (self) PyReader{std::move(*input), std::move(name)};
            },
            nb::arg("data"), nb::kw_only(), nb::arg("name") = nb::none(),
            nb::sig("def __init__(self, data: bytes | bytearray, *, name: str | None = None) -> None"))
        .def(
            "read",
            [](const PyReader& self, std::optional<std::string> format, const PyReadOptions* options,
               nb::handle context) {
                CallArguments args = call_arguments(std::nullopt, std::move(format), options, context);
                return warned(load_buffer(self.input, self.name, args.options, context, FindingsUse::Dropped));
            },
            nb::kw_only(), nb::arg("format") = nb::none(), nb::arg("options").none() = nb::none(),
            nb::arg("context").none() = nb::none(),
            nb::sig("def read(self, *, format: str | None = None, options: korvalin.ReadOptions | None = None, "
                    "context: korvalin.ExecutionContext | None = None) -> korvalin.Structure"),
            "The `Structure` the held bytes describe, read as `korvalin.read` reads bytes.")
        .def_prop_ro(
            "byte_length", [](const PyReader& self) { return static_cast<std::uint64_t>(self.input.len()); },
            nb::sig("def byte_length(self, /) -> int"), "The number of bytes held.")
        .def("__repr__", [](const PyReader& self) {
            return "Reader(name=" + repr_text::quoted_or_none(self.name) +
                   ", bytes=" + std::to_string(self.input.len()) + ")";
        });
    attach(m, reader);

    nb::class_<PyReadOptions> cls(
        declared_scope("korvalin"), "ReadOptions",
        "ReadOptions(*, format=\"auto\", mode=\"permissive\", first_model_only=False, coordinates_only=False, "
        "discard_hydrogens=False, missing_element=\"infer_from_atom_name\", ambiguous_residue_boundary=\"reject\", "
        "occupancy_policy=\"keep\", only_categories=None, skip_categories=None, max_decompressed_bytes=None, "
        "max_compression_ratio=None, max_rows_per_category=None, max_nesting_depth=None, "
        "max_dictionary_entries=None, digest_input=False, perceive=True)\n--\n\n"
        "Everything a read decides, stated once and reusable across reads.\n\n"
        "Omitted arguments keep the library's choices: automatic format detection,\n"
        "permissive parsing, every model, every category, elements taken from the atom\n"
        "names where the file gives none (`missing_element=\"preserve_unknown\"` keeps\n"
        "them unknown), and the default input limits.\n"
        "`only_categories` and `skip_categories` choose which optional mmCIF/BinaryCIF\n"
        "categories or PDB records are read; what a structure cannot be built without\n"
        "is always read. The default input limits are bounded (16 GiB after\n"
        "decompression, 2**28 declared rows per category and 2**24 dictionary entries,\n"
        "besides the compression-ratio and nesting ceilings); raise a `max_*` argument\n"
        "to read a larger trusted file, e.g. `max_decompressed_bytes=2**64 - 1` for no ceiling.");
    cls.def(
        "__init__",
        [](PyReadOptions* self, std::string format, std::string mode, bool first_model_only, bool coordinates_only,
           bool discard_hydrogens, std::string missing_element, std::string ambiguous_residue_boundary,
           std::string occupancy_policy, nb::handle only_categories, nb::handle skip_categories,
           nb::handle max_decompressed_bytes, nb::handle max_compression_ratio, nb::handle max_rows_per_category,
           nb::handle max_nesting_depth, nb::handle max_dictionary_entries, bool digest_input, bool perceive) {
            std::optional<std::vector<std::string>> only;
            std::optional<std::vector<std::string>> skip;
            if (!only_categories.is_none()) only = category_list(only_categories, "only_categories");
            if (!skip_categories.is_none()) skip = category_list(skip_categories, "skip_categories");
            core::ReadOptions o;
            if (only && skip) {
                throw error::plain("KorvalinValueError", "pass only_categories or skip_categories, not both");
            }
            if (only) o.categories = core::CategoryFilter::only(std::move(*only));
            if (skip) o.categories = core::CategoryFilter::skip(std::move(*skip));
            o.format = format_word_value(format);
            o.mode = word<core::ParseMode>(mode, [](std::string_view w) { return core::parse_mode_from_word(w); });
            o.missing_element = word<core::MissingElementPolicy>(
                missing_element, [](std::string_view w) { return core::missing_element_policy_from_word(w); });
            o.ambiguous_residue_boundary = word<core::AmbiguousResidueBoundaryPolicy>(
                ambiguous_residue_boundary,
                [](std::string_view w) { return core::ambiguous_residue_boundary_policy_from_word(w); });
            if (occupancy_policy == "keep" || occupancy_policy == "clamp" || occupancy_policy == "reject") {
                o.occupancy_policy = *core::occupancy_policy_from_word(occupancy_policy);
            } else {
                std::string shown;
                core::contract::append_debug_quoted(shown, occupancy_policy);
                throw error::plain("KorvalinValueError",
                                   "unknown occupancy_policy " + shown + "; expected keep, clamp or reject");
            }
            o.first_model_only = first_model_only;
            o.coordinates_only = coordinates_only;
            o.discard_hydrogens = discard_hydrogens;
            set_limit(max_decompressed_bytes, "max_decompressed_bytes", o.limits.max_decompressed_bytes);
            set_limit(max_compression_ratio, "max_compression_ratio", o.limits.max_compression_ratio);
            set_limit(max_rows_per_category, "max_rows_per_category", o.limits.max_rows_per_category);
            set_limit(max_nesting_depth, "max_nesting_depth", o.limits.max_nesting_depth);
            set_limit(max_dictionary_entries, "max_dictionary_entries", o.limits.max_dictionary_entries);
            o.digest_input = digest_input;
            o.perceive = perceive;
            new (self) PyReadOptions{std::move(o)};
        },
        nb::kw_only(), nb::arg("format") = "auto", nb::arg("mode") = "permissive", nb::arg("first_model_only") = false,
        nb::arg("coordinates_only") = false, nb::arg("discard_hydrogens") = false,
        nb::arg("missing_element") = "infer_from_atom_name", nb::arg("ambiguous_residue_boundary") = "reject",
        nb::arg("occupancy_policy") = "keep", nb::arg("only_categories").none() = nb::none(),
        nb::arg("skip_categories").none() = nb::none(), nb::arg("max_decompressed_bytes").none() = nb::none(),
        nb::arg("max_compression_ratio").none() = nb::none(), nb::arg("max_rows_per_category").none() = nb::none(),
        nb::arg("max_nesting_depth").none() = nb::none(), nb::arg("max_dictionary_entries").none() = nb::none(),
        nb::arg("digest_input") = false, nb::arg("perceive") = true,
        nb::sig("def __init__(self, *, format: str = 'auto', mode: str = 'permissive', "
                "first_model_only: bool = False, coordinates_only: bool = False, discard_hydrogens: bool = False, "
                "missing_element: str = 'infer_from_atom_name', ambiguous_residue_boundary: str = 'reject', "
                "occupancy_policy: str = 'keep', only_categories: typing.Sequence[str] | None = None, "
                "skip_categories: typing.Sequence[str] | None = None, max_decompressed_bytes: int | None = None, "
                "max_compression_ratio: int | None = None, max_rows_per_category: int | None = None, "
                "max_nesting_depth: int | None = None, max_dictionary_entries: int | None = None, digest_input: bool "
                "= False, perceive: bool = True) -> None"));
    using policy::snake;
    cls.def_prop_ro(
           "perceive", [](const PyReadOptions& s) { return s.options.perceive; },
           nb::sig("def perceive(self, /) -> bool"),
           "Whether bonds are perceived from the atoms when the file gives none.")
        .def_prop_ro(
            "digest_input", [](const PyReadOptions& s) { return s.options.digest_input; },
            nb::sig("def digest_input(self, /) -> bool"),
            "Whether the read records the SHA-256 of the input bytes (`metadata.input_sha256`).")
        .def_prop_ro(
            "first_model_only", [](const PyReadOptions& s) { return s.options.first_model_only; },
            nb::sig("def first_model_only(self, /) -> bool"), "Whether only the first model is read.")
        .def_prop_ro(
            "coordinates_only", [](const PyReadOptions& s) { return s.options.coordinates_only; },
            nb::sig("def coordinates_only(self, /) -> bool"),
            "Whether only the atoms and their positions are read, without the other categories.")
        .def_prop_ro(
            "discard_hydrogens", [](const PyReadOptions& s) { return s.options.discard_hydrogens; },
            nb::sig("def discard_hydrogens(self, /) -> bool"), "Whether hydrogen atoms are left out.")
        .def_prop_ro(
            "format", [](const PyReadOptions& s) { return snake(core::format_word(s.options.format)); },
            nb::sig("def format(self, /) -> str"), "The format word the read assumes, \"auto\" to detect it.")
        .def_prop_ro(
            "mode", [](const PyReadOptions& s) { return snake(core::parse_mode_word(s.options.mode)); },
            nb::sig("def mode(self, /) -> str"),
            "Which findings fail the read: \"strict\", \"permissive\" or \"recover\".")
        .def_prop_ro(
            "missing_element",
            [](const PyReadOptions& s) { return snake(core::missing_element_policy_word(s.options.missing_element)); },
            nb::sig("def missing_element(self, /) -> str"), "How an atom without an element symbol gets one.")
        .def_prop_ro(
            "ambiguous_residue_boundary",
            [](const PyReadOptions& s) {
                return snake(core::ambiguous_residue_boundary_policy_word(s.options.ambiguous_residue_boundary));
            },
            nb::sig("def ambiguous_residue_boundary(self, /) -> str"),
            "What a residue boundary the identifiers do not settle does: \"reject\" or \"infer-from-file-order\".")
        .def_prop_ro(
            "occupancy_policy",
            [](const PyReadOptions& s) { return snake(core::occupancy_policy_word(s.options.occupancy_policy)); },
            nb::sig("def occupancy_policy(self, /) -> str"), "What is done with occupancies outside 0 to 1.")
        .def_prop_ro(
            "only_categories",
            [](const PyReadOptions& s) {
                return optional_names(s.options.categories, core::CategoryFilter::Kind::Only);
            },
            nb::sig("def only_categories(self, /) -> list[str] | None"),
            "The only CIF categories read, or None for all.")
        .def_prop_ro(
            "skip_categories",
            [](const PyReadOptions& s) {
                return optional_names(s.options.categories, core::CategoryFilter::Kind::Skip);
            },
            nb::sig("def skip_categories(self, /) -> list[str] | None"),
            "The CIF categories left out, or None for none.")
        .def("__repr__", [](const PyReadOptions& s) {
            return "ReadOptions(format=" + snake(core::format_word(s.options.format)) +
                   ", mode=" + snake(core::parse_mode_word(s.options.mode)) + ")";
        });
    attach(m, cls);
    bind_batch_classes(m);
}

void bind_read_functions(nb::module_& m) {
    m.def(
        "read",
        [](nb::handle source, std::optional<std::string> name, std::optional<std::string> format,
           const PyReadOptions* options, nb::handle context) {
            CallArguments args = call_arguments(std::move(name), std::move(format), options, context);
            return warned(load(source, args.name, args.options, context, FindingsUse::Dropped));
        },
        nb::arg("source"), nb::kw_only(), nb::arg("name") = nb::none(), nb::arg("format") = nb::none(),
        nb::arg("options").none() = nb::none(), nb::arg("context").none() = nb::none(),
        "Reads a path or bytes into a structure, discarding what was wrong with the file.\n\n"
        "`format` names the format when neither the content nor the file name settles it;\n"
        "`options` (a `ReadOptions`) states every other decision; `context` (an\n"
        "`ExecutionContext`) bounds the work and lets it be cancelled.\n\n"
        "`source` is a path (a str or a path-like object; a str is always a path, never\n"
        "file content) or the file's `bytes` or `bytearray`, with `name` giving their\n"
        "file name for detection; gzip and zstd compression is undone either way. A\n"
        "`Reader` holds bytes to be read more than once: call its `read`.\n\n"
        "Formats, by `format=` or `ReadOptions(format=...)` (stated once, any letter\n"
        "case): \"mmcif\" (or \"cif\"), \"pdbml\" (\"xml\"), \"bcif\" (\"binarycif\"),\n"
        "\"mmtf\", \"pdb\" (\"ent\"), \"pqr\", \"pdbqt\", \"sdf\" (\"mol\"), \"mol2\" and\n"
        "\"smallcif\"; \"auto\", the default, looks at the content, then the file name.\n\n"
        "The options that matter most (`ReadOptions`): `mode` decides which findings\n"
        "fail the read: \"permissive\" (the default) fails on findings that leave the\n"
        "data inconsistent, \"strict\" also on suspicious values (an occupancy outside\n"
        "0 to 1, atoms that disagree with their component definition), \"recover\" only\n"
        "when nothing can be built; the findings that did not fail the read are what\n"
        "`read_with_diagnostics` returns. `perceive=True` (the default) runs bond\n"
        "perception, secondary structure and the component kinds and polymer atom roles\n"
        "of standard residues after reading (bond perception takes the heavy-atom bonds\n"
        "of standard amino acids and nucleotides from their built-in templates, by atom\n"
        "name and at any length, and every other bond from distances); `perceive=False` (like\n"
        "`coordinates_only=True`) skips them, leaving only the bonds the file states and\n"
        "no roles for selections such as `backbone`. `missing_element` follows.\n\n"
        "A file that gives no element for its atoms (PDB files written by simulation\n"
        "programs often leave the element columns blank) is read by default with each\n"
        "such element taken from the atom name and its residue: in standard residues\n"
        "and water the first letter (CA is carbon, HG21 hydrogen), in an ion residue\n"
        "(NA, SOD, CLA, Na+) the ion, elsewhere as a PDB file places the name: a\n"
        "letter pair that starts in column 13 and forms an element (FE, ZN, CL) is\n"
        "that element, and a four-character name starting with H a hydrogen. Virtual\n"
        "sites of water models (EP, LP, M, MW, OM, D1 and D2 of a simulation water, or\n"
        "an element column reading EP) and names that name no element keep element 0\n"
        "(unknown). Every such atom carries a W3203 finding (see\n"
        "`read_with_diagnostics`) saying what was done, whose `inferred` context is the\n"
        "element taken, empty when none was. `ReadOptions(missing_element=\n"
        "\"preserve_unknown\")` guesses nothing: every such atom is of unknown\n"
        "element, and analyses that need elements (clashes, radii and surfaces,\n"
        "hydrogen and heavy-atom filters, bond inference, charges) count those atoms\n"
        "as missing or refuse.",
        nb::sig("def read(source: str | os.PathLike[str] | bytes | bytearray, *, name: str | None = None, format: str "
                "| None = None, options: korvalin.ReadOptions | None = None, context: korvalin.ExecutionContext | None "
                "= None) -> korvalin.Structure"));
    m.def(
        "read_with_diagnostics",
        [](nb::handle source, std::optional<std::string> name, std::optional<std::string> format,
           const PyReadOptions* options, nb::handle context) {
            CallArguments args = call_arguments(std::move(name), std::move(format), options, context);
            core::ReadOutcome outcome = load(source, args.name, args.options, context, FindingsUse::Returned);
            nb::list findings = error::diagnostic_list(outcome.findings);
            nb::object structure = to_python(std::move(outcome));
            return nb::make_tuple(structure, findings);
        },
        nb::arg("source"), nb::kw_only(), nb::arg("name") = nb::none(), nb::arg("format") = nb::none(),
        nb::arg("options").none() = nb::none(), nb::arg("context").none() = nb::none(),
        "Reads a structure and returns, with it, every finding about the file.\n\n"
        "The findings are `Diagnostic` values with a code, a message, a remedy and the\n"
        "byte span they concern, ordered as the reader found them.",
        nb::sig(
            "def read_with_diagnostics(source: str | os.PathLike[str] | bytes | bytearray, *, name: str | None = None, "
            "format: str | None = None, options: korvalin.ReadOptions | None = None, context: "
            "korvalin.ExecutionContext | None = None) -> tuple[korvalin.Structure, list[korvalin.errors.Diagnostic]]"));
    bind_batch_functions(m);
}

}  // namespace korvalin::python
