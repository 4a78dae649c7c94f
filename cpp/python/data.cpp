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
#include "python/arguments.hpp"
#include "python/class_scope.hpp"
#include "python/error.hpp"
#include "python/registration.hpp"
#include "python/repr_text.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

using engine::data::DataError;
using engine::data::Status;

// Turns Python calls into reads of a directory of cached tables, or into a download that fills it.
// Each module function converts its Python arguments first, then gives up the interpreter lock and
// runs the engine through with_manifest, whose outcome comes back as an expected value. With the
// lock held again, settle either throws the error or yields the value, which leaves wrapped in one
// of the small structs bound as Python classes. The process-wide table store is consulted when the
// caller names no directory.
struct PyDownloadLimits {
    std::uint64_t max_bytes = 0;
    std::uint64_t timeout_seconds = 0;
    std::uint64_t redirect_limit = 0;
};

// A snapshot: the properties read the stored record and do not look at the disk again, so a cache
// file that changes later shows its new state only after another `list` or `verify`.
struct PyDataEntry {
    engine::data::Verified record;
};

struct PyFetched {
    engine::data::Fetched value;
};

// These words are part of the Python interface, since the `status` property hands them out
// unchanged. They are string literals, so the returned view outlives the call.
std::string_view state_word(Status::State state) {
    switch (state) {
        case Status::State::Missing: return "missing";
        case Status::State::Current: return "current";
        case Status::State::Stale: return "stale";
        case Status::State::Invalid: return "invalid";
    }
    // Reached by a value that matches no case above. The switch has no default label, so compilers
    // can still warn when an enumerator is added without a word.
    return "missing";
}

// Decides when the `detail` property gives text. For the other states Python sees None, even if
// the record carries a text.
bool has_detail(const Status& status) {
    return status.state == Status::State::Stale || status.state == Status::State::Invalid;
}

// The cache directory: the argument, else the data directory of the
// process-wide table store.
std::string directory_of(const std::optional<std::string>& given) {
    // Presence decides, not content: an empty string that was passed in is returned as it is and
    // does not fall back to the store.
    if (given) return *given;
    return chem::TableStore::global()->data_dir();
}

// None becomes an empty optional, which directory_of resolves later. Any other object goes through
// the path conversion, so this must run while the interpreter lock is held.
std::optional<std::string> optional_path(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return arguments::text_path(value, name);
}

// Builds Python objects, so the lock must be held. The order of the records is kept, and no
// records give an empty list, not None.
nb::list entry_list(std::vector<engine::data::Verified> records) {
    nb::list out;
    for (auto& record : records) out.append(nb::cast(PyDataEntry{std::move(record)}));
    return out;
}

// The caps are applied here and not in the constructor, so the Python properties go on showing the
// numbers the caller gave.
engine::download::DownloadLimits download_limits(const PyDownloadLimits& limits) {
    engine::download::DownloadLimits out;
    out.max_bytes = limits.max_bytes;
    // Capping comes before the narrowing cast: 5000000000 becomes 4294967295, where the cast alone
    // would wrap it to 705032704.
    out.redirect_limit = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(limits.redirect_limit, std::numeric_limits<std::uint32_t>::max()));
    // The largest number of whole seconds whose milliseconds still fit the signed count. With a
    // 64-bit count this is 9223372036854775.
    constexpr std::uint64_t most_seconds =
        static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
    // The minimum is taken before the multiplication, because the product could otherwise wrap
    // before the cap applied. A timeout of 30 becomes 30000 milliseconds.
    out.timeout = std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::min(limits.timeout_seconds, most_seconds) * 1000));
    return out;
}

// Loads the manifest and hands it to `body`, which returns an expected of
// the same error type.
template <class Body>
auto with_manifest(const std::string& path, Body body) -> decltype(body(std::declval<engine::data::Manifest&>())) {
    auto manifest = engine::data::Manifest::load(path);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // The manifest is a local of this call, so what `body` returns must not refer to it.
    return body(*manifest);
}

// The step from expected values to exceptions: a result is unwrapped here, or its error is thrown
// for Python.
template <class T>
T settle(std::expected<T, DataError> result) {
    if (!result) throw error::kernel(result.error());
    return std::move(*result);
}

}  // namespace

void bind_data(nb::module_& m) {
    nb::class_<PyDataEntry> entry(declared_scope("korvalin.data"), "DataEntry",
                                  "One manifest entry and the state of its cache file.");
    entry.def_prop_ro("name", [](const PyDataEntry& e) { return e.record.entry.name; })
        .def_prop_ro("version", [](const PyDataEntry& e) { return e.record.entry.version; })
        .def_prop_ro("licence", [](const PyDataEntry& e) { return e.record.entry.licence; })
        .def_prop_ro("path", [](const PyDataEntry& e) { return arguments::path_object(e.record.path); })
        .def_prop_ro("status", [](const PyDataEntry& e) { return std::string(state_word(e.record.status.state)); },
                     "`missing`, `current`, `stale` or `invalid`.")
        .def_prop_ro(
            "detail",
            [](const PyDataEntry& e) -> std::optional<std::string> {
                if (!has_detail(e.record.status)) return std::nullopt;
                return e.record.status.detail;
            },
            "Why the entry is stale or invalid; `None` otherwise.")
        .def("__repr__", [](const PyDataEntry& e) {
            return "DataEntry(" + e.record.entry.name + ", " + e.record.entry.version + ", " +
                   e.record.status.display() + ")";
        });
    attach(m, entry);

    nb::class_<PyFetched> fetched(declared_scope("korvalin.data"), "Fetched", "A table that `fetch` just stored.");
    fetched.def_prop_ro("path", [](const PyFetched& f) { return arguments::path_object(f.value.path); })
        .def_prop_ro("bytes", [](const PyFetched& f) { return f.value.bytes; })
        .def_prop_ro("rows", [](const PyFetched& f) { return f.value.rows; })
        .def("__repr__", [](const PyFetched& f) {
            return "Fetched(" + f.value.path + ", rows=" + std::to_string(f.value.rows) + ")";
        });
    attach(m, fetched);

    nb::class_<PyDownloadLimits> limits(declared_scope("korvalin.data"), "DownloadLimits",
                                        "DownloadLimits(*, max_bytes, timeout_seconds, redirect_limit)\n--\n\n"
                                        "The resource bounds of one download, all explicit.");
    limits
        .def(
            "__init__",
            [](PyDownloadLimits* self, nb::handle max_bytes, nb::handle timeout_seconds, nb::handle redirect_limit) {
                // Filled as a local first, so that a conversion that throws leaves `self`
                // unconstructed.
                PyDownloadLimits value;
                value.max_bytes = arguments::unsigned64(max_bytes, "max_bytes");
                value.timeout_seconds = arguments::unsigned64(timeout_seconds, "timeout_seconds");
                value.redirect_limit = arguments::unsigned64(redirect_limit, "redirect_limit");
                // nanobind passes raw storage to `__init__`, so the object has to be constructed
                // in place, not assigned.
                new (self) PyDownloadLimits(value);
            },
            nb::kw_only(), nb::arg("max_bytes"), nb::arg("timeout_seconds"), nb::arg("redirect_limit"))
        .def_prop_ro("max_bytes", [](const PyDownloadLimits& l) { return l.max_bytes; })
        .def_prop_ro("timeout_seconds", [](const PyDownloadLimits& l) { return l.timeout_seconds; })
        .def_prop_ro("redirect_limit", [](const PyDownloadLimits& l) { return l.redirect_limit; })
        .def("__repr__", [](const PyDownloadLimits& l) {
            return "DownloadLimits(max_bytes=" + std::to_string(l.max_bytes) +
                   ", timeout_seconds=" + std::to_string(l.timeout_seconds) +
                   ", redirect_limit=" + std::to_string(l.redirect_limit) + ")";
        });
    attach(m, limits);

    m.def(
        "list",
        [](nb::handle manifest_argument, nb::handle directory_argument) {
            // Both arguments become C++ strings before the lock is released, since the unlocked
            // block may not touch Python objects.
            const std::string manifest_path = arguments::text_path(manifest_argument, "manifest");
            const std::optional<std::string> directory = optional_path(directory_argument, "directory");
            std::expected<std::vector<engine::data::Verified>, DataError> records;
            {
                nb::gil_scoped_release unlocked;
                records = with_manifest(manifest_path, [&](const engine::data::Manifest& manifest)
                                            -> std::expected<std::vector<engine::data::Verified>, DataError> {
                    // Resolved once for all entries, and only after the manifest has loaded; a
                    // manifest that fails to load returns before the table store is asked.
                    const std::string dir = directory_of(directory);
                    std::vector<engine::data::Verified> out;
                    for (const auto& e : manifest.entries()) out.push_back(engine::data::check(e, dir));
                    return out;
                });
            }
            // Outside the unlocked block on purpose of order: entry_list needs the lock, which the
            // end of that block takes back.
            return entry_list(settle(std::move(records)));
        },
        nb::arg("manifest"), nb::arg("directory").none() = nb::none(),
        nb::sig("def list(manifest, directory=None)"),
        "Every entry of `manifest` with the state of its cache file; no network.");

    m.def(
        "verify",
        [](nb::handle manifest_argument, nb::handle directory_argument, std::optional<std::string> name) {
            const std::string manifest_path = arguments::text_path(manifest_argument, "manifest");
            const std::optional<std::string> directory = optional_path(directory_argument, "directory");
            std::expected<std::vector<engine::data::Verified>, DataError> records;
            {
                nb::gil_scoped_release unlocked;
                records = with_manifest(manifest_path, [&](const engine::data::Manifest& manifest) {
                    // The optional view passed for `name` points into the lambda's own parameter,
                    // which lives until the call is over. Without a name the engine gets an empty
                    // optional.
                    return engine::data::verify(manifest, directory_of(directory),
                                                name ? std::optional<std::string_view>(*name) : std::nullopt);
                });
            }
            return entry_list(settle(std::move(records)));
        },
        nb::arg("manifest"), nb::arg("directory").none() = nb::none(), nb::kw_only(),
        nb::arg("name").none() = nb::none(), nb::sig("def verify(manifest, directory=None, *, name=None)"),
        "Re-reads the cache files of `manifest` (or the one `name`); no network.");

    m.def(
        "fetch",
        [](nb::handle manifest_argument, std::string name, nb::handle limits_argument,
           nb::handle directory_argument, bool replace) {
            const std::string manifest_path = arguments::text_path(manifest_argument, "manifest");
            // Checked by hand because `limits` arrives as a bare handle. Passing a dict gives
            // "argument 'limits' must be DownloadLimits, not dict".
            if (!nb::isinstance<PyDownloadLimits>(limits_argument)) {
                PyErr_Format(PyExc_TypeError, "argument 'limits' must be DownloadLimits, not %s",
                             Py_TYPE(limits_argument.ptr())->tp_name);
                throw nb::python_error();
            }
            // Copied out of the Python object now, so the download does not read that object while
            // the lock is released.
            const engine::download::DownloadLimits bounds =
                download_limits(nb::cast<const PyDownloadLimits&>(limits_argument));
            const std::optional<std::string> directory = optional_path(directory_argument, "directory");
            std::expected<engine::data::Fetched, DataError> stored;
            {
                nb::gil_scoped_release unlocked;
                stored = with_manifest(manifest_path, [&](const engine::data::Manifest& manifest) {
                    return engine::data::fetch(manifest, name, directory_of(directory), replace, bounds);
                });
            }
            // On failure settle throws before a Fetched is made, so Python gets either a complete
            // result or an exception.
            return PyFetched{settle(std::move(stored))};
        },
        nb::arg("manifest"), nb::arg("name"), nb::arg("limits"), nb::arg("directory").none() = nb::none(),
        nb::kw_only(), nb::arg("replace") = false,
        nb::sig("def fetch(manifest, name, limits, directory=None, *, replace=False)"),
        "Downloads `name`, converts and validates it, and stores it in the cache.\n\n"
        "The only call that uses the network. The bytes are accepted only when their\n"
        "SHA-256 matches the manifest; the resource bounds are the caller's.");
}

}  // namespace korvalin::python
