// korvalin.crystal: density maps, their statistics, histogram and
// interpolation, and MRC/CCP4 files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <expected>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "core/io/decode.hpp"
#include "core/io/file_handle.hpp"
#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/common/repr_text.hpp"
#include "xtal/map/density_map.hpp"
#include "xtal/map/map_sampling.hpp"

namespace nb = nanobind;

namespace korvalin::python::crystal {

namespace {

// Holds the grid behind a DensityMap as a shared pointer to a const map. The constructor and
// read_mrc fill a map completely before wrapping it here, and the methods below read it without
// changing it. That constness lets to_mrc encode the map with the interpreter lock released while
// other Python threads use the same object.
struct PyDensityMap {
    std::shared_ptr<const xtal::DensityMap> map;
};

// Result of summarise, filled one voxel at a time. count doubles as the divisor of the running
// mean, so it is raised before the mean is updated. minimum and maximum keep the voxel type float
// and are widened to double only when Python reads them.
struct PyMapStatistics {
    std::uint64_t count = 0;
    double mean = 0.0;
    double sigma = 0.0;
    float minimum = 0.0f;
    float maximum = 0.0f;
};

// Builds the Python exception for a statistics error kind and leaves the throw to the caller.
// Statistics, mask and histogram failures all pass through here, so they share one mapping from
// kind to diagnostic.
nb::python_error map_failure(xtal::MapStatisticsError::Kind kind) {
    return error::from_diagnostic(xtal::to_diagnostic(xtal::MapStatisticsError{kind}));
}

// The running mean and spread of the values `take` selects, in storage
// order; a selected non-finite value or an empty selection fails.
template <class Take>
PyMapStatistics summarise(const xtal::DensityMap& map, Take&& take) {
    // The method is Welford's update: one pass, no stored sum of squares, so large maps with a
    // mean far from zero lose little precision. For the values 2, 4, 9 the mean goes 2, 3, 5 and
    // sum goes 0, 2, 26, giving sigma = sqrt(26 / 3), about 2.94.
    PyMapStatistics out;
    double sum = 0.0;
    const std::size_t n = map.values.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Selection is tested before finiteness, so a NaN or infinity outside the mask does not
        // fail the call. Swapping the two tests would make masked_statistics reject maps whose bad
        // voxels the caller had masked out.
        if (!take(i)) continue;
        const float v = map.values[i];
        if (!std::isfinite(v)) throw map_failure(xtal::MapStatisticsError::Kind::NonFiniteVoxel);
        ++out.count;
        // The old mean has to be kept: the update of sum multiplies the deviation from the new
        // mean by the deviation from the old one. For the first value the new mean equals v, so
        // that product is zero.
        const double old_mean = out.mean;
        out.mean += (v - old_mean) / static_cast<double>(out.count);
        sum += (v - out.mean) * (v - old_mean);
        // The first selected value seeds both extremes. Without the count test the initial 0.0
        // would stay as the minimum of an all-positive map or the maximum of an all-negative one.
        if (out.count == 1 || v < out.minimum) out.minimum = v;
        if (out.count == 1 || v > out.maximum) out.maximum = v;
    }
    // Must come before the division below, which would otherwise be 0 / 0 and give a NaN sigma for
    // an empty map or a mask with no true voxel.
    if (out.count == 0) throw map_failure(xtal::MapStatisticsError::Kind::EmptySelection);
    // Divides by count, not count - 1, so this is the population value, and a single selected
    // voxel has sigma 0.
    out.sigma = std::sqrt(sum / static_cast<double>(out.count));
    return out;
}

// Reads the labels through PySequence_Fast, which gives direct item access for lists and tuples
// and makes a list of another sequence. Each item has to be a str already; nothing is converted
// with str().
std::vector<std::string> labels_argument(nb::handle value) {
    return geometry::argument("labels", [&] {
        // A str is itself a sequence of str in Python, so it is refused by name here; otherwise
        // "abc" would be taken as the three labels "a", "b" and "c".
        if (PyUnicode_Check(value.ptr()) || !PySequence_Check(value.ptr())) {
            PyErr_SetString(PyExc_TypeError, "'labels' must be a sequence of str");
            throw nb::python_error();
        }
        // PySequence_Fast returns a new reference, which steal takes over. items must stay alive
        // through the loop because PySequence_Fast_GET_ITEM hands out borrowed references.
        nb::object items = nb::steal(PySequence_Fast(value.ptr(), "'labels' must be a sequence of str"));
        if (!items.is_valid()) throw nb::python_error();
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
        std::vector<std::string> out;
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(items.ptr(), i);
            if (!PyUnicode_Check(item)) {
                PyErr_SetString(PyExc_TypeError, "'labels' must be a sequence of str");
                throw nb::python_error();
            }
            out.push_back(nb::cast<std::string>(nb::handle(item)));
        }
        return out;
    });
}

nb::tuple triple(const std::array<std::size_t, 3>& v) { return nb::make_tuple(v[0], v[1], v[2]); }

}  // namespace

// Registers DensityMap, MapStatistics and read_mrc. MapStatistics gets no constructor, so Python
// code obtains one only from the statistics methods.
void bind_maps(nb::module_& m) {
    nb::handle scope = declared_scope("korvalin.crystal");
    nb::class_<PyDensityMap> cls(scope, "DensityMap",
                                 "A scalar density grid: values on a regular grid of a unit cell.");
    // The map is assembled in a separate shared object and put into self by the last statement. An
    // argument that raises on the way therefore leaves nothing constructed in self, and the partly
    // filled map is freed by its shared pointer.
    cls.def(
           "__init__",
           [](PyDensityMap* self, nb::handle values, nb::handle cell, nb::handle sampling, nb::handle starts,
              nb::handle origin, nb::handle space_group, nb::handle labels) {
               // Runs before the typed cast below, so a wrong element type or number of dimensions
               // is reported by the array check under the name 'values'.
               geometry::argument("values", [&] { array::check<float, 3>(values); });
               const PyUnitCell& unit = cell_argument(cell);
               auto map = std::make_shared<xtal::DensityMap>();
               auto view = nb::cast<nb::ndarray<const float, nb::ndim<3>>>(values);
               const std::size_t nz = view.shape(0), ny = view.shape(1), nx = view.shape(2);
               // The array is indexed (z, y, x) while the map keeps its dimensions x first. An
               // array of shape (2, 3, 4) gives dimensions {4, 3, 2}; sampling, starts and origin
               // follow the same x, y, z order.
               map->dimensions = {nx, ny, nz};
               // Without a sampling, each axis gets as many intervals as stored points, which
               // means the stored grid spans exactly one unit cell.
               if (sampling.is_none()) {
                   map->sampling = map->dimensions;
               } else {
                   // The lower bound of 0 rejects negative numbers, so the casts to std::size_t
                   // below cannot wrap to huge values.
                   auto s = three_integers(sampling, "sampling", 0, INT64_MAX);
                   map->sampling = {static_cast<std::size_t>(s[0]), static_cast<std::size_t>(s[1]),
                                    static_cast<std::size_t>(s[2])};
               }
               // Starts may be negative. The limits are those of std::int32_t, so an integer that
               // would be cut by the casts raises OverflowError instead.
               auto first = three_integers(starts, "starts", INT32_MIN, INT32_MAX);
               map->starts = {static_cast<std::int32_t>(first[0]), static_cast<std::int32_t>(first[1]),
                              static_cast<std::int32_t>(first[2])};
               map->origin = three_vector(origin, "origin");
               map->space_group =
                   static_cast<std::int32_t>(signed_argument(space_group, "space_group", INT32_MIN, INT32_MAX));
               map->labels = labels_argument(labels);
               // Keeps only the six parameters, in the order a, b, c, alpha, beta, gamma that
               // unit_cell expects when the cell property rebuilds a UnitCell from them.
               map->cell = {unit.cell.a, unit.cell.b, unit.cell.c, unit.cell.alpha, unit.cell.beta, unit.cell.gamma};
               map->values.resize(nx * ny * nz);
               // Strides count elements, not bytes, and are negative for a reversed axis, hence
               // the signed arithmetic in the loops. Reading through them accepts slices and
               // transposed arrays without a contiguous copy first.
               const std::int64_t s0 = view.stride(0), s1 = view.stride(1), s2 = view.stride(2);
               const float* data = view.data();
               // Runs through the map in storage order, x fastest, so voxel (i, j, k) lands at (k
               // * ny + j) * nx + i. With nx = 4, ny = 3, nz = 2 the last voxel (3, 2, 1) goes to
               // (1 * 3 + 2) * 4 + 3 = 23. The other methods rely on this layout.
               std::size_t at = 0;
               for (std::size_t k = 0; k < nz; ++k) {
                   for (std::size_t j = 0; j < ny; ++j) {
                       const float* row = data + static_cast<std::int64_t>(k) * s0 + static_cast<std::int64_t>(j) * s1;
                       for (std::size_t i = 0; i < nx; ++i) map->values[at++] = row[static_cast<std::int64_t>(i) * s2];
                   }
               }
               // nanobind passes self as uninitialised memory to a custom __init__, so the object
               // has to be created by placement new rather than by assignment.
               new (self) PyDensityMap{std::move(map)};
           },
           nb::arg("values"), nb::arg("cell"), nb::kw_only(), nb::arg("sampling") = nb::none(),
           nb::arg("starts") = nb::make_tuple(0, 0, 0), nb::arg("origin") = nb::make_tuple(0.0, 0.0, 0.0),
           nb::arg("space_group") = 0, nb::arg("labels") = nb::list(),
           nb::sig("def __init__(self, values: numpy.typing.NDArray[numpy.float32], cell: "
                   "korvalin.crystal.UnitCell, *, sampling: typing.Sequence[int] | None = None, starts: "
                   "typing.Sequence[int] = (0, 0, 0), origin: typing.Sequence[float] = (0.0, 0.0, 0.0), space_group: "
                   "int = 0, labels: typing.Sequence[str] = []) -> None"))
        .def("__repr__",
             [](const PyDensityMap& d) {
                 // Prints x, y, z, the reverse of the shape of the values array: a map whose
                 // values have shape (2, 3, 4) shows dimensions=(4, 3, 2).
                 const auto& n = d.map->dimensions;
                 return "DensityMap(dimensions=(" + std::to_string(n[0]) + ", " + std::to_string(n[1]) + ", " +
                        std::to_string(n[2]) + "))";
             })
        .def_prop_ro(
            "dimensions", [](const PyDensityMap& d) { return triple(d.map->dimensions); },
            "Grid points stored along x, y, z.", nb::sig("def dimensions(self, /) -> tuple[int, ...]"))
        .def_prop_ro(
            "starts",
            [](const PyDensityMap& d) { return nb::make_tuple(d.map->starts[0], d.map->starts[1], d.map->starts[2]); },
            "The first stored grid point along x, y, z.", nb::sig("def starts(self, /) -> tuple[int, ...]"))
        .def_prop_ro(
            "sampling", [](const PyDensityMap& d) { return triple(d.map->sampling); },
            "Grid intervals the unit cell is divided into along x, y, z.",
            nb::sig("def sampling(self, /) -> tuple[int, ...]"))
        .def_prop_ro(
            "cell", [](const PyDensityMap& d) { return unit_cell(d.map->cell); }, "The unit cell.",
            nb::sig("def cell(self, /) -> korvalin.crystal.UnitCell"))
        .def_prop_ro(
            "origin",
            [](const PyDensityMap& d) { return nb::make_tuple(d.map->origin[0], d.map->origin[1], d.map->origin[2]); },
            "The real-space origin in ångström.", nb::sig("def origin(self, /) -> tuple[float, ...]"))
        .def_prop_ro(
            "space_group", [](const PyDensityMap& d) { return d.map->space_group; },
            "The International Tables space-group number; 0 when the file gave none.")
        .def_prop_ro(
            "labels", [](const PyDensityMap& d) { return d.map->labels; }, "The header labels.")
        .def_prop_ro(
            "values",
            [](const PyDensityMap& d) {
                const auto& n = d.map->dimensions;
                // The map is shared and const, so Python receives its own read-only copy. Each
                // access to values copies the whole grid; a caller that needs it repeatedly should
                // keep the array.
                std::vector<float> copy(d.map->values.begin(), d.map->values.end());
                return geometry::owned_readonly_array(std::move(copy), {n[2], n[1], n[0]});
            },
            "The densities, `(nz, ny, nx)`: x varies fastest.",
            nb::sig("def values(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def(
            "statistics", [](const PyDensityMap& d) { return summarise(*d.map, [](std::size_t) { return true; }); },
            "Mean, population sigma, minimum and maximum over every voxel.")
        .def(
            "masked_statistics",
            [](const PyDensityMap& d, nb::handle mask) {
                geometry::argument("mask", [&] { array::check<bool, 3>(mask); });
                auto view = nb::cast<nb::ndarray<const bool, nb::ndim<3>>>(mask);
                // The comparison reverses the axes, as dimensions are x first and the mask is z
                // first. For dimensions {4, 3, 2} only a mask of shape (2, 3, 4) passes; one of
                // shape (4, 3, 2) also has 24 elements and is refused.
                const auto& n = d.map->dimensions;
                // The mask is read in the map's own axis order: a mask of the
                // same element count but another shape would pick the wrong
                // voxels, so only the map's shape is taken.
                if (view.shape(0) != n[2] || view.shape(1) != n[1] || view.shape(2) != n[0]) {
                    throw map_failure(xtal::MapStatisticsError::Kind::MaskLength);
                }
                // Flattens the mask into the map's storage order, whatever its strides, so that
                // one index addresses both a voxel and its mask entry. The loops write one entry
                // per grid point and depend on values holding exactly that many.
                std::vector<std::uint8_t> selected(d.map->values.size());
                const std::int64_t s0 = view.stride(0), s1 = view.stride(1), s2 = view.stride(2);
                std::size_t at = 0;
                for (std::size_t k = 0; k < n[2]; ++k) {
                    for (std::size_t j = 0; j < n[1]; ++j) {
                        for (std::size_t i = 0; i < n[0]; ++i) {
                            selected[at++] =
                                view.data()[static_cast<std::int64_t>(k) * s0 + static_cast<std::int64_t>(j) * s1 +
                                            static_cast<std::int64_t>(i) * s2];
                        }
                    }
                }
                // Hands summarise the flattened mask as its selection. A mask with no true entry
                // ends in the EmptySelection error rather than in zeros.
                return summarise(*d.map, [&](std::size_t i) { return selected[i] != 0; });
            },
            nb::arg("mask"),
            nb::sig("def masked_statistics(self, mask: numpy.typing.NDArray[numpy.bool_]) -> "
                    "korvalin.crystal.MapStatistics"),
            "The same over the voxels where `mask` (shape `(nz, ny, nx)`) is true.")
        .def(
            "histogram",
            [](const PyDensityMap& d, nb::handle bins, nb::handle minimum, nb::handle maximum) {
                const std::uint64_t count = geometry::count(bins, "bins");
                // The limits are narrowed to float, the type of the voxels, before counting. A
                // minimum of 0.1 becomes about 0.1000000015, which is also what a voxel stored
                // from 0.1 holds, so the two compare as equal.
                const auto lower = static_cast<float>(geometry::number(minimum, "minimum"));
                const auto upper = static_cast<float>(geometry::number(maximum, "maximum"));
                auto counted = xtal::histogram(*d.map, count, lower, upper);
                if (!counted) throw map_failure(counted.error().kind);
                // The length is read before the vector is moved into the array; afterwards counts
                // could no longer be relied on to give it.
                const std::size_t n = counted->counts.size();
                return geometry::owned_array(std::move(counted->counts), {n});
            },
            nb::arg("bins"), nb::arg("minimum"), nb::arg("maximum"),
            nb::sig("def histogram(self, bins: int, minimum: float, maximum: float) -> "
                    "numpy.typing.NDArray[numpy.uint64]"),
            "Counts of voxels in `bins` equal intervals of `[minimum, maximum]`; values outside the\n"
            "range are left out.")
        .def(
            "sample",
            [](const PyDensityMap& d, nb::handle positions, nb::handle method, nb::handle boundary,
               nb::handle context) {
                geometry::argument("positions", [&] { array::check<double, 2>(positions); });
                const std::string how = text_argument(method, "method");
                const std::string edge = text_argument(boundary, "boundary");
                // Both words are checked before any position is read, and the boundary before the
                // method, so a call with two bad words reports the boundary.
                if (edge != "missing" && edge != "periodic") {
                    throw error::plain(
                        "KorvalinValueError",
                        debug_quoted(edge) + " is not a boundary; the boundaries are \"missing\" and \"periodic\"");
                }
                if (how != "linear" && how != "cubic") {
                    throw error::plain(
                        "KorvalinValueError",
                        debug_quoted(how) + " is not a method; the methods are \"linear\" and \"cubic\"");
                }
                auto view = nb::cast<nb::ndarray<const double, nb::ndim<2>>>(positions);
                // The array check fixes the element type and the number of dimensions but not the
                // column count, which has to be 3 before the loop reads x, y and z.
                if (view.shape(1) != 3) throw error::plain("KorvalinValueError", "positions must have three columns");
                const std::size_t n = view.shape(0);
                const std::int64_t s0 = view.stride(0), s1 = view.stride(1);
                // Positions are copied into packed triples before sampling starts, so the workers
                // read plain C++ memory and not the caller's array.
                std::vector<std::array<double, 3>> points(n);
                for (std::size_t i = 0; i < n; ++i) {
                    const double* row = view.data() + static_cast<std::int64_t>(i) * s0;
                    // The column stride is applied to each coordinate. In a column-ordered array
                    // of 100 points s0 is 1 and s1 is 100, so point 5 is read from elements 5, 105
                    // and 205.
                    points[i] = {row[0], row[s1], row[2 * s1]};
                }
                geometry::context_argument(context, "context");
                const bool periodic = edge == "periodic";
                const bool cubic = how == "cubic";
                std::shared_ptr<const xtal::DensityMap> map = d.map;
                // NaN is the answer for a point without a density, so the output starts filled
                // with it and a point that sampling leaves untouched keeps it.
                std::vector<float> out(n, std::numeric_limits<float>::quiet_NaN());
                const bool sampled = execution::run(context, [&](core::ExecutionContext& ctx) {
                    const auto sampler = xtal::sampler(*map);
                    // A map for which no sampler can be made counts as success: the lambda returns
                    // true and the caller gets an array of NaN. Only a false from sample_points
                    // leads to the error below.
                    return !sampler || xtal::sample_points(*sampler, points, out, cubic, periodic, ctx);
                });
                if (!sampled) throw error::from_diagnostic(core::Diagnostic(core::Code::error(1904)));
                return geometry::owned_array(std::move(out), {n});
            },
            nb::arg("positions"), nb::kw_only(), nb::arg("method") = "linear", nb::arg("boundary") = "missing",
            nb::arg("context").none() = nb::none(),
            nb::sig("def sample(self, positions: numpy.typing.NDArray[numpy.float64], *, method: str "
                    "= \"linear\", boundary: str = \"missing\", context: korvalin.ExecutionContext | None = None) -> "
                    "numpy.typing.NDArray[numpy.float32]"),
            "The density at Cartesian positions in ångström, interpolated; `NaN` where there is none.\n\n"
            "`method` is \"linear\" (trilinear) or \"cubic\" (Catmull-Rom); `boundary` is \"missing\"\n"
            "(no value outside the stored grid) or \"periodic\" (the grid repeats). Runs of points are\n"
            "sampled on the workers of `context` (an ExecutionContext; None: every core).")
        .def(
            "to_mrc",
            [](const PyDensityMap& d) {
                // Filled by the encoder while the interpreter lock is released, so the findings
                // are only collected here and turned into Python warnings once encoded_bytes has
                // returned with the lock held. If encoding fails, its error is raised and the
                // findings are dropped.
                std::vector<core::Diagnostic> findings;
                nb::bytes out = encoded_bytes(
                    d.map, [&](const xtal::DensityMap& map) { return xtal::to_mrc_bytes(map, &findings); });
                warn_findings(findings);
                return out;
            },
            "The map as MRC2014 bytes (mode 2, little-endian).\n\n"
            "An extended header read from a file is written with its type (EXTTYP); one whose file\n"
            "names no type is left out, with a `korvalin.errors.CrystalWarning` (W4101).");
    attach(m, cls);

    nb::class_<PyMapStatistics> stats(scope, "MapStatistics", "Summary of a set of density values.");
    stats.def_prop_ro(
             "count", [](const PyMapStatistics& s) { return s.count; }, "Voxels included.")
        .def_prop_ro(
            "mean", [](const PyMapStatistics& s) { return s.mean; }, "The mean of the values.")
        .def_prop_ro(
            "sigma", [](const PyMapStatistics& s) { return s.sigma; }, "Population standard deviation.")
        .def_prop_ro(
            "minimum", [](const PyMapStatistics& s) { return static_cast<double>(s.minimum); }, "The smallest value.")
        .def_prop_ro(
            "maximum", [](const PyMapStatistics& s) { return static_cast<double>(s.maximum); }, "The largest value.")
        .def("__repr__", [](const PyMapStatistics& s) {
            return "MapStatistics(count=" + std::to_string(s.count) + ", mean=" + repr_text::number(s.mean) +
                   ", sigma=" + repr_text::number(s.sigma) + ", minimum=" + repr_text::number(s.minimum) +
                   ", maximum=" + repr_text::number(s.maximum) + ")";
        });
    attach(m, stats);

    m.def(
        "read_mrc",
        [](nb::handle source) {
            // Both reading routes, whole and streamed, append to this one list, which wrap
            // reports. It has to outlive the decoding, since the lambdas hold it by reference.
            std::vector<core::Diagnostic> findings;
            // Called only after a successful decode and with the interpreter lock held, which
            // warn_findings needs. The map becomes const and shared at this point and is not
            // modified afterwards.
            const auto wrap = [&](xtal::DensityMap map) {
                warn_findings(findings);
                return PyDensityMap{std::make_shared<const xtal::DensityMap>(std::move(map))};
            };
            const auto whole = [&] {
                return decoded_source(
                    source, [&](std::span<const std::uint8_t> data) { return xtal::from_mrc_bytes(data, &findings); },
                    wrap);
            };
            const std::optional<std::string> path = source_path(source);
            // Bytes and bytearray objects have no path and are decoded from memory. An argument of
            // an unsupported type also comes this way, and source_bytes raises the TypeError for
            // it.
            if (!path) return whole();
            // A file is read as it is decoded, the values straight into the
            // map where the file stores them as the map does; a gzip or zstd
            // file is decoded whole first.
            auto file = core::FileHandle::open_read(*path);
            if (!file) throw unreadable(*path, file.error().os_code());
            std::uint8_t prefix[4] = {0, 0, 0, 0};
            // pread leaves the file position alone, so the streaming reader below still starts at
            // byte 0. On a pipe it fails and returns -1; the compression test is then skipped and
            // the data is streamed as uncompressed. A file under four bytes is judged by the bytes
            // it has.
            const ssize_t peeked = ::pread(file->fd(), prefix, sizeof prefix, 0);
            if (peeked > 0 && core::sniff_compression(std::span(prefix, static_cast<std::size_t>(peeked))) !=
                                  core::Compression::None) {
                // Starts again from source and reads the content through source_bytes; the handle
                // opened above is not used for it.
                return whole();
            }
            // The reader callback can only return a byte count, so a read error is parked here and
            // reported as end of data, to be raised once the lock is held again.
            std::optional<core::IoError> failed;
            std::optional<std::expected<xtal::DensityMap, xtal::MrcError>> map;
            {
                // Covers all reading and decoding. Nothing inside this block, the callback
                // included, may touch a Python object or raise a Python error.
                nb::gil_scoped_release unlocked;
                // The size of a regular file (a pipe or device tells none).
                struct stat status{};
                // Only a regular file's st_size describes its content, so other kinds pass no size
                // and the decoder has to work from what it reads.
                const bool regular = ::fstat(file->fd(), &status) == 0 && S_ISREG(status.st_mode);
                map.emplace(xtal::from_mrc_reader(
                    [&](std::span<std::uint8_t> out) -> std::size_t {
                        // After the first error the file is not read again, so a later call cannot
                        // overwrite the stored error or resume in the middle of the data.
                        if (failed) return 0;
                        auto got = file->read_up_to(out);
                        if (!got) {
                            failed = got.error();
                            return 0;
                        }
                        return *got;
                    },
                    regular ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(status.st_size)) : std::nullopt,
                    &findings));
            }
            // Tested before the decoding result: a failed read looks to the decoder like a short
            // file, and its complaint would hide the real cause. EIO stands in when the error
            // carries no code.
            if (failed) throw unreadable(*path, failed->os_code() != 0 ? failed->os_code() : EIO);
            if (!*map) throw error::from_diagnostic(xtal::to_diagnostic(map->error()));
            return wrap(std::move(**map));
        },
        nb::arg("source"),
        nb::sig("def read_mrc(source: str | os.PathLike[str] | bytes | bytearray) -> "
                "korvalin.crystal.DensityMap"),
        "Reads an MRC2014 or CCP4 scalar map (complex modes are refused, not truncated).\n\n"
        "Plain, gzip and zstd files are read. A file that is no map (bzip2, another map format)\n"
        "is refused with ParseError (E1201) \"not an MRC/CCP4 map\", a damaged header with\n"
        "\"invalid MRC/CCP4 header\" naming the word (a sampling MX, MY or MZ of 0 included). A\n"
        "data section longer than the grid takes (W1210) and a skew transformation, which is\n"
        "not applied (W1211), are reported as `korvalin.errors.CrystalWarning`.");
}

}  // namespace korvalin::python::crystal
