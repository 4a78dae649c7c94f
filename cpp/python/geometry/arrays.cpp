// korvalin.geometry, first share: centroid, rmsd, the whole distance matrix
// and the DistanceBlocks stream.
#include "python/common/arguments.hpp"
#include "python/common/coordinates.hpp"

#include <limits>
#include <string>
#include <variant>

#include <nanobind/stl/string.h>

#include "core/contract/policy_fields.hpp"
#include "core/execution/memory.hpp"
#include "geom/matrix/blocks.hpp"
#include "geom/matrix/distance.hpp"
#include "geom/measure/sum.hpp"
#include "geom/superpose/superpose.hpp"
#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/geometry/fillers.hpp"
#include "python/common/repr_text.hpp"

namespace nb = nanobind;

namespace korvalin::python::geometry {
namespace {

// What a distance computation hands back from its worker thread.
using Output = std::variant<core::Buffer<double>, core::Buffer<float>>;
using Outcome = std::expected<Output, geom::MatrixError>;

// Makes a NumPy array from the numbers a kernel handed back. The element type follows the
// alternative the variant holds, so a double buffer gives float64 and a float buffer float32. With
// a shape, rows times columns must equal the number of values, as 3 by 5 for a buffer of 15;
// without one the array is flat. It creates Python objects, so the interpreter lock must be held.
nb::object into_python(Output&& output, std::optional<std::pair<std::size_t, std::size_t>> shape) {
    return std::visit(
        [&](auto&& values) -> nb::object {
            // Read in a statement of its own, because the calls below move from the buffer and its
            // size must not be asked for afterwards.
            const std::size_t length = values.size();
            if (shape) return owned_array(std::move(values), {shape->first, shape->second});
            return owned_array(std::move(values), {length});
        },
        std::move(output));
}

// Brings the differing result types of the matrix kernels to the one Outcome that the lambdas in
// run_matrix and next_block return. An error passes through unchanged, and a value is moved rather
// than copied.
template <class T>
Outcome wrap(std::expected<T, geom::MatrixError>&& result) {
    if (!result) return std::unexpected(result.error());
    // DistanceMatrix keeps its numbers in a data member; any other T must itself be a buffer that
    // Output can hold. The choice is made at compile time, since the first branch does not compile
    // for a buffer.
    if constexpr (std::is_same_v<T, geom::DistanceMatrix>) {
        return Output(std::move(result->data));
    } else {
        return Output(std::move(*result));
    }
}

// The matrix runner: one variant on the worker thread under the call's
// context, then the error mapper or the conversion.
nb::object run_matrix(nb::handle context, std::span<const geom::Position> points, Width w, bool condensed) {
    // The points are borrowed, so the caller has to keep its array view alive until run returns.
    // The lambda touches no Python object: errors travel back as values and are raised below, on
    // the calling thread.
    Outcome outcome = execution::run(context, [&](core::ExecutionContext& ctx) -> Outcome {
        if (w == Width::F64) {
            if (condensed) return wrap(geom::condensed_distances_with_context(points, ctx));
            return wrap(geom::distance_matrix_with_context(points, ctx));
        }
        if (condensed) return wrap(geom::condensed_distances_f32_with_context(points, ctx));
        return wrap(geom::distance_matrix_f32_with_context(points, ctx));
    });
    if (!outcome) throw error::kernel(outcome.error());
    // A condensed result keeps its own length, six values for four points, while the full result
    // is folded to n by n, here 4 by 4.
    if (condensed) return into_python(std::move(*outcome), std::nullopt);
    return into_python(std::move(*outcome), std::pair{points.size(), points.size()});
}

// Rows per block: a quarter of the free budget, at least one row, at most n.
std::expected<std::uint64_t, geom::MatrixError> default_block_rows(std::uint64_t n, std::uint64_t value_bytes,
                                                                   const core::ExecutionContext& ctx) {
    // Dividing the limit instead of multiplying n keeps the test itself from wrapping. With 8-byte
    // values, n may be at most 2^61 - 1.
    if (n > std::numeric_limits<std::uint64_t>::max() / value_bytes) {
        return std::unexpected(geom::MatrixError::of(geom::MatrixError::Kind::DimensionsOverflow));
    }
    // An empty set counts as a row of one byte, so the division at the end never has a zero
    // divisor.
    const std::uint64_t row = n == 0 ? 1 : n * value_bytes;
    const std::uint64_t free = ctx.memory()->available();
    // Not even one row fits the budget, so the stream is refused before it starts, with the bytes
    // needed and the bytes free.
    if (row > free) return std::unexpected(geom::MatrixError::memory(row, free));
    const std::uint64_t quarter = free / 4;
    // The row fits the budget but not a quarter of it: go on one row at a time instead of
    // refusing.
    if (row > quarter) return 1;
    // With 1000 points in float64 a row takes 8000 bytes; 1,000,000 free bytes give a quarter of
    // 250,000 and so 31 rows. The bound by n matters for small sets: 10 points under the same
    // budget give 10 rows, not 3125.
    return std::min(quarter / row, std::max<std::uint64_t>(n, 1));
}

// The state of one stream of row blocks. It owns references to the array and the context, so both
// outlive the caller's own variables. No coordinates are kept: next_block reads the array again
// each time, so values written between two steps show in the later blocks.
struct PyDistanceBlocks {
    nb::object array;
    // The number of points when the stream was made, and so the number of rows it will cover.
    std::uint64_t total = 0;
    // At least 1, or the cursor would stand still and the stream would yield empty blocks without
    // end. distance_matrix_blocks refuses a zero from the caller.
    std::uint64_t block_rows = 1;
    // First row of the next block. It only grows, and the stream is exhausted once it reaches
    // total.
    std::uint64_t cursor = 0;
    nb::object context;  // None or the ExecutionContext
    Width width = Width::F64;
    bool busy = false;  // a __next__ is waiting for its block
};

nb::object next_block(PyDistanceBlocks& self) {
    // Tested before the end of the stream: the cursor has already moved past the block in
    // progress, so a second caller during the last block would otherwise be told that the stream
    // is finished.
    if (self.busy) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        throw nb::python_error();
    }
    if (self.cursor >= self.total) throw nb::stop_iteration();
    const std::uint64_t start = self.cursor;
    const std::uint64_t step = self.block_rows;
    // Rows run from start up to but not including end. Ten rows in steps of 4 give 0 to 4, 4 to 8
    // and 8 to 10. A huge block_rows would wrap start + step around to a small number, so the sum
    // is held at the maximum first.
    const std::uint64_t end = std::min(self.total, start > UINT64_MAX - step ? UINT64_MAX : start + step);
    self.cursor = end;  // a failing block is not offered again
    // Clears the flag on every way out, exceptions included; a flag left set would block the
    // stream for good. It is declared before the view and the references, so it is destroyed after
    // them.
    struct Busy {
        bool& flag;
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy(self.busy);
    // References of this call's own, so the array and the context stay alive while the worker
    // runs, whatever happens to self.
    nb::object array = self.array;
    nb::object context = self.context;
    Points view = coordinates(array);
    std::span<const geom::Position> points = view.points();
    const Width w = self.width;
    Outcome outcome = execution::run(context, [&](core::ExecutionContext& ctx) -> Outcome {
        if (w == Width::F64) return wrap(geom::distance_rows_with_context(points, start, end, ctx));
        return wrap(geom::distance_rows_f32_with_context(points, start, end, ctx));
    });
    if (!outcome) throw error::kernel(outcome.error());
    // The height comes from the row range, not from block_rows, because the last block may be
    // shorter.
    nb::object block =
        into_python(std::move(*outcome), std::pair{static_cast<std::size_t>(end - start), points.size()});
    // The start row goes with the block so that the caller can place it without counting, even
    // after a failed block has left a gap.
    return nb::make_tuple(start, block);
}

}  // namespace
}  // namespace korvalin::python::geometry

namespace korvalin::python {

void bind_geometry_arrays(nb::module_& m) {
    using namespace geometry;
    m.def(
        "centroid",
        [](nb::handle array) -> nb::object {
            float32_matrix(array, "array");
            Points view = coordinates(array);
            require_finite(view.points(), "array");
            const std::size_t n = view.size();
            // Answered before the division, which an empty array would turn into 0 / 0. A count
            // above kMaxExactCount gives None as well.
            if (n == 0 || n > geom::kMaxExactCount) return nb::none();
            const geom::Vec3 sum = geom::sum_positions(view.points());
            const double count = static_cast<double>(n);
            nb::list out;
            for (double v : sum) out.append(v / count);
            return out;
        },
        nb::arg("array"), nb::sig("def centroid(array: numpy.typing.NDArray[numpy.float32]) -> list[float] | None"),
        "The mean position of the (n, 3) float32 `array` as [x, y, z]; None for an empty array.");
    m.def(
        "distance_matrix",
        [](nb::handle array, nb::handle dtype, nb::handle condensed, nb::handle context) {
            float32_matrix(array, "array");
            const std::string word = text(dtype, "dtype");
            const bool folded = argument("condensed", [&] {
                // Only a real bool passes. A truthy value such as 1 or a string is a TypeError,
                // not a silent choice of layout.
                if (!PyBool_Check(condensed.ptr())) {
                    PyErr_SetString(PyExc_TypeError, "'condensed' must be a bool");
                    throw nb::python_error();
                }
                // True is a singleton, so comparing pointers is enough once the type is known.
                return condensed.ptr() == Py_True;
            });
            context_argument(context, "context");
            // The dtype word is interpreted only after the type checks on all the arguments have
            // passed.
            const Width w = width(word);
            Points view = coordinates(array);
            require_finite(view.points(), "array");
            return run_matrix(context, view.points(), w, folded);
        },
        nb::arg("array"), nb::kw_only(), nb::arg("dtype") = "float64", nb::arg("condensed") = false,
        nb::arg("context").none() = nb::none(),
        nb::sig("def distance_matrix(array: numpy.typing.NDArray[numpy.float32], *, dtype: str = \"float64\", "
                "condensed: bool = False, context: korvalin.ExecutionContext | None = None) -> "
                "numpy.typing.NDArray[numpy.float64] | numpy.typing.NDArray[numpy.float32]"),
        "All pairwise distances, charged to the context memory budget.\n\n"
        "`dtype=\"float32\"` halves the footprint; `condensed=True` returns the upper\n"
        "triangle as a 1-D array in `scipy.spatial.distance.pdist` order.");

    nb::class_<PyDistanceBlocks> blocks(declared_scope("korvalin.geometry"), "DistanceBlocks",
                                        "Row blocks of the distance matrix, one resident at a time.");
    blocks
        .def(
            "__iter__",
            [](nb::handle self) -> nb::object {
                // Refused while a block is being computed, as in __next__.
                if (nb::cast<PyDistanceBlocks&>(self).busy) {
                    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
                    throw nb::python_error();
                }
                // The stream is its own iterator. A second for loop therefore carries on at the
                // cursor rather than starting again at row 0.
                return nb::borrow(self);
            },
            nb::sig("def __iter__(self) -> korvalin.geometry.DistanceBlocks"))
        .def(
            "__next__", [](PyDistanceBlocks& self) { return next_block(self); },
            nb::sig("def __next__(self) -> tuple[int, numpy.typing.NDArray[numpy.float64] | "
                    "numpy.typing.NDArray[numpy.float32]]"))
        .def("__repr__", [](const PyDistanceBlocks& self) {
            return "DistanceBlocks(rows=" + std::to_string(self.total) +
                   ", block_rows=" + std::to_string(self.block_rows) + ", next_row=" + std::to_string(self.cursor) +
                   ")";
        });

    m.def(
        "distance_matrix_blocks",
        [](nb::handle array, nb::handle block_rows, nb::handle dtype, nb::handle context) {
            float32_matrix(array, "array");
            std::optional<std::uint64_t> rows;
            if (!block_rows.is_none()) rows = count(block_rows, "block_rows");
            const std::string word = text(dtype, "dtype");
            context_argument(context, "context");
            const Width w = width(word);
            std::uint64_t n;
            {
                // The view lives just long enough to read n; next_block takes a new one for each
                // block.
                Points view = coordinates(array);
                n = view.size();
            }
            if (rows && *rows == 0) throw error::plain("KorvalinValueError", "block_rows must be at least 1");
            if (!rows) {
                const std::uint64_t value_bytes = w == Width::F64 ? 8 : 4;
                // The default is worked out under the caller's context, because it depends on the
                // memory that context has free at this moment. It is not adjusted later if the
                // budget changes.
                auto computed = execution::run(
                    context, [&](core::ExecutionContext& ctx) { return default_block_rows(n, value_bytes, ctx); });
                if (!computed) throw error::kernel(computed.error());
                rows = *computed;
            }
            // The values follow the field order of PyDistanceBlocks; the 0 is the cursor. Nothing
            // has been computed yet: the first block is made by the first __next__.
            return PyDistanceBlocks{nb::borrow(array), n, *rows, 0, nb::borrow(context), w, false};
        },
        nb::arg("array"), nb::arg("block_rows") = nb::none(), nb::kw_only(), nb::arg("dtype") = "float64",
        nb::arg("context").none() = nb::none(),
        nb::sig("def distance_matrix_blocks(array: numpy.typing.NDArray[numpy.float32], "
                "block_rows: int | None = None, *, dtype: str = \"float64\", context: korvalin.ExecutionContext | "
                "None = None) -> korvalin.geometry.DistanceBlocks"),
        "Stream `(start_row, block)` pairs covering the distance matrix.\n\n"
        "`block_rows` defaults to the largest block that keeps the stream within the\n"
        "context memory budget.");
    attach(m, blocks);

    m.def(
        "rmsd",
        [](nb::handle mobile, nb::handle reference) {
            float32_matrix(mobile, "mobile");
            float32_matrix(reference, "reference");
            Points a = coordinates(mobile);
            Points b = coordinates(reference);
            require_finite(a.points(), "mobile");
            require_finite(b.points(), "reference");
            // The row counts are not compared here; a refusal by the kernel comes back in value
            // and is raised below.
            auto value = geom::rmsd(a.points(), b.points());
            if (!value) throw error::kernel(value.error());
            return *value;
        },
        nb::arg("mobile"), nb::arg("reference"),
        nb::sig("def rmsd(mobile: numpy.typing.NDArray[numpy.float32], reference: numpy.typing.NDArray[numpy.float32]) "
                "-> float"),
        "The root-mean-square deviation in ångström between two (n, 3) float32 arrays of one\n"
        "size, as they lie (`rmsd_after_fit` superposes them first).");
}

}  // namespace korvalin::python
