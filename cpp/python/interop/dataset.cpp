// ManifestEntry, Dataset and DatasetSplit of the interop submodule.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "engine/facade/read.hpp"
#include "interop/dataset/manifest.hpp"
#include "interop/dataset/splitting.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "python/interop/atom_tables.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python::interop {
namespace {

namespace ds = korvalin::interop::dataset;

// Binds a dataset manifest to Python as three classes: the list of entries, one entry, and the
// partitions of a split. Each wrapper struct holds a C++ value, and results return to Python as
// new objects that make builds from the type handles, so add_dataset_classes has to run first.
// Arguments are converted and checked while the GIL is held; reading a manifest, splitting and
// loading a structure then work on C++ values with the GIL released. Their failures travel as
// expected values and are thrown once the GIL is held again.
struct PyManifestEntry {
    ds::ManifestEntry entry;
};
struct PyDataset {
    ds::Dataset dataset;
};
struct PyDatasetSplit {
    ds::DatasetSplit split;
};

// The three handles own no reference. add_dataset_classes sets them as soon as each class exists,
// and make needs them to allocate instances, so no wrapped result can be built before that.
nb::handle entry_type;
nb::handle dataset_type;
nb::handle split_type;

// Builds a Python instance around a finished C++ value without going through `__init__`. Nothing
// checks that type is the class bound for T, so a caller has to pass the matching handle.
template <class T, class Value>
nb::object make(nb::handle type, Value value) {
    // inst_alloc gives raw storage with no T in it. The placement new fills it, and only then does
    // inst_mark_ready tell nanobind that the instance is usable and that its destructor must run.
    // Marking it earlier would let a throwing constructor leave an object whose destructor runs on
    // garbage.
    nb::object object = nb::inst_alloc(type);
    new (nb::inst_ptr<T>(object)) T{std::move(value)};
    nb::inst_mark_ready(object);
    return object;
}

nb::object wrap_dataset(ds::Dataset dataset) { return make<PyDataset>(dataset_type, std::move(dataset)); }

std::optional<double> optional_number(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    // A str is turned away before geometry::number sees it, so "2.5" gives a TypeError with the
    // argument's name and is not a candidate for conversion.
    if (nb::isinstance<nb::str>(value)) {
        throw nb::type_error((std::string("'") + name + "' must be a real number or None").c_str());
    }
    return geometry::number(value, name);
}

std::optional<std::string> optional_text(nb::handle value, const char* name) {
    // None becomes an empty optional, while an empty str goes on to geometry::text as a given
    // value; the two are not the same.
    if (value.is_none()) return std::nullopt;
    return geometry::text(value, name);
}

std::optional<std::uint64_t> optional_count(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return geometry::count(value, name);
}

std::string path_text(nb::handle value, const char* name) {
    // Runs the shared path conversion inside geometry::argument, under the same name, as index and
    // ratios do for their own conversions.
    return geometry::argument(name, [&] { return path_argument(value, name); });
}

// Copies the Python dict into an ordered map. The sorted keys matter later: same_entry walks two
// such maps side by side.
std::map<std::string, double> statistics_argument(nb::handle value) {
    if (!PyDict_Check(value.ptr())) throw nb::type_error("'statistics' must be a dict of str to real numbers");
    std::map<std::string, double> out;
    for (auto [key, item] : nb::borrow<nb::dict>(value)) {
        // Keys must be str, and a str as a value is refused even if it spells a number: {"rmsd":
        // "1.5"} raises, {"rmsd": 1.5} is stored.
        if (!nb::isinstance<nb::str>(key) || nb::isinstance<nb::str>(item)) {
            throw nb::type_error("'statistics' must be a dict of str to real numbers");
        }
        out[nb::cast<std::string>(key)] = geometry::number(item, "statistics");
    }
    return out;
}

std::int64_t index_argument(nb::handle value) {
    return geometry::argument("index", [&] {
        // PyNumber_Index takes an int or any object with `__index__`, such as a NumPy integer, and
        // sets a TypeError for a float or a slice. It returns a new reference.
        PyObject* number = PyNumber_Index(value.ptr());
        if (number == nullptr) throw nb::python_error();
        // Taking ownership at once releases the reference on both the normal return and the throw
        // below.
        nb::object owned = nb::steal(number);
        const long long x = PyLong_AsLongLong(number);
        // -1 is a legal index as well as the error result of PyLong_AsLongLong, so the pending
        // exception decides which one it is. An int beyond 64 bits ends up here.
        if (x == -1 && PyErr_Occurred()) throw nb::python_error();
        return static_cast<std::int64_t>(x);
    });
}

// Maps a Python index, which may count from the end, to a position in the dataset. With 5 entries,
// 4 and -1 both give 4, -5 gives 0, and 5 or -6 raise. An empty dataset refuses every index, since
// no value lies in [-0, 0).
std::size_t position(const ds::Dataset& dataset, std::int64_t index) {
    const auto n = static_cast<std::int64_t>(dataset.size());
    if (index < -n || index >= n) throw error::index("dataset index is out of range");
    return static_cast<std::size_t>(index < 0 ? n + index : index);
}

// Rust-style path components: the root, then the names, with empty and
// inner "." components dropped (a leading "." is kept).
std::vector<std::string> components(const std::string& path) {
    // "a//b/./c/" gives a, b, c and "/a" gives "/", a. A ".." is kept as a name, so "a/../b" and
    // "b" stay different; nothing is looked up on disk.
    std::vector<std::string> out;
    const bool absolute = !path.empty() && path[0] == '/';
    if (absolute) out.emplace_back("/");
    std::size_t named = 0;
    std::size_t i = 0;
    // The bound includes path.size() so that the piece after a trailing slash is visited too; it
    // is empty and gets dropped. Since i becomes end + 1, the loop ends after the last piece, and
    // an empty path yields no components.
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(i, end - i);
        if (!part.empty()) {
            // A "." survives only as the very first component of a relative path: "./a" gives ".",
            // a, while "a/./b" gives a, b and "/./a" gives "/", a.
            if (part != "." || (named == 0 && !absolute)) out.push_back(part);
            // Dropped "." components are counted as well, so the count says whether any non-empty
            // piece has been seen, not how many were kept.
            ++named;
        }
        i = end + 1;
    }
    return out;
}

// Field by field equality behind `__eq__`. Paths are compared by components, so "data//x.cif"
// equals "data/x.cif" but not "./data/x.cif". A field added to ManifestEntry has to be added here
// too, or entries that differ in it will compare equal.
bool same_entry(const ds::ManifestEntry& a, const ds::ManifestEntry& b) {
    auto same_resolution = [](const std::optional<float>& x, const std::optional<float>& y) {
        // Two absent resolutions are equal, and an absent one differs from any present one. The
        // check comes first because the next line reads *y on the strength of x alone.
        if (x.has_value() != y.has_value()) return false;
        return !x || *x == *y;
    };
    // The sizes must agree before the loop, which tests only the end of a and would otherwise run
    // j past the end of b.
    if (a.statistics.size() != b.statistics.size()) return false;
    for (auto i = a.statistics.begin(), j = b.statistics.begin(); i != a.statistics.end(); ++i, ++j) {
        // Values are compared exactly, with no tolerance. A NaN equals nothing, so an entry with a
        // NaN statistic would not even equal itself.
        if (i->first != j->first || !(i->second == j->second)) return false;
    }
    return a.id == b.id && components(a.path.native()) == components(b.path.native()) && a.atom_count == b.atom_count &&
           same_resolution(a.resolution, b.resolution) && a.method == b.method &&
           a.deposition_date == b.deposition_date && a.sequence == b.sequence &&
           a.structure_cluster == b.structure_cluster && a.tags == b.tags;
}

// The identifier quoted and escaped as the entry's repr shows it.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    std::size_t i = 0;
    auto hex = [](char32_t c) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
        return std::string(buffer);
    };
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the UTF-8 sequence: 0x41 is one byte, 0xC3 starts two,
        // 0xE2 three, and what remains counts as four.
        std::size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
        // A sequence cut off by the end of the string is shortened to the bytes that are left, so
        // the reads below stay inside text.
        if (i + length > text.size()) length = text.size() - i;
        // The shift leaves the payload bits of the lead byte. For the bytes C3 A9 the length is 2,
        // 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
        char32_t c = length == 1 ? b : b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x300 && c < 0x370)) {
                    out += hex(c);
                } else {
                    out.append(text, i, length);
                }
        }
        i += length;
    }
    return out + "\"";
}

nb::object optional_str(const std::optional<std::string>& value) {
    // The explicit size keeps a NUL inside the text; with the pointer alone the string would end
    // there.
    return value ? nb::object(nb::str(value->c_str(), value->size())) : nb::none();
}

// Turns a dataset error into a Python exception and does not return: both paths throw. Callers
// depend on that, because they dereference the expected value right after `if (!x) raise(...)`.
void raise(const ds::DatasetError& err) {
    // An entry without the field its strategy needs is a fault of the
    // caller's entries, not of geometry: KorvalinValueError, as for every
    // argument, with the entry named.
    if (err.kind == ds::DatasetError::Kind::MissingSplitField) {
        nb::dict kwargs;
        kwargs["remedy"] = "give every entry its " + err.field + ", or split by a strategy that does not need one";
        throw error::as_error(error::call_class("KorvalinValueError", err.message(), kwargs));
    }
    throw error::kernel(err);
}

// Reads one structure from the path its entry holds. The dataset keeps no loaded structure, so
// calling it twice for the same index reads the file twice.
nb::object load_entry(const PyDataset& self, nb::handle index) {
    // The index is resolved before the GIL is released, since its conversion calls into Python and
    // may throw a Python error.
    const std::size_t at = position(self.dataset, index_argument(index));
    // A private copy for the section without the GIL, which then does not touch the Python-owned
    // object while other threads run.
    const ds::Dataset held = self.dataset;
    // The optional starts empty, is filled inside the released scope and is read after it. That
    // way no Python exception is created while the GIL is not held.
    std::optional<std::expected<core::ReadOutcome, core::Findings>> outcome;
    {
        nb::gil_scoped_release released;
        const std::string path = held.at(at).path.native();
        const core::ReadOptions options{};
        auto input = core::InputBuffer::open(path, options.limits);
        if (!input) {
            // A failure to open is wrapped as findings, the same error type that reading returns,
            // so one check after the scope handles both.
            outcome.emplace(std::unexpected(core::Findings(std::move(input.error()))));
        } else {
            const std::filesystem::path p(path);
            std::optional<std::string> name;
            // The file name goes to the reader along with the buffer. A path such as "dir/" or one
            // that ends in "." or ".." has no usable name, and the reader is then given none.
            if (p.has_filename() && p.filename() != "." && p.filename() != "..") name = p.filename().string();
            // The string_view points into name, which therefore has to live until read_buffer
            // returns.
            outcome.emplace(engine::facade::read_buffer(
                *input, name ? std::optional<std::string_view>(*name) : std::nullopt, options));
        }
    }
    if (!*outcome) throw error::findings_error((*outcome).error().diagnostics);
    return PyStructure::wrap(std::move((*outcome)->structure));
}

// Checks proceed in a fixed order: types of all arguments, then the strategy with its companion
// value, then the sum of the ratios, and last the split itself. With several faults in one call,
// the first in that order is the one reported.
nb::object split_dataset(const PyDataset& self, nb::handle strategy, nb::handle ratios, nb::handle threshold,
                         nb::handle seed) {
    const std::string word = geometry::text(strategy, "strategy");
    std::array<double, 3> values{};
    geometry::argument("ratios", [&] {
        // A list of three numbers is refused; a subclass of tuple, such as a named tuple, passes.
        if (!PyTuple_Check(ratios.ptr()) || PyTuple_Size(ratios.ptr()) != 3) {
            throw nb::type_error("'ratios' must be a tuple of three real numbers");
        }
        for (Py_ssize_t i = 0; i < 3; ++i) {
            // PyTuple_GetItem returns a borrowed reference, which a handle holds without counting.
            // The tuple itself keeps the item alive.
            nb::handle item(PyTuple_GetItem(ratios.ptr(), i));
            if (nb::isinstance<nb::str>(item)) throw nb::type_error("'ratios' must be a tuple of three real numbers");
            values[static_cast<std::size_t>(i)] = geometry::number(item, "ratios");
        }
        // geometry::argument is used here for its error handling only; the returned 0 is discarded
        // and the numbers arrive through values.
        return 0;
    });
    const std::optional<double> threshold_value = optional_number(threshold, "threshold");
    const std::optional<std::uint64_t> seed_value = optional_count(seed, "seed");
    // The word is combined with both optional values in one step, so a threshold or seed that is
    // missing or out of place is judged together with the strategy.
    auto chosen = ds::SplitStrategy::from_parts(word, threshold_value, seed_value);
    if (!chosen) {
        // A known strategy without its companion keyword is refused too.
        throw error::kernel(chosen.error().to_diagnostic().with_context(
            error::kRemedyLabel,
            "give the strategy one of sequence-identity (with threshold=), random (with seed=), structural-cluster "
            "or temporal (with neither)"));
    }
    // NaN, infinity and negative ratios are sorted out first, so the sum below is taken over
    // ordinary numbers.
    const bool finite =
        std::all_of(values.begin(), values.end(), [](double r) { return std::isfinite(r) && r >= 0.0; });
    // The training share must be above zero, while validation and test may be zero: (0.8, 0.2,
    // 0.0) passes and (0.0, 0.5, 0.5) does not. The tolerance of 1e-9 absorbs rounding, as in
    // (0.7, 0.2, 0.1), but (0.33, 0.33, 0.33) is refused.
    if (!finite || values[0] == 0.0 || std::abs(((values[1] + values[0]) + values[2]) - 1.0) > 1e-9) {
        raise(ds::DatasetError::make(ds::DatasetError::Kind::InvalidSplitRatios));
    }
    // As in load_entry, the work without the GIL gets its own copy; the strategy and the ratios
    // are plain C++ values by now.
    const ds::Dataset held = self.dataset;
    std::optional<std::expected<ds::DatasetSplit, ds::DatasetError>> result;
    {
        nb::gil_scoped_release released;
        result.emplace(ds::split(held, ds::SplitOptions{*chosen, values}));
    }
    if (!*result) raise((*result).error());
    return make<PyDatasetSplit>(split_type, std::move(**result));
}

}  // namespace

// Creates the three classes, stores their handles, then adds the members and attaches the classes
// to the module at the end.
void add_dataset_classes(nb::module_& m) {
    nb::class_<PyDataset> dataset(declared_scope("korvalin.interop"), "Dataset",
                                  "An immutable, lazy list of structures described by a manifest.\n\n"
                                  "Filtering, splitting and batching read only the manifest; a structure is\n"
                                  "loaded when `load` asks for it.");
    dataset_type = dataset;
    nb::class_<PyDatasetSplit> split(declared_scope("korvalin.interop"), "DatasetSplit",
                                     "The three partitions of a split, and what the policy warns about.");
    split_type = split;
    nb::class_<PyManifestEntry> entry(declared_scope("korvalin.interop"), "ManifestEntry",
                                      "One structure of a dataset and what is known of it without loading it.");
    entry_type = entry;

    dataset
        .def(
            "__init__",
            [](PyDataset* self, nb::handle entries) {
                // A str is itself a sequence and would otherwise fail later, one character at a
                // time. PySequence_Check turns away generators, sets and dicts.
                if (nb::isinstance<nb::str>(entries) || !PySequence_Check(entries.ptr())) {
                    throw nb::type_error("'entries' must be a sequence of ManifestEntry");
                }
                std::vector<ds::ManifestEntry> copies;
                for (nb::handle item : nb::borrow<nb::sequence>(entries)) {
                    if (!nb::isinstance<PyManifestEntry>(item)) {
                        throw nb::type_error("'entries' must be a sequence of ManifestEntry");
                    }
                    // The entry is copied out of its Python object, so the dataset does not depend
                    // on the caller's list or its items afterwards.
                    copies.push_back(nb::cast<const PyManifestEntry&>(item).entry);
                }
                auto made = ds::Dataset::create(std::move(copies));
                if (!made) raise(made.error());
                // nanobind passes self as unconstructed storage. The placement new comes last so
                // that each failure above leaves it untouched.
                new (self) PyDataset{std::move(*made)};
            },
            nb::arg("entries"),
            nb::sig("def __init__(self, entries: typing.Sequence[korvalin.interop.ManifestEntry]) -> "
                    "None"))
        .def_static(
            "from_manifest",
            [](nb::handle path) {
                // The path is converted here because that needs Python; only the reading and
                // parsing below run without the GIL.
                const std::string target = path_text(path, "path");
                std::optional<std::expected<ds::Dataset, ds::DatasetError>> made;
                {
                    nb::gil_scoped_release released;
                    made.emplace(ds::Dataset::from_manifest(target));
                }
                if (!*made) raise((*made).error());
                return wrap_dataset(std::move(**made));
            },
            nb::arg("path"), nb::sig("def from_manifest(path: str | os.PathLike[str]) -> korvalin.interop.Dataset"),
            "Reads a JSON manifest: a list of entries, or an object with `entries`.")
        .def_prop_ro(
            "entries",
            [](const PyDataset& self) {
                // Each access builds a new list of copied entries, so changing the list leaves the
                // dataset as it was. In a loop, fetch it once.
                nb::list out;
                for (std::size_t p = 0; p < self.dataset.size(); ++p) {
                    out.append(make<PyManifestEntry>(entry_type, self.dataset.at(p)));
                }
                return out;
            },
            "The selected entries in manifest order.",
            nb::sig("def entries(self, /) -> list[korvalin.interop.ManifestEntry]"))
        .def(
            "filter",
            [](const PyDataset& self, nb::handle resolution_below, nb::handle method, nb::handle minimum_atoms,
               nb::handle maximum_atoms, nb::handle tag) {
                ds::DatasetFilter filter;
                if (auto r = optional_number(resolution_below, "resolution_below")) {
                    // Resolutions are stored as float, so the bound is narrowed in the same way.
                    // 2.1 given here and 2.1 given to an entry become the same float, which a
                    // comparison of float with double would not see as equal.
                    filter.resolution_below = static_cast<float>(*r);
                }
                // None leaves a criterion unset, so a call without arguments passes a filter that
                // states nothing.
                filter.method = optional_text(method, "method");
                filter.minimum_atoms = optional_count(minimum_atoms, "minimum_atoms");
                filter.maximum_atoms = optional_count(maximum_atoms, "maximum_atoms");
                filter.tag = optional_text(tag, "tag");
                auto kept = self.dataset.filter(filter);
                if (!kept) raise(kept.error());
                return wrap_dataset(std::move(*kept));
            },
            nb::kw_only(), nb::arg("resolution_below").none() = nb::none(), nb::arg("method").none() = nb::none(),
            nb::arg("minimum_atoms").none() = nb::none(), nb::arg("maximum_atoms").none() = nb::none(),
            nb::arg("tag").none() = nb::none(),
            nb::sig("def filter(self, *, resolution_below: float | None = None, method: str | None = "
                    "None, minimum_atoms: int | None = None, maximum_atoms: int | None = None, tag: str | None = None) "
                    "-> korvalin.interop.Dataset"),
            "The entries that satisfy every stated criterion.")
        .def("split", &split_dataset, nb::arg("strategy"), nb::kw_only(), nb::arg("ratios"),
             nb::arg("threshold").none() = nb::none(), nb::arg("seed").none() = nb::none(),
             nb::sig("def split(self, strategy: str, *, ratios: tuple[float, float, float], "
                     "threshold: float | None = None, seed: int | None = None) -> korvalin.interop.DatasetSplit"),
             "Train, validation and test partitions under one stated strategy.\n\n"
             "`strategy` is \"sequence_identity\" (with `threshold`), \"random\" (with\n"
             "`seed`), \"structural_cluster\" or \"temporal\". The `ratios` (train,\n"
             "validation, test) are stated, not defaulted, and must sum to one.\n\n"
             "Sequence identity is counted over the whole global alignment of two\n"
             "sequences: matching columns divided by every column, gap columns included,\n"
             "so one residue against 120 is 1/120. Entries at or above `threshold` are\n"
             "grouped (single linkage) and each group stays in one partition. When the\n"
             "groups (or structure clusters) leave a partition a whole entry or more\n"
             "from its ratio's share, `warnings` says so with the fractions reached.\n"
             "An entry without the field its strategy needs raises a ValueError naming it.")
        .def(
            "batches",
            [](const PyDataset& self, nb::handle size) {
                const std::uint64_t n = geometry::count(size, "size");
                auto parts = self.dataset.batches(n);
                if (!parts) raise(parts.error());
                nb::list out;
                // Each part is moved into its own Dataset object, which leaves parts hollow; it is
                // not used after the loop.
                for (auto& part : *parts) out.append(wrap_dataset(std::move(part)));
                return out;
            },
            nb::arg("size"), nb::sig("def batches(self, size: int) -> list[korvalin.interop.Dataset]"),
            "Consecutive batches of at most `size` entries.")
        .def("load", &load_entry, nb::arg("index"), nb::sig("def load(self, index: int) -> korvalin.Structure"),
             "Reads the structure of entry `index`.")
        .def("__len__", [](const PyDataset& self) { return self.dataset.size(); })
        .def(
            "__getitem__",
            [](const PyDataset& self, nb::handle index) {
                // Returns a copy, so two reads of the same index give equal but distinct objects.
                // Slices are refused by index_argument.
                return make<PyManifestEntry>(entry_type,
                                             self.dataset.at(position(self.dataset, index_argument(index))));
            },
            nb::sig("def __getitem__(self, index: int, /) -> korvalin.interop.ManifestEntry"))
        .def("__repr__",
             [](const PyDataset& self) { return "Dataset(entries=" + std::to_string(self.dataset.size()) + ")"; });
    // Without this, Python would iterate through `__getitem__` with 0, 1, 2 and so on. With None,
    // iter() and a for loop raise TypeError, and callers go through `entries` instead.
    dataset.attr("__iter__") = nb::none();

    // Makes one getter for each partition from a pointer to member. The getter copies the
    // partition, so the returned Dataset outlives the split, and `split.train` is a new object at
    // each access.
    auto partition = [](ds::Dataset ds::DatasetSplit::* member) {
        return [member](const PyDatasetSplit& self) { return wrap_dataset(self.split.*member); };
    };
    split
        .def_prop_ro("train", partition(&ds::DatasetSplit::train), "The training partition.",
                     nb::sig("def train(self, /) -> korvalin.interop.Dataset"))
        .def_prop_ro("validation", partition(&ds::DatasetSplit::validation), "The validation partition.",
                     nb::sig("def validation(self, /) -> korvalin.interop.Dataset"))
        .def_prop_ro("test", partition(&ds::DatasetSplit::test), "The test partition.",
                     nb::sig("def test(self, /) -> korvalin.interop.Dataset"))
        .def_prop_ro(
            "warnings",
            [](const PyDatasetSplit& self) {
                nb::list out;
                for (const auto& w : self.split.warnings) out.append(nb::str(w.text.data(), w.text.size()));
                return out;
            },
            nb::sig("def warnings(self, /) -> list[str]"), "What the strategy cannot guarantee, in words.")
        .def("__repr__", [](const PyDatasetSplit& self) {
            return "DatasetSplit(train=" + std::to_string(self.split.train.size()) +
                   ", validation=" + std::to_string(self.split.validation.size()) +
                   ", test=" + std::to_string(self.split.test.size()) + ")";
        });

    entry
        .def(
            "__init__",
            [](PyManifestEntry* self, nb::handle id, nb::handle path, nb::handle atom_count, nb::handle resolution,
               nb::handle method, nb::handle deposition_date, nb::handle sequence, nb::handle structure_cluster,
               nb::handle tags, nb::handle statistics) {
                // The fields are gathered in a local entry and moved into self at the end, so a
                // bad argument throws before self is constructed. Conversion follows the parameter
                // order, and the first bad argument is the one reported.
                ds::ManifestEntry e;
                e.id = geometry::text(id, "id");
                e.path = path_text(path, "path");
                e.atom_count = geometry::count(atom_count, "atom_count");
                if (auto r = optional_number(resolution, "resolution")) e.resolution = static_cast<float>(*r);
                e.method = optional_text(method, "method");
                e.deposition_date = optional_text(deposition_date, "deposition_date");
                e.sequence = optional_text(sequence, "sequence");
                e.structure_cluster = optional_text(structure_cluster, "structure_cluster");
                e.tags = text_list(tags, "tags");
                // The contents are copied into a map. This also matters for the default, one dict
                // object shared by all calls, which is thereby never modified.
                e.statistics = geometry::argument("statistics", [&] { return statistics_argument(statistics); });
                new (self) PyManifestEntry{std::move(e)};
            },
            nb::arg("id"), nb::arg("path"), nb::arg("atom_count"), nb::kw_only(),
            nb::arg("resolution").none() = nb::none(), nb::arg("method").none() = nb::none(),
            nb::arg("deposition_date").none() = nb::none(), nb::arg("sequence").none() = nb::none(),
            nb::arg("structure_cluster").none() = nb::none(), nb::arg("tags").none() = nb::tuple(),
            nb::arg("statistics").none() = nb::dict(),
            nb::sig(
                "def __init__(self, id: str, path: str | os.PathLike[str], atom_count: int, *, "
                "resolution: float | None = None, method: str | None = None, deposition_date: str | None = None, "
                "sequence: str | None = None, structure_cluster: str | None = None, tags: typing.Sequence[str] = (), "
                "statistics: dict[str, float] = {}) -> None"))
        .def_prop_ro(
            "id", [](const PyManifestEntry& s) { return s.entry.id; }, "The entry identifier.")
        .def_prop_ro(
            "path",
            [](const PyManifestEntry& s) {
                return nb::module_::import_("pathlib").attr("Path")(s.entry.path.native());
            },
            "The path of the structure file.", nb::sig("def path(self, /) -> pathlib.Path"))
        .def_prop_ro(
            "atom_count", [](const PyManifestEntry& s) { return s.entry.atom_count; }, "The number of atoms.")
        .def_prop_ro(
            "resolution",
            [](const PyManifestEntry& s) -> nb::object {
                if (!s.entry.resolution) return nb::none();
                // The value went through float, so 2.1 comes back as about 2.0999999. Compare it
                // with a tolerance in Python.
                return nb::float_(static_cast<double>(*s.entry.resolution));
            },
            "The resolution in angstroms, or None.", nb::sig("def resolution(self, /) -> float | None"))
        .def_prop_ro(
            "method", [](const PyManifestEntry& s) { return optional_str(s.entry.method); },
            "The experimental method, or None.", nb::sig("def method(self, /) -> str | None"))
        .def_prop_ro(
            "deposition_date", [](const PyManifestEntry& s) { return optional_str(s.entry.deposition_date); },
            "The deposition date, or None.", nb::sig("def deposition_date(self, /) -> str | None"))
        .def_prop_ro(
            "sequence", [](const PyManifestEntry& s) { return optional_str(s.entry.sequence); },
            "The sequence, or None.", nb::sig("def sequence(self, /) -> str | None"))
        .def_prop_ro(
            "structure_cluster", [](const PyManifestEntry& s) { return optional_str(s.entry.structure_cluster); },
            "The structure cluster the entry belongs to, or None.",
            nb::sig("def structure_cluster(self, /) -> str | None"))
        .def_prop_ro(
            "tags",
            [](const PyManifestEntry& s) {
                nb::list out;
                for (const auto& t : s.entry.tags) out.append(nb::str(t.c_str(), t.size()));
                return out;
            },
            nb::sig("def tags(self, /) -> list[str]"), "The entry's tags.")
        .def_prop_ro(
            "statistics",
            [](const PyManifestEntry& s) {
                nb::dict out;
                // Keys come out in the sorted order of the map, not in the order of the dict that
                // was passed in.
                for (const auto& [k, v] : s.entry.statistics) out[nb::str(k.c_str(), k.size())] = v;
                return out;
            },
            nb::sig("def statistics(self, /) -> dict[str, float]"), "Numeric statistics of the entry by name.")
        .def("__repr__",
             [](const PyManifestEntry& s) {
                 return "ManifestEntry(id=" + quoted(s.entry.id) + ", atoms=" + std::to_string(s.entry.atom_count) +
                        ")";
             })
        .def(
            "__eq__",
            [](const PyManifestEntry& self, nb::handle other) -> nb::object {
                // NotImplemented lets Python ask the other operand and then fall back to identity,
                // so comparing an entry with 3 gives False and no exception.
                if (!nb::isinstance<PyManifestEntry>(other)) return nb::borrow(Py_NotImplemented);
                return nb::bool_(same_entry(self.entry, nb::cast<const PyManifestEntry&>(other).entry));
            },
            nb::sig("def __eq__(self, other: object, /) -> bool"))
        .def(
            "__ne__",
            [](nb::handle self, nb::handle other) -> nb::object {
                // Asks Python for the full == comparison and negates it, so the NotImplemented
                // fallback applies here too and != stays the opposite of ==.
                PyObject* equal = PyObject_RichCompare(self.ptr(), other.ptr(), Py_EQ);
                if (equal == nullptr) throw nb::python_error();
                nb::object owned = nb::steal(equal);
                // The other operand may answer == with any object, not just a bool, so its truth
                // value is taken, and taking it can itself raise.
                const int truth = PyObject_IsTrue(equal);
                if (truth < 0) throw nb::python_error();
                return nb::bool_(truth == 0);
            },
            nb::sig("def __ne__(self, other: object, /) -> bool"));
    // Entries compare by value and have no matching hash, so they are made unhashable: using one
    // in a set or as a dict key raises TypeError.
    entry.attr("__hash__") = nb::none();

    attach(m, dataset);
    attach(m, split);
    attach(m, entry);
}

}  // namespace korvalin::python::interop
