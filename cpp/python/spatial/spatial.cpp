// korvalin.spatial: neighbour pairs (whole or in chunks), cross pairs and
// k nearest neighbours on bare coordinate arrays.
//
// Every function reads its arguments in signature order, parses the backend
// word, builds the periodic box of a cell, views the arrays in place, then
// runs the search on one worker thread under the call's execution context
// (cancellable, charged to its budget) and converts the result after the
// join.
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "core/selection/atom_selection.hpp"
#include "core/util/numeric_buffer.hpp"
#include "python/common/backend.hpp"
#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/bindings.hpp"
#include "python/common/repr_text.hpp"
#include "spatial/cross/cross.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/queries/knn.hpp"
#include "spatial/queries/knn_between.hpp"
#include "spatial/queries/search.hpp"

namespace nb = nanobind;

namespace korvalin::python::spatial_bindings {
namespace {

using geometry::Points;
using korvalin::spatial::CrossPair;
using korvalin::spatial::NeighborPair;
using korvalin::spatial::PeriodicBox;
using korvalin::spatial::SpatialBackend;

// Reads the options, runs a neighbour search over float32 points and returns NumPy arrays. The
// options pass through two stages: Tail holds them as read, and `common` turns them into the
// backend and box a search takes. neighbor_pairs and neighbor_pairs_chunks share all_pairs; the
// chunked one parks the whole list in a PyPairChunks, whose cursor next_chunk moves on. The
// searches deliver squared distances, so the roots are taken while the output is built, in
// `columns` or at the end of knn.
constexpr std::uint64_t k_max_atoms = std::numeric_limits<std::uint32_t>::max();

// The arguments every spatial function shares, read after its own.
struct Common {
    std::optional<PeriodicBox> box;
    SpatialBackend backend = SpatialBackend::Auto;
    // Null stands for no cell, which means plain Euclidean distances. The pointer aims into this
    // object, so the Common has to outlive the search it is given to.
    const PeriodicBox* periodic() const { return box ? &*box : nullptr; }
};

// The pointer is borrowed from the Python UnitCell and not owned; the call's own argument keeps
// that object alive. None gives null.
const crystal::PyUnitCell* cell_argument(nb::handle cell) {
    if (cell.is_none()) return nullptr;
    return geometry::argument("cell", [&]() -> const crystal::PyUnitCell* {
        if (!nb::isinstance<crystal::PyUnitCell>(cell)) {
            PyErr_SetString(PyExc_TypeError, "'cell' must be a UnitCell or None");
            throw nb::python_error();
        }
        return &nb::cast<const crystal::PyUnitCell&>(cell);
    });
}

// The trailing keyword arguments every spatial function shares, read in
// signature order.
struct Tail {
    const crystal::PyUnitCell* cell = nullptr;
    std::string backend;
};

Tail read_tail(nb::handle cell, nb::handle backend, nb::handle context) {
    // Items in braces are evaluated left to right, which keeps signature order: a wrong cell is
    // reported before a wrong backend.
    Tail out{cell_argument(cell), geometry::text(backend, "backend")};
    // Just a check: the handle itself goes to execution::run later. Doing it here reports a wrong
    // context before an unknown backend word or an impossible cell, which `common` finds.
    geometry::context_argument(context, "context");
    return out;
}

// Steps 2 and 3 of the call sequence: the backend word, then the box.
Common common(const Tail& tail) {
    Common out;
    // The cast takes over the number parse returns, so the two sets of enumerators must keep the
    // same values.
    out.backend = static_cast<SpatialBackend>(backend::parse(tail.backend));
    if (tail.cell != nullptr) {
        const core::UnitCell& c = tail.cell->cell;
        auto box = PeriodicBox::from_cell(c.a, c.b, c.c, c.alpha, c.beta, c.gamma);
        if (!box) throw error::kernel(box.error());
        out.box = std::move(*box);
    }
    return out;
}

// At most 4294967295 atoms pass, so the highest row index is 4294967294 and 4294967295 stays free
// to mark a missing neighbour in knn. An empty set passes.
void require_index_range(std::size_t n) {
    if (n > k_max_atoms) throw error::plain("KorvalinValueError", "too many atoms for a 32-bit index");
}

template <class T>
T searched(korvalin::spatial::SpatialResult<T>&& result) {
    if (!result) throw error::kernel(result.error());
    return std::move(*result);
}

// The ordered pairs within the cutoff among all rows of `points`.
std::vector<NeighborPair> all_pairs(std::span<const geom::Position> points, const Common& common, float cutoff,
                                    nb::handle context) {
    // Has to come before the cast below: 4294967297 points would wrap to 1 and the search would
    // see a single atom.
    require_index_range(points.size());
    const auto n = static_cast<std::uint32_t>(points.size());
    korvalin::spatial::PairSearchOptions options;
    options.spatial.backend = common.backend;
    return searched(execution::run(context, [&](core::ExecutionContext& ctx) {
        const core::AtomSelection all = core::AtomSelection::all(n);
        return korvalin::spatial::pairs_with_order(points, all, all, common.periodic(), cutoff, options, ctx);
    }));
}

// Three owned columns (first uint32, second uint32, distance float32) of
// pairs [begin, end).
template <class Pair, auto First, auto Second>
nb::object columns(std::span<const Pair> pairs) {
    // Unset storage on huge pages where large: each column is written once.
    core::Buffer<std::uint32_t> first(pairs.size());
    core::Buffer<std::uint32_t> second(pairs.size());
    core::Buffer<float> distance(pairs.size());
    // Splits the records into one array per field. First and Second are member pointers fixed at
    // compile time, so NeighborPair and CrossPair share this loop; a further pair type needs a
    // distance_squared too.
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        first[k] = pairs[k].*First;
        second[k] = pairs[k].*Second;
        distance[k] = pairs[k].distance_squared;
    }
    // The roots in place, four at a time where the processor has the
    // instruction (correctly rounded, as std::sqrt, without its errno path).
    std::size_t k = 0;
#if defined(__SSE2__)
    // With 10 entries this takes 0 to 7 and leaves 8 and 9 to the loop below. The bound k + 4 <=
    // size keeps the load inside the buffer, and below 4 entries the loop does not run. loadu and
    // storeu need no alignment.
    for (; k + 4 <= distance.size(); k += 4) _mm_storeu_ps(&distance[k], _mm_sqrt_ps(_mm_loadu_ps(&distance[k])));
#endif
    // Picks up at the `k` reached above, or does all the work from 0 where SSE2 is missing.
    // Resetting `k` would take the root twice.
    for (; k < distance.size(); ++k) distance[k] = std::sqrt(distance[k]);
    // Taken from `pairs`, because the buffers are moved away in the next statement. The arrays
    // hold copies, so `pairs` may be freed once they exist.
    const std::size_t n = pairs.size();
    return nb::make_tuple(geometry::owned_array(std::move(first), {n}), geometry::owned_array(std::move(second), {n}),
                          geometry::owned_array(std::move(distance), {n}));
}

nb::object neighbor_columns(std::span<const NeighborPair> pairs) {
    return columns<NeighborPair, &NeighborPair::i, &NeighborPair::j>(pairs);
}

struct PyPairChunks {
    std::vector<NeighborPair> pairs;
    std::uint64_t cursor = 0;
    // At least 1: with 0, next_chunk would hand out empty chunks and not move `cursor`, so a loop
    // would not end. neighbor_pairs_chunks refuses 0.
    std::uint64_t chunk = 1;
};

nb::object next_chunk(PyPairChunks& self) {
    if (self.cursor >= self.pairs.size()) {
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // the capacity. With size and cursor both 0 the test above holds again, so further calls
        // also end in StopIteration, as the iterator protocol asks.
        std::vector<NeighborPair>().swap(self.pairs);
        self.cursor = 0;
        throw nb::stop_iteration();
    }
    const std::uint64_t left = self.pairs.size() - self.cursor;
    // 10 pairs with a chunk of 4 come out as 4, 4 and 2. Comparing with what is left, instead of
    // adding `chunk` to `cursor`, cannot overflow for a huge chunk size.
    const std::uint64_t take = std::min(left, self.chunk);
    const std::span<const NeighborPair> part(self.pairs.data() + self.cursor, static_cast<std::size_t>(take));
    self.cursor += take;
    return neighbor_columns(part);
}

}  // namespace
}  // namespace korvalin::python::spatial_bindings

namespace korvalin::python {

void bind_spatial(nb::module_& m) {
    using namespace spatial_bindings;
    using geometry::coordinates;
    using geometry::float32_matrix;

    m.def(
        "neighbor_pairs",
        [](nb::handle points, nb::handle cutoff, nb::handle cell, nb::handle backend, nb::handle context) {
            float32_matrix(points, "coordinates");
            // The search takes a float32 cutoff, so a value such as 0.1 is rounded to the nearest
            // float, and a pair right at the limit is decided by that rounded value.
            const float limit = static_cast<float>(geometry::number(cutoff, "cutoff"));
            const Tail tail = read_tail(cell, backend, context);
            const Common shared = common(tail);
            // The view reads the array in place and must stay in scope until the search has
            // returned. The columns are separate copies.
            Points view = coordinates(points);
            return neighbor_columns(all_pairs(view.points(), shared, limit, context));
        },
        nb::arg("coordinates"), nb::arg("cutoff"), nb::kw_only(), nb::arg("cell").none() = nb::none(),
        nb::arg("backend") = "auto", nb::arg("context").none() = nb::none(),
        nb::sig("def neighbor_pairs(coordinates: numpy.typing.NDArray[numpy.float32], cutoff: float, *, cell: "
                "korvalin.crystal.UnitCell | None = None, backend: str = \"auto\", context: korvalin.ExecutionContext "
                "| None = None) -> tuple[numpy.typing.NDArray[numpy.uint32], numpy.typing.NDArray[numpy.uint32], "
                "numpy.typing.NDArray[numpy.float32]]"),
        "Unique unordered pairs no further apart than `cutoff`, sorted by index.\n\n"
        "Returns `(first, second, distance)` arrays with `first < second`. With a\n"
        "`cell` distances are minimum-image; without one they are plain Euclidean.");

    m.def(
        "cross_pairs",
        [](nb::handle first, nb::handle second, nb::handle cutoff, nb::handle cell, nb::handle backend,
           nb::handle context) {
            float32_matrix(first, "first");
            float32_matrix(second, "second");
            const float limit = static_cast<float>(geometry::number(cutoff, "cutoff"));
            const Tail tail = read_tail(cell, backend, context);
            const Common shared = common(tail);
            Points a = coordinates(first);
            Points b = coordinates(second);
            std::vector<CrossPair> pairs = searched(execution::run(context, [&](core::ExecutionContext& ctx) {
                return korvalin::spatial::cross::cross_pairs_periodic(a.points(), b.points(), shared.backend, limit,
                                                                      shared.periodic(), ctx);
            }));
            // The two indices count rows of different arrays, so `first < second` need not hold
            // here as it does in neighbor_pairs.
            return columns<CrossPair, &CrossPair::first, &CrossPair::second>(pairs);
        },
        nb::arg("first"), nb::arg("second"), nb::arg("cutoff"), nb::kw_only(), nb::arg("cell").none() = nb::none(),
        nb::arg("backend") = "auto", nb::arg("context").none() = nb::none(),
        nb::sig("def cross_pairs(first: numpy.typing.NDArray[numpy.float32], second: "
                "numpy.typing.NDArray[numpy.float32], cutoff: float, *, cell: korvalin.crystal.UnitCell | None = "
                "None, backend: str = \"auto\", context: korvalin.ExecutionContext | None = None) -> "
                "tuple[numpy.typing.NDArray[numpy.uint32], numpy.typing.NDArray[numpy.uint32], "
                "numpy.typing.NDArray[numpy.float32]]"),
        "Cross-set pairs only, avoiding the quadratic within-set output of dense clouds.\n"
        "With a `cell` distances are minimum-image.");

    m.def(
        "neighbor_pairs_chunks",
        [](nb::handle points, nb::handle cutoff, nb::handle chunk_size, nb::handle cell, nb::handle backend,
           nb::handle context) {
            float32_matrix(points, "coordinates");
            const float limit = static_cast<float>(geometry::number(cutoff, "cutoff"));
            const std::uint64_t chunk = geometry::count(chunk_size, "chunk_size");
            const Tail tail = read_tail(cell, backend, context);
            // Placed after read_tail so that wrong types are reported before this wrong value, and
            // before the search, whose result would be useless with a chunk of 0.
            if (chunk == 0) throw error::plain("KorvalinValueError", "chunk_size must be positive");
            const Common shared = common(tail);
            Points view = coordinates(points);
            // The whole search runs in this call, not at the first `next()`, so its errors come
            // from here. The iterator owns the list and no longer needs the coordinate array.
            return PyPairChunks{all_pairs(view.points(), shared, limit, context), 0, chunk};
        },
        nb::arg("coordinates"), nb::arg("cutoff"), nb::kw_only(), nb::arg("chunk_size") = 1048576,
        nb::arg("cell").none() = nb::none(), nb::arg("backend") = "auto", nb::arg("context").none() = nb::none(),
        nb::sig("def neighbor_pairs_chunks(coordinates: numpy.typing.NDArray[numpy.float32], "
                "cutoff: float, *, chunk_size: int = 1048576, cell: korvalin.crystal.UnitCell | None = None, "
                "backend: str = \"auto\", context: korvalin.ExecutionContext | None = None) -> "
                "korvalin.spatial.PairChunks"),
        "Like `neighbor_pairs`, yielding bounded `(first, second, distance)` chunks.\n\n"
        "The pair list is built once in 12 bytes per pair; each chunk then allocates\n"
        "only `chunk_size` entries, so consumers that reduce chunks never hold the\n"
        "three full-size `NumPy` columns as well.");

    m.def(
        "knn",
        [](nb::handle points, nb::handle k_value, nb::handle query, nb::handle max_distance, nb::handle cell,
           nb::handle exclude_self, nb::handle backend, nb::handle context) {
            float32_matrix(points, "points");
            const std::uint64_t k = geometry::count(k_value, "k");
            if (!query.is_none()) float32_matrix(query, "query");
            std::optional<float> bound;
            if (!max_distance.is_none()) bound = static_cast<float>(geometry::number(max_distance, "max_distance"));
            // read_tail does not fit here: exclude_self stands between cell and backend in the
            // signature, and arguments are read in that order.
            const crystal::PyUnitCell* unit_cell = cell_argument(cell);
            const std::optional<bool> exclude = geometry::optional_flag(exclude_self, "exclude_self");
            const Tail tail{unit_cell, geometry::text(backend, "backend")};
            geometry::context_argument(context, "context");
            const Common shared = common(tail);
            Points targets = coordinates(points);
            korvalin::spatial::KnnOptions options;
            options.max_distance = bound;
            // An explicit flag wins. Left out, it is true for a self-query and false with `query`;
            // exclude_self=False on a self-query lets a point count as its own neighbour at
            // distance 0.
            options.exclude_self = exclude.value_or(query.is_none());
            // The kNN searches take a yes or no here, so Auto counts the same as a backend chosen
            // by name; just BruteForce turns the flag off.
            const bool kd = shared.backend != SpatialBackend::BruteForce;
            korvalin::spatial::KnnResult result;
            if (!query.is_none()) {
                Points queries = coordinates(query);
                result = searched(execution::run(context, [&](core::ExecutionContext& ctx) {
                    return korvalin::spatial::knn_between(targets.points(), queries.points(), k, options, kd,
                                                          shared.periodic(), ctx);
                }));
            } else {
                require_index_range(targets.size());
                const auto n = static_cast<std::uint32_t>(targets.size());
                result = searched(execution::run(context, [&](core::ExecutionContext& ctx) {
                    const core::AtomSelection all = core::AtomSelection::all(n);
                    return korvalin::spatial::knn_within(targets.points(), all, all, k, options, kd, shared.periodic(),
                                                         ctx);
                }));
            }
            // The root of inf is inf, so the entries for missing neighbours keep their mark. It
            // must be done before the vector is moved into an array.
            for (float& d : result.distances) d = std::sqrt(d);
            // `indices` is flat, with k entries for a query: 12 of them with k = 3 make 4 rows.
            // The test for 0 avoids a division by zero.
            const std::size_t rows = k == 0 ? 0 : result.indices.size() / k;
            const auto columns = static_cast<std::size_t>(k);
            return nb::make_tuple(geometry::owned_array(std::move(result.indices), {rows, columns}),
                                  geometry::owned_array(std::move(result.distances), {rows, columns}));
        },
        nb::arg("points"), nb::arg("k"), nb::kw_only(), nb::arg("query").none() = nb::none(),
        nb::arg("max_distance").none() = nb::none(), nb::arg("cell").none() = nb::none(),
        nb::arg("exclude_self").none() = nb::none(), nb::arg("backend") = "auto",
        nb::arg("context").none() = nb::none(),
        nb::sig("def knn(points: numpy.typing.NDArray[numpy.float32], k: int, *, query: "
                "numpy.typing.NDArray[numpy.float32] | None = None, max_distance: float | None = None, cell: "
                "korvalin.crystal.UnitCell | None = None, exclude_self: bool | None = None, backend: str = \"auto\", "
                "context: korvalin.ExecutionContext | None = None) -> tuple[numpy.typing.NDArray[numpy.uint32], "
                "numpy.typing.NDArray[numpy.float32]]"),
        "The `k` nearest `points` of every query point, as `(indices, distances)`.\n\n"
        "Both outputs have shape `(n_query, k)`, rows ordered by increasing distance\n"
        "with ties by index. Missing neighbours (fewer than `k` points, or none within\n"
        "`max_distance`) hold `4294967295` and `inf`. Without `query` the points query\n"
        "themselves and `exclude_self` defaults to true; with `query` it defaults to\n"
        "false. Distances are float32 and, with a `cell`, minimum-image.");

    nb::class_<PyPairChunks> chunks(declared_scope("korvalin.spatial"), "PairChunks",
                                    "Iterator over `(first, second, distance)` chunks of a pair list.");
    // The object is its own iterator, so iter() does not start over: two loops share one cursor,
    // and a loop after the end gets nothing.
    chunks
        .def(
            "__iter__", [](nb::handle self) { return nb::borrow(self); },
            nb::sig("def __iter__(self) -> korvalin.spatial.PairChunks"))
        .def(
            "__next__", [](PyPairChunks& self) { return next_chunk(self); },
            nb::sig("def __next__(self) -> tuple[numpy.typing.NDArray[numpy.uint32], "
                    "numpy.typing.NDArray[numpy.uint32], numpy.typing.NDArray[numpy.float32]]"))
        .def("__repr__", [](const PyPairChunks& self) {
            return "PairChunks(pairs=" + std::to_string(self.pairs.size()) + ", chunk=" + std::to_string(self.chunk) +
                   ", next_pair=" + std::to_string(self.cursor) + ")";
        });
    attach(m, chunks);
}

}  // namespace korvalin::python
