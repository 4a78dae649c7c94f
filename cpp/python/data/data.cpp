// korvalin.data: the reference-data cache. `list` and `verify` report the
// state of the cache files from disk alone; `fetch` is the one call of the
// module that reaches the network, within the caller's DownloadLimits.
//
// Every function runs on the calling thread with the interpreter lock
// released after its arguments are converted.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "chem/tables/table_store.hpp"
#include "engine/data/manifest.hpp"
#include "engine/data/store.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/bindings.hpp"
#include "python/common/repr_text.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

using engine::data::DataError;
using engine::data::Status;

// Binds the cache of reference tables to Python and gives the submodule its long docstring and
// typed signatures. Paths and limits are converted to plain C++ values under the interpreter lock;
// the manifest is then loaded and the engine run without it. Errors travel back as expected values
// through with_manifest and become exceptions in settle, after the lock has been retaken.
// Successful results are moved into small wrapper structs, whose properties read what was stored
// at that moment. The three classes must be registered before a function that takes or returns
// them is called, which bind_data ensures by its order.
struct PyDownloadLimits {
    std::uint64_t max_bytes = 0;
    std::uint64_t timeout_seconds = 0;
    std::uint64_t redirect_limit = 0;
};

// Wraps the engine's record in a type of this module, so that Python sees the chosen properties
// and not the engine's own layout. Nothing here refreshes it: it shows the state found when `list`
// or `verify` ran.
struct PyDataEntry {
    engine::data::Verified record;
};

// Result of one successful `fetch`. Python gets no constructor for it, so an instance comes from
// that call.
struct PyFetched {
    engine::data::Fetched value;
};

// Maps the enumerators to the words Python code compares against, so changing a word changes the
// interface. The view refers to literals and does not dangle; the `status` property copies it into
// a std::string, the string type whose nanobind caster is included above.
std::string_view state_word(Status::State state) {
    switch (state) {
        case Status::State::Missing: return "missing";
        case Status::State::Current: return "current";
        case Status::State::Stale: return "stale";
        case Status::State::Invalid: return "invalid";
    }
    // Needed because an enum variable can hold a value outside the listed cases, and running off
    // the end of the function would be undefined behaviour. Such a value reads as "missing".
    return "missing";
}

// Used by the `detail` property to choose between text and None. A new state that carries an
// explanation has to be added here as well as in state_word, or its text stays hidden from that
// property.
bool has_detail(const Status& status) {
    return status.state == Status::State::Stale || status.state == Status::State::Invalid;
}

// The cache directory: the argument, else the data directory of the
// process-wide table store.
std::string directory_of(const std::optional<std::string>& given) {
    // A given directory wins even when it is the empty string, because the test is for presence.
    // The string is returned by value, so the caller does not depend on the store's copy.
    if (given) return *given;
    return chem::TableStore::global()->data_dir();
}

// Separates an omitted directory from a given one without resolving it yet. The default directory
// is looked up later by directory_of, inside the unlocked block; this step reads a Python object
// and so belongs before the release. `name` is the argument name handed on to the conversion.
std::optional<std::string> optional_path(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return arguments::text_path(value, name);
}

// Takes the vector by value so that each record can be moved into its Python object instead of
// copied. It creates a Python list, so callers run it after the unlocked block has ended. Entry
// order is preserved, and an empty vector gives an empty list.
nb::list entry_list(std::vector<engine::data::Verified> records) {
    nb::list out;
    for (auto& record : records) out.append(nb::cast(PyDataEntry{std::move(record)}));
    return out;
}

// Translates the numbers as Python gave them into the engine's types. Values too large for the
// narrower types are lowered to the largest that fits, not rejected, and a zero stays zero. The
// source object is left alone, so a redirect_limit of 5000000000 still reads back as 5000000000 in
// Python.
engine::download::DownloadLimits download_limits(const PyDownloadLimits& limits) {
    engine::download::DownloadLimits out;
    out.max_bytes = limits.max_bytes;
    // The minimum is computed in 64 bits and only then narrowed. With 5000000000 the result is
    // 4294967295; with 3 it stays 3.
    out.redirect_limit = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(limits.redirect_limit, std::numeric_limits<std::uint32_t>::max()));
    // Integer division rounds down, so multiplying back by 1000 cannot pass the maximum. For a
    // 64-bit count, 9223372036854775807 / 1000 is 9223372036854775, and times 1000 that is
    // 9223372036854775000.
    constexpr std::uint64_t most_seconds =
        static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
    // Seconds are capped first, then multiplied while still unsigned, then cast to the signed
    // count. After the cap the product is known to fit, so the cast cannot turn a huge timeout
    // into a negative one.
    out.timeout = std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::min(limits.timeout_seconds, most_seconds) * 1000));
    return out;
}

// Loads the manifest and hands it to `body`, which returns an expected of
// the same error type.
template <class Body>
auto with_manifest(const std::string& path, Body body) -> decltype(body(std::declval<engine::data::Manifest&>())) {
    // Runs without the interpreter lock in the callers below, so neither this function nor `body`
    // may use Python objects.
    auto manifest = engine::data::Manifest::load(path);
    // The body is not called when loading fails. The error is moved into std::unexpected, which
    // converts to whatever expected type the body returns; a body that returns a plain value would
    // not compile here.
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // The manifest is destroyed when this function returns. The body's result has to own its data
    // or refer to something that lives longer.
    return body(*manifest);
}

// Keeps exceptions at the edge of the module: the engine's error is carried as a value until this
// point. The result is taken by value and emptied by the move, so callers pass theirs with
// std::move and do not use it afterwards.
template <class T>
T settle(std::expected<T, DataError> result) {
    if (!result) throw error::kernel(result.error());
    return std::move(*result);
}

}  // namespace

// What the submodule's docstring says: where reference tables come from,
// their text formats and how the cache is filled and checked.
constexpr const char* kDataDoc = R"(Reference data: the tables some analyses need, and the cache that holds them.

Where a table comes from
------------------------
A function that needs a reference table takes it through a keyword (for
example ``rama_table=`` of ``validation.protein_conformation``). The value is
either a path to a table file (any text with "/" or "\\", or the name of an
existing file) or an entry name. Without the keyword, the profile names the
entry. An entry name is looked up in this order: tables registered in this
process, the file ``<name>.<kind word>`` in the data directory, then the few
tables korvalin builds in (``bondi`` van der Waals radii, ``pyykko-covalent``
covalent radii, ``macromolecular-reach`` bond reach and
``macromolecular-metals`` metal sites).

The data directory is ``KORVALIN_DATA_DIR``, else ``korvalin`` under
``XDG_CACHE_HOME``, else ``~/.cache/korvalin``, else ``.korvalin`` in the
working directory, read once per process. The profile is the text file
``KORVALIN_PROFILE``, else ``profile.txt`` in the data directory: one
``<profile key>: <entry name>`` line per table kind, ``#`` starting a comment
line. A table that cannot be found raises ``ResourceError`` (KORVALIN-E7102)
naming the keyword that supplies one.

Table kinds: profile key, kind word (the cache file's extension), keyword:

    vdw-radii       radii      radii=           (clashes, clashscore, sasa, vdw_radii)
    covalent-radii  covalent   (profile only)   (Structure.infer_bonds)
    bond-reach      reach      (profile only)   (bond perception, clashes)
    metals          metals     (profile only)   (radius policies, sasa)
    ionic-radii     ionic      (profile only)   (metal radius policies)
    heavy-roles     roles      role_file=       (analysis.heavy_atom_hydrogen_bonds)
    score-matrix    matrix     name             (sequence.SubstitutionMatrix.load)
    ramachandran    rama       rama_table=      (validation.protein_conformation)
    rotamer         rotamer    rotamer_table=   (validation.protein_conformation)
    chi             chi        chi_table=       (protein_conformation, geometry_z)
    geometry        geometry   geometry_table=  (validation.geometry_z)
    nucleic         nucleic    nucleic_table=   (validation.nucleic_conformation)
    components      cif        components=      (chemistry, compare and motif functions)

Table text
----------
Every text table is UTF-8 lines: blank lines and lines starting with ``#``
are skipped; a line holding ":" is a ``key: value`` header; any other line is
a data row. Four identity headers are required: ``name``, ``version``,
``source`` and ``licence`` (or ``license``); ``format: 1`` may be given.
Rows by kind:

    radii, covalent   <element> <radius in angstrom>           C 1.70
    reach             <element> <reach> [metal]                Fe 2.90 metal
    metals            <element> <charge> <coordination> <spin> <vdw radius>
                                                               Zn 2 IV - 2.39
    ionic             <element> <charge> <coordination> <spin> <effective>
                      <crystal> <reliable>                     Fe 2 VI HS 0.78 0.92 yes
    roles             <residues> <atoms> none|donor|acceptor|both [chain-start|weak],
                      with class headers such as ``amino: ALA, GLY``
                                                               @amino N donor
    matrix            an alphabet line, then one labelled row of integer
                      scores per symbol                        A  1 -1  0
    geometry          tab-separated bond|angle|link <residue> <atoms> <mean> <sd>
                                                               bond ALA N-CA 1.459 0.020
    chi               tab-separated <residue> <rotamer table> <four atoms> | ...
                                                               ASN asn N CA CB CG | CA CB CG OD1
    nucleic           headers c3_endo_phase, c2_endo_phase, c3_endo_delta,
                      c2_endo_delta (two angles each), rows <low> <high>
                      windows of allowed gamma                 20 95

The Ramachandran (``rama``) and rotamer tables are binary containers that
begin with "KVR2" or "KVT2" and a header in the table text format. A
component dictionary is CIF text (the wwPDB ``components.cif``, plain,
gzip or zstd), not BinaryCIF.

Filling the cache
-----------------
A manifest (TOML or JSON, an ``entry`` list) declares each table's
``name``, ``version``, ``url`` (https only), ``licence``, ``sha256`` of the
download and the cache file's ``extension``, with an optional ``source``,
``converter`` ("tsv" or "stereo_chemical_props") and ``append`` files.
``fetch`` is the only call that uses the network: it downloads one entry
within the ``DownloadLimits`` given, accepts the bytes only when their
SHA-256 matches, converts them, reads the result back and writes
``<name>.<extension>`` atomically into the data directory (use the kind
word as the extension, so that a lookup by entry name finds it). ``list`` and
``verify`` read the cache files and report each entry as missing, current,
stale (identity or source digest no longer matches the manifest) or invalid;
korvalin never downloads during a computation.)";

void bind_data(nb::module_& m) {
    // Assigned to the module object, so `help(korvalin.data)` prints it. The text is a raw string
    // literal, which ends at the first closing parenthesis directly followed by a double quote;
    // that pair must not appear inside the text.
    m.attr("__doc__") = kDataDoc;
    nb::class_<PyDataEntry> entry(declared_scope("korvalin.data"), "DataEntry",
                                  "One manifest entry and the state of its cache file.");
    // The getters return what the record holds, with three exceptions: `path` is converted by
    // path_object, `status` is turned into a word, and `detail` is held back for some states.
    entry.def_prop_ro(
             "name", [](const PyDataEntry& e) { return e.record.entry.name; }, "The entry name.")
        .def_prop_ro(
            "version", [](const PyDataEntry& e) { return e.record.entry.version; }, "The entry version.")
        .def_prop_ro(
            "licence", [](const PyDataEntry& e) { return e.record.entry.licence; }, "The licence of the table.")
        .def_prop_ro(
            "path", [](const PyDataEntry& e) { return arguments::path_object(e.record.path); },
            "The path of the cache file.", nb::sig("def path(self, /) -> pathlib.Path"))
        .def_prop_ro(
            "status", [](const PyDataEntry& e) { return std::string(state_word(e.record.status.state)); },
            "`missing`, `current`, `stale` or `invalid`.")
        .def_prop_ro(
            "detail",
            [](const PyDataEntry& e) -> std::optional<std::string> {
                // The optional return type is what lets one property give either a str or None;
                // the nanobind optional header included above supplies that conversion.
                if (!has_detail(e.record.status)) return std::nullopt;
                return e.record.status.detail;
            },
            "Why the entry is stale or invalid; `None` otherwise.")
        .def("__repr__", [](const PyDataEntry& e) {
            // Uses the status's own display text and not state_word, so the wording here may
            // differ from the `status` property.
            return "DataEntry(" + e.record.entry.name + ", " + e.record.entry.version + ", " +
                   e.record.status.display() + ")";
        });
    attach(m, entry);

    // Registered although Python code has no way to construct it: without the registration,
    // nanobind could not convert the PyFetched that `fetch` returns.
    nb::class_<PyFetched> fetched(declared_scope("korvalin.data"), "Fetched", "A table that `fetch` just stored.");
    fetched
        .def_prop_ro(
            "path", [](const PyFetched& f) { return arguments::path_object(f.value.path); },
            "The path the table was stored at.", nb::sig("def path(self, /) -> pathlib.Path"))
        .def_prop_ro(
            "bytes", [](const PyFetched& f) { return f.value.bytes; }, "The number of bytes stored.")
        .def_prop_ro(
            "rows", [](const PyFetched& f) { return f.value.rows; }, "The number of rows the table holds.")
        .def("__repr__", [](const PyFetched& f) {
            // The path is inserted without quotes: a table with 12 rows at /c/x.rama prints as
            // Fetched(/c/x.rama, rows=12).
            return "Fetched(" + f.value.path + ", rows=" + std::to_string(f.value.rows) + ")";
        });
    attach(m, fetched);

    // The doc text opens with a call signature and a line of two dashes, the layout CPython uses
    // to split a text signature from the docstring. The name in front of the parenthesis has to
    // match the class name for that to work.
    nb::class_<PyDownloadLimits> limits(declared_scope("korvalin.data"), "DownloadLimits",
                                        "DownloadLimits(*, max_bytes, timeout_seconds, redirect_limit)\n--\n\n"
                                        "The resource bounds of one download, all explicit.");
    limits
        .def(
            "__init__",
            [](PyDownloadLimits* self, nb::handle max_bytes, nb::handle timeout_seconds, nb::handle redirect_limit) {
                // All three numbers are converted before `self` is touched. If one conversion
                // throws, no half-built object is left behind, and the zero defaults of the struct
                // are not what Python sees.
                PyDownloadLimits value;
                value.max_bytes = arguments::unsigned64(max_bytes, "max_bytes");
                value.timeout_seconds = arguments::unsigned64(timeout_seconds, "timeout_seconds");
                value.redirect_limit = arguments::unsigned64(redirect_limit, "redirect_limit");
                // `self` points to storage that nanobind has allocated but not constructed, so
                // placement new is required; an assignment would treat raw memory as a live
                // object.
                new (self) PyDownloadLimits(value);
            },
            nb::kw_only(), nb::arg("max_bytes"), nb::arg("timeout_seconds"), nb::arg("redirect_limit"),
            nb::sig("def __init__(self, *, max_bytes: int, timeout_seconds: int, redirect_limit: int) -> None"))
        .def_prop_ro(
            "max_bytes", [](const PyDownloadLimits& l) { return l.max_bytes; }, "The most bytes a download may bring.")
        .def_prop_ro(
            "timeout_seconds", [](const PyDownloadLimits& l) { return l.timeout_seconds; },
            "The time a download may take in seconds.")
        .def_prop_ro(
            "redirect_limit", [](const PyDownloadLimits& l) { return l.redirect_limit; },
            "The most redirects followed.")
        .def("__repr__", [](const PyDownloadLimits& l) {
            // Prints the keywords of the constructor, so the text can be pasted back as a call:
            // DownloadLimits(max_bytes=1000000, timeout_seconds=30, redirect_limit=3). The numbers
            // are those given, before any cap.
            return "DownloadLimits(max_bytes=" + std::to_string(l.max_bytes) +
                   ", timeout_seconds=" + std::to_string(l.timeout_seconds) +
                   ", redirect_limit=" + std::to_string(l.redirect_limit) + ")";
        });
    attach(m, limits);

    // Inside this module the name `list` means this function, so the signature spells its return
    // type typing.List. The path arguments are bare handles, which say nothing about accepted
    // types; the signature string does.
    m.def(
        "list",
        [](nb::handle manifest_argument, nb::handle directory_argument) {
            const std::string manifest_path = arguments::text_path(manifest_argument, "manifest");
            const std::optional<std::string> directory = optional_path(directory_argument, "directory");
            // Declared outside the inner block so that it outlives the release of the lock. It
            // starts as a success with an empty vector and is overwritten by the assignment below.
            std::expected<std::vector<engine::data::Verified>, DataError> records;
            {
                nb::gil_scoped_release unlocked;
                // The lambda states its return type because `return out` alone would make it a
                // plain vector, and with_manifest needs an expected to carry a load error.
                // Captures by reference are fine since the lambda runs within this call.
                records = with_manifest(manifest_path,
                                        [&](const engine::data::Manifest& manifest)
                                            -> std::expected<std::vector<engine::data::Verified>, DataError> {
                                            // Looked up once, so that every entry is checked
                                            // against the same directory.
                                            const std::string dir = directory_of(directory);
                                            std::vector<engine::data::Verified> out;
                                            for (const auto& e : manifest.entries())
                                                out.push_back(engine::data::check(e, dir));
                                            return out;
                                        });
            }
            // The result is settled first, so when the manifest fails to load the exception leaves
            // before a Python list is created.
            return entry_list(settle(std::move(records)));
        },
        nb::arg("manifest"), nb::arg("directory").none() = nb::none(),
        nb::sig("def list(manifest: str | os.PathLike[str], directory: str | os.PathLike[str] | "
                "None = None) -> typing.List[korvalin.data.DataEntry]"),
        "Every entry of `manifest` with the state of its cache file; no network.");

    m.def(
        "verify",
        [](nb::handle manifest_argument, nb::handle directory_argument, std::optional<std::string> name) {
            const std::string manifest_path = arguments::text_path(manifest_argument, "manifest");
            const std::optional<std::string> directory = optional_path(directory_argument, "directory");
            std::expected<std::vector<engine::data::Verified>, DataError> records;
            {
                // The destructor at the end of this block takes the lock back, also when an
                // exception passes through. The code after the block relies on that to create
                // Python objects.
                nb::gil_scoped_release unlocked;
                records = with_manifest(manifest_path, [&](const engine::data::Manifest& manifest) {
                    // Selection by name is left to the engine. The view is built from the string
                    // that the lambda owns, so no copy is made and it stays valid for the whole
                    // call.
                    return engine::data::verify(manifest, directory_of(directory),
                                                name ? std::optional<std::string_view>(*name) : std::nullopt);
                });
            }
            return entry_list(settle(std::move(records)));
        },
        nb::arg("manifest"), nb::arg("directory").none() = nb::none(), nb::kw_only(),
        nb::arg("name").none() = nb::none(),
        nb::sig("def verify(manifest: str | os.PathLike[str], directory: str | os.PathLike[str] "
                "| None = None, *, name: str | None = None) -> typing.List[korvalin.data.DataEntry]"),
        "Re-reads the cache files of `manifest` (or the one `name`); no network.");

    m.def(
        "fetch",
        [](nb::handle manifest_argument, std::string name, nb::handle limits_argument, nb::handle directory_argument,
           bool replace) {
            const std::string manifest_path = arguments::text_path(manifest_argument, "manifest");
            // Runs before the cast below, so a wrong type raises an error that names the argument.
            // Instances of Python subclasses of DownloadLimits pass too.
            if (!nb::isinstance<PyDownloadLimits>(limits_argument)) {
                PyErr_Format(PyExc_TypeError, "argument 'limits' must be DownloadLimits, not %s",
                             Py_TYPE(limits_argument.ptr())->tp_name);
                // PyErr_Format has already set the Python error; this exception picks it up and
                // carries it through the C++ frames. Both steps need the interpreter lock.
                throw nb::python_error();
            }
            // A converted copy, taken while the lock is held. The unlocked block works on this
            // value and leaves the Python object alone.
            const engine::download::DownloadLimits bounds =
                download_limits(nb::cast<const PyDownloadLimits&>(limits_argument));
            const std::optional<std::string> directory = optional_path(directory_argument, "directory");
            std::expected<engine::data::Fetched, DataError> stored;
            {
                nb::gil_scoped_release unlocked;
                stored = with_manifest(manifest_path, [&](const engine::data::Manifest& manifest) {
                    // `replace` is passed through unchanged and is false unless the caller sets
                    // it. The directory is resolved here, after the manifest has loaded, just as
                    // in `list` and `verify`.
                    return engine::data::fetch(manifest, name, directory_of(directory), replace, bounds);
                });
            }
            // Returned by value, so nanobind moves it into a new Python object that owns it.
            return PyFetched{settle(std::move(stored))};
        },
        nb::arg("manifest"), nb::arg("name"), nb::arg("limits"), nb::arg("directory").none() = nb::none(),
        nb::kw_only(), nb::arg("replace") = false,
        nb::sig("def fetch(manifest: str | os.PathLike[str], name: str, limits: "
                "korvalin.data.DownloadLimits, directory: str | os.PathLike[str] | None = None, *, replace: bool = "
                "False) -> korvalin.data.Fetched"),
        "Downloads `name`, converts and validates it, and stores it in the cache.\n\n"
        "The only call that uses the network. The bytes are accepted only when their\n"
        "SHA-256 matches the manifest; the resource bounds are the caller's.");
}

}  // namespace korvalin::python
