// korvalin.surface over bare arrays: accessible areas and surface points,
// buried surfaces, the grid solvent-excluded surface, cavities and atom
// depths. The filler also hands the submodule to the external-program and
// mesh families.
//
// Every function reads its arguments in signature order (each conversion
// error carries a "while processing" note), views the arrays in place under
// read borrows, then runs on one worker thread under the call's execution
// context (cancellable, Ctrl-C included); the grid functions are also
// bounded by their own ceilings and stop between grid slabs.
#include "python/surface/surface.hpp"

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "core/diagnostic/diagnostic.hpp"
#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/bindings.hpp"
#include "python/common/repr_text.hpp"
#include "surface/exposure/accessible_area.hpp"
#include "surface/exposure/burial.hpp"
#include "surface/exposure/lee_richards.hpp"
#include "surface/shape/cavity.hpp"
#include "surface/shape/depth.hpp"
#include "surface/shape/ses.hpp"
#include "surface/shape/triangulation.hpp"

namespace nb = nanobind;

namespace korvalin::python::surface_bindings {

// Borrows the buffer of `array` and exposes its elements without a copy. The result owns the
// borrow, and its values point into the Python buffer rather than into the Slice, so moving the
// Slice keeps them valid, while keeping the values after the Slice is gone does not.
template <class T>
Slice<T> Slice<T>::view(nb::handle array, const char* message) {
    Slice out{geometry::Borrow(array)};
    const Py_buffer& v = out.borrow_.view();
    // An array that is not one-dimensional counts as having no elements, so `shape[0]` is not read
    // for a zero-dimensional one. Callers in this file check the dimension first with
    // `array::check`, which gives a proper error for it.
    const auto n = static_cast<std::size_t>(v.ndim == 1 ? v.shape[0] : 0);
    // The kernels walk a plain pointer and length, so gaps between elements or a misaligned start
    // must be refused here. The slice `radii[::2]` of a float32 array has a stride of 8 bytes
    // instead of 4 and ends in this error, whose text the caller supplies to name its own
    // argument.
    if (!out.borrow_.contiguous(alignof(T), n != 0)) throw error::plain("KorvalinValueError", message);
    // An empty array leaves `values_` as default-constructed, and its buffer pointer is not used.
    if (n != 0) out.values_ = {static_cast<const T*>(v.buf), n};
    return out;
}

// `view` is defined in this source file and not in the header, so other translation units can link
// only against the element types instantiated here. A new element type needs its own line. The
// byte version also serves numpy bool arrays, which hold one byte per element.
template class Slice<float>;
template class Slice<std::uint32_t>;
template class Slice<std::uint8_t>;

// Clears numpy's writeable flag on the array itself and hands back the same object, not a copy.
// Views taken from it before this call keep their own flag, so freeze an array before sharing it.
nb::object frozen(nb::object array) {
    array.attr("flags").attr("writeable") = false;
    return array;
}

// Turns a str, bytes or `__fspath__` object into the bytes the operating system expects.
// Everything runs inside `argument`, so an error from any step is tied to the parameter `name`.
std::string fs_path(nb::handle value, const char* name) {
    return geometry::argument(name, [&] {
        // `PyOS_FSPath` returns str or bytes and raises TypeError for anything else, which is why
        // a single bytes check is enough to choose the branch below.
        nb::object fs = nb::steal(PyOS_FSPath(value.ptr()));
        if (!fs.is_valid()) throw nb::python_error();
        // A str goes through the filesystem encoding with Python's own error handler, so a file
        // name that Python had to escape when listing a directory gets its original bytes back.
        // Bytes are taken as they are.
        nb::object encoded = PyBytes_Check(fs.ptr()) ? fs : nb::steal(PyUnicode_EncodeFSDefault(fs.ptr()));
        if (!encoded.is_valid()) throw nb::python_error();
        // The bytes are copied into the string while `encoded` still holds the object that owns
        // them.
        return std::string(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
    });
}

// Checks element type and dimension only. Contiguity is tested later, in `Slice::view`, so a
// strided float32 vector passes here and is refused when it is viewed.
void float32_vector(nb::handle value, const char* name) {
    geometry::argument(name, [&] { array::check<float, 1>(value); });
}

namespace {

using geometry::argument;
using geometry::Points;
namespace lib = korvalin::surface;

constexpr const char* k_radii_layout = "radii must be C-contiguous; call numpy.ascontiguousarray";

// An unsigned 16-bit option: TypeError for a non-integer, OverflowError
// below 0 or above 65535.
std::uint16_t u16(nb::handle value, const char* name) {
    // `count` has already refused non-integers and negative values, so only the upper bound is
    // left to test.
    const std::uint64_t x = geometry::count(value, name);
    // The test must come before the cast, which would wrap silently: 65536 would become 0 samples.
    // 65535 itself is accepted.
    if (x > 65535) {
        // The error is raised inside `argument` so that it carries the same parameter note as the
        // conversion errors from `count`.
        argument(name, [&] {
            PyErr_Format(PyExc_OverflowError, "'%s' must be at most 65535", name);
            throw nb::python_error();
        });
    }
    return static_cast<std::uint16_t>(x);
}

// Python floats are doubles while the kernels take single precision, so the default 1.4 reaches
// them as the nearest float, about 1.39999998.
float probe_argument(nb::handle value, const char* name = "probe") {
    return static_cast<float>(geometry::number(value, name));
}

// None (the default) or an unsigned 64-bit ceiling.
std::uint64_t ceiling(nb::handle value, const char* name, std::uint64_t fallback) {
    // Only None selects the fallback. An explicit 0 is passed on as a ceiling of 0, and a value
    // below the fallback lowers the limit just as a larger one raises it.
    if (value.is_none()) return fallback;
    return geometry::count(value, name);
}

// 8,000,000 cells is a cube of 200 cells a side, which spans 100 Å at the default resolution of
// 0.5. Halving the resolution multiplies the cells by eight, so the same box at 0.25 would need
// 64,000,000 and a higher `max_cells`.
constexpr std::uint64_t k_max_cells = 8'000'000;
// In bytes. Spread over the default cell ceiling this allows 62.5 bytes per cell, so raising
// `max_cells` alone may leave this limit as the one that stops a call.
constexpr std::uint64_t k_max_workspace = 500'000'000;

// The coordinate, radius and probe arguments of every surface function.
struct Atoms {
    // Both members hold borrows on the caller's arrays. An Atoms must therefore outlive the kernel
    // run that reads its spans, and dropping it is what lets go of the arrays.
    Points points;
    Slice<float> radii;
};

// Expects arrays that `read_arrays` has already checked. Callers do this after converting the
// other arguments, so a layout error shows up only once those have been accepted.
Atoms view_atoms(nb::handle coordinates, nb::handle radii) {
    Points points = geometry::coordinates(coordinates);
    Slice<float> r = Slice<float>::view(radii, k_radii_layout);
    return Atoms{std::move(points), std::move(r)};
}

// Checks both arrays by type and shape without keeping a view of either. It runs first in the
// callers because these two lead their signatures, so a bad array is reported ahead of a bad
// probe.
void read_arrays(nb::handle coordinates, nb::handle radii) {
    geometry::float32_matrix(coordinates, "coordinates");
    float32_vector(radii, "radii");
}

// Runs a sampling operation on the worker thread and raises its error.
template <class Op>
auto run_sampling(nb::handle context, Op&& op) {
    // Callers pass lambdas that capture their locals by reference, the array views among them.
    // This relies on `run` returning only when the operation has finished, so it must not become a
    // fire-and-forget call.
    auto outcome = execution::run(context, std::forward<Op>(op));
    // The operation reports failure as a value, and the Python exception is built and thrown here,
    // after `run` has returned to the calling thread.
    if (!outcome) throw error::kernel(outcome.error());
    // The plain `auto` return type makes this a value moved out of `outcome`. With `auto&&` or
    // `decltype(auto)` it would refer to a local that is about to be destroyed.
    return std::move(*outcome);
}

nb::object areas(std::vector<double>&& values) {
    // The size is read in its own statement because function arguments are evaluated in no fixed
    // order. Written inside the call below, it could be taken after the vector was emptied and
    // give a length of 0.
    const std::size_t n = values.size();
    return geometry::owned_array(std::move(values), {n});
}

// Owns the points by value and has no link to the input arrays, so it stays valid after the caller
// changes or frees them.
struct PySurfacePoints {
    std::vector<lib::SurfacePoint> points;
};

// Builds a new array on each access, so reading `positions` in a loop repeats the copy, and
// editing the returned array does not change the stored points. Rows keep the order of `points`,
// so row i of positions, normals and atoms describes the same point.
nb::object rows_of(const PySurfacePoints& self, bool normals) {
    std::vector<std::array<float, 3>> rows;
    rows.reserve(self.points.size());
    for (const lib::SurfacePoint& p : self.points) rows.push_back(normals ? p.normal : p.position);
    return rows3(std::span<const std::array<float, 3>>(rows));
}

// Shared result type of `buried_surface` and `buried_solvent_excluded_surface`.
struct PyBuriedSurface {
    lib::BuriedSurface value;
};

// Prints three decimals whatever the locale, since `to_chars` ignores it: 12.3456 gives
// `BuriedSurface(buried=12.346)`.
std::string buried_repr(double buried) {
    char digits[64];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, buried, std::chars_format::fixed, 3);
    std::string out = "BuriedSurface(buried=";
    // 64 characters hold up to 60 digits before the point and three decimals. For a larger value
    // `to_chars` reports an error and leaves the buffer unspecified, so the number is left out and
    // the text reads `BuriedSurface(buried=)`.
    if (ec == std::errc()) out.append(digits, end);
    return out + ")";
}

// The grid options of one call, which stop when `context` is cancelled.
struct GridArguments {
    // These zeros are placeholders that `grid_arguments` overwrites, including the two ceilings
    // when the caller passed None.
    float resolution = 0.0f;
    std::uint64_t max_cells = 0;
    std::uint64_t max_workspace = 0;

    // Builds the library's options once the context of the running call is known. That is why it
    // is called inside the operation and not while the arguments are being read.
    lib::SurfaceGridOptions under(const core::ExecutionContext& context) const {
        lib::SurfaceGridOptions options;
        options.max_cells = max_cells;
        options.max_workspace_bytes = max_workspace;
        options.resolution = resolution;
        // A pointer, not a copy: the options must not be kept after `context` ends.
        options.cancellation = &context.cancellation();
        return options;
    }
};

// `resolution`, `max_cells` and `max_workspace_bytes`, in that order.
GridArguments grid_arguments(nb::handle resolution, nb::handle max_cells, nb::handle max_workspace_bytes) {
    GridArguments out;
    out.resolution = static_cast<float>(geometry::number(resolution, "resolution"));
    out.max_cells = ceiling(max_cells, "max_cells", k_max_cells);
    out.max_workspace = ceiling(max_workspace_bytes, "max_workspace_bytes", k_max_workspace);
    return out;
}

// A sequence of str, a str itself refused.
std::vector<std::string> words(nb::handle value, const char* name) {
    // The whole conversion sits inside `argument`, so a bad element deep in the list is still
    // reported against the parameter.
    return argument(name, [&] {
        // A str is itself a sequence of str, so without the first test `roles="first"` would be
        // read as five roles, `f`, `i`, `r`, `s` and `t`.
        if (PyUnicode_Check(value.ptr()) || !PySequence_Check(value.ptr())) {
            PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of str", name);
            throw nb::python_error();
        }
        // Returns a list or tuple unchanged and copies any other sequence into a new list, so the
        // indexed access below works the same for all of them.
        nb::object items = nb::steal(PySequence_Fast(value.ptr(), "expected a sequence"));
        if (!items.is_valid()) throw nb::python_error();
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
        std::vector<std::string> out;
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            // A borrowed reference, kept alive by `items`. The text is copied into a std::string
            // before the loop moves on.
            nb::handle item = PySequence_Fast_GET_ITEM(items.ptr(), i);
            if (!PyUnicode_Check(item.ptr())) {
                PyErr_Format(PyExc_TypeError, "'%s' must hold only str", name);
                throw nb::python_error();
            }
            out.push_back(nb::cast<std::string>(item));
        }
        return out;
    });
}

// A sampling function: the arrays, the probe, its own option (`option()`
// reads it) and the context read in signature order, the arrays viewed in
// place, then op(positions, radii, probe, option, context) on the worker
// thread.
template <class Option, class Op>
auto sampled(nb::handle coordinates, nb::handle radii, nb::handle probe, Option&& option, nb::handle context, Op&& op) {
    // The order of these statements is the order in which errors surface. With both a bad probe
    // and a bad `points`, the caller hears about the probe.
    read_arrays(coordinates, radii);
    const float p = probe_argument(probe);
    // `option` is a callable so that its conversion happens here, after the probe, and not at the
    // call site before the arrays are checked. Its return type sets the type of `value`: 16-bit
    // for the sample counts, float for the density.
    const auto value = option();
    geometry::context_argument(context, "context");
    // The views live in this frame until `run_sampling` returns, which covers the whole time the
    // worker thread reads them.
    Atoms atoms = view_atoms(coordinates, radii);
    return run_sampling(context, [&](core::ExecutionContext& ctx) {
        return op(atoms.points.points(), atoms.radii.values(), p, value, ctx);
    });
}

void bind_sampling(nb::module_& m) {
    m.def(
        "sasa",
        [](nb::handle coordinates, nb::handle radii, nb::handle probe, nb::handle points, nb::handle context) {
            // The option lambda captures by reference the handle it reads. This is sound because
            // `sampled` calls it before returning.
            return areas(sampled(
                coordinates, radii, probe, [&] { return u16(points, "points"); }, context,
                [](auto positions, auto r, float p, std::uint16_t n, const core::ExecutionContext& ctx) {
                    // The library takes the count before the probe, the reverse of the Python
                    // signature. An integer and a float convert to each other implicitly, so
                    // swapping `n` and `p` may still compile and give wrong areas.
                    return lib::shrake_rupley(positions, r, n, p, ctx);
                }));
        },
        nb::arg("coordinates"), nb::arg("radii"), nb::kw_only(), nb::arg("probe") = 1.4, nb::arg("points") = 960,
        nb::arg("context").none() = nb::none(),
        nb::sig("def sasa(coordinates: numpy.typing.NDArray[numpy.float32], radii: "
                "numpy.typing.NDArray[numpy.float32], *, probe: float = 1.4, points: int = 960, context: "
                "korvalin.ExecutionContext | None = None) -> numpy.typing.NDArray[numpy.float64]"),
        "Per-atom solvent-accessible area in square ångström (Shrake–Rupley).");
    // Differs from `sasa` in the kernel and in its option. The defaults appear both in `nb::arg`
    // and in the text given to `nb::sig`, which replaces the generated signature, so change them
    // together.
    m.def(
        "lee_richards",
        [](nb::handle coordinates, nb::handle radii, nb::handle probe, nb::handle slices, nb::handle context) {
            return areas(sampled(
                coordinates, radii, probe, [&] { return u16(slices, "slices"); }, context,
                [](auto positions, auto r, float p, std::uint16_t n, const core::ExecutionContext& ctx) {
                    return lib::lee_richards(positions, r, n, p, ctx);
                }));
        },
        nb::arg("coordinates"), nb::arg("radii"), nb::kw_only(), nb::arg("probe") = 1.4, nb::arg("slices") = 20,
        nb::arg("context").none() = nb::none(),
        nb::sig("def lee_richards(coordinates: numpy.typing.NDArray[numpy.float32], radii: "
                "numpy.typing.NDArray[numpy.float32], *, probe: float = 1.4, slices: int = 20, context: "
                "korvalin.ExecutionContext | None = None) -> numpy.typing.NDArray[numpy.float64]"),
        "Per-atom solvent-accessible area in square ångström (Lee–Richards slices).");
}

void bind_points(nb::module_& m) {
    m.def(
        "surface_points",
        [](nb::handle coordinates, nb::handle radii, nb::handle probe, nb::handle samples, nb::handle context) {
            // The braces move the returned vector straight into the result's single member.
            return PySurfacePoints{sampled(
                coordinates, radii, probe, [&] { return u16(samples, "samples"); }, context,
                [](auto positions, auto r, float p, std::uint16_t n, const core::ExecutionContext& ctx) {
                    return lib::surface_points(positions, r, n, p, ctx);
                })};
        },
        nb::arg("coordinates"), nb::arg("radii"), nb::kw_only(), nb::arg("probe") = 1.4, nb::arg("samples") = 960,
        nb::arg("context").none() = nb::none(),
        nb::sig("def surface_points(coordinates: numpy.typing.NDArray[numpy.float32], radii: "
                "numpy.typing.NDArray[numpy.float32], *, probe: float = 1.4, samples: int = 960, context: "
                "korvalin.ExecutionContext | None = None) -> korvalin.surface.SurfacePoints"),
        "The accessible surface as points with outward normals, `samples` test directions per atom.");
    m.def(
        "surface_points_at_density",
        [](nb::handle coordinates, nb::handle radii, nb::handle probe, nb::handle density, nb::handle context) {
            // The density is a real number, so it bypasses `u16` and its range test. At the
            // default 4.0, a lone atom of radius 1.7 with probe 1.4 has 4π·3.1², about 120.8 Å²,
            // and so gets roughly 483 points.
            return PySurfacePoints{sampled(
                coordinates, radii, probe, [&] { return static_cast<float>(geometry::number(density, "density")); },
                context,
                [](auto positions, auto r, float p, float d, const core::ExecutionContext& ctx) {
                    // Here the context comes before the probe and density, unlike in the other
                    // sampling kernels.
                    return lib::surface_points_at_density(positions, r, ctx, p, d);
                })};
        },
        nb::arg("coordinates"), nb::arg("radii"), nb::kw_only(), nb::arg("probe") = 1.4, nb::arg("density") = 4.0,
        nb::arg("context").none() = nb::none(),
        nb::sig("def surface_points_at_density(coordinates: numpy.typing.NDArray[numpy.float32], "
                "radii: numpy.typing.NDArray[numpy.float32], *, probe: float = 1.4, density: float = 4.0, context: "
                "korvalin.ExecutionContext | None = None) -> korvalin.surface.SurfacePoints"),
        "The accessible surface as points at `density` points per square ångström.");
}

void bind_ses(nb::module_& m) {
    m.def(
        "solvent_excluded_surface",
        [](nb::handle coordinates, nb::handle radii, nb::handle probe, nb::handle resolution, nb::handle max_cells,
           nb::handle max_workspace_bytes, nb::handle context) {
            read_arrays(coordinates, radii);
            const float p = probe_argument(probe);
            const GridArguments grid_limits = grid_arguments(resolution, max_cells, max_workspace_bytes);
            geometry::context_argument(context, "context");
            // Declared outside the block so that the mesh survives while the borrows on the input
            // arrays end with it, before the Python object is made.
            std::shared_ptr<const lib::IndexedSurfaceMesh> mesh;
            {
                Atoms atoms = view_atoms(coordinates, radii);
                // The return type is spelled out because the two returns below have different
                // types, an unexpected error and a shared pointer, which a lambda cannot deduce
                // together.
                mesh = run_sampling(context,
                                    [&](core::ExecutionContext& ctx)
                                        -> lib::SasaResult<std::shared_ptr<const lib::IndexedSurfaceMesh>> {
                                        auto grid = lib::solvent_excluded_surface_with_options(
                                            atoms.points.points(), atoms.radii.values(), grid_limits.under(ctx), p);
                                        if (!grid) return std::unexpected(grid.error());
                                        // Indexing the triangles is also done on the worker
                                        // thread, so the calling thread only has to wrap the
                                        // finished mesh. The pointer is to a const mesh, so
                                        // holders cannot alter it through it.
                                        return std::make_shared<const lib::IndexedSurfaceMesh>(
                                            lib::IndexedSurfaceMesh::from_triangles(grid->triangles));
                                    });
            }
            return mesh_object(std::move(mesh));
        },
        nb::arg("coordinates"), nb::arg("radii"), nb::kw_only(), nb::arg("probe") = 1.4, nb::arg("resolution") = 0.5,
        nb::arg("max_cells").none() = nb::none(), nb::arg("max_workspace_bytes").none() = nb::none(),
        nb::arg("context").none() = nb::none(),
        nb::sig("def solvent_excluded_surface(coordinates: numpy.typing.NDArray[numpy.float32], "
                "radii: numpy.typing.NDArray[numpy.float32], *, probe: float = 1.4, resolution: float = 0.5, "
                "max_cells: int | None = None, max_workspace_bytes: int | None = None, context: "
                "korvalin.ExecutionContext | None = None) -> korvalin.surface.Mesh"),
        "The solvent-excluded surface as a triangle mesh, on a grid of cell edge `resolution`.\n\n"
        "`max_cells` and `max_workspace_bytes` raise the ceilings that keep the grid bounded.");
}

void bind_cavities(nb::module_& m) {
    m.def(
        "cavities",
        [](nb::handle coordinates, nb::handle radii, nb::handle probe, nb::handle resolution, nb::handle max_cells,
           nb::handle max_workspace_bytes, nb::handle context) {
            read_arrays(coordinates, radii);
            const float p = probe_argument(probe);
            const GridArguments grid_limits = grid_arguments(resolution, max_cells, max_workspace_bytes);
            geometry::context_argument(context, "context");
            // Filled inside the block and turned into Python objects after it, when the array
            // borrows have been released.
            std::vector<lib::Cavity> found;
            {
                Atoms atoms = view_atoms(coordinates, radii);
                found = run_sampling(context, [&](core::ExecutionContext& ctx) {
                    return lib::cavities_with_options(atoms.points.points(), atoms.radii.values(),
                                                      grid_limits.under(ctx), p);
                });
            }
            nb::list rows;
            for (const lib::Cavity& c : found) {
                nb::list centre;
                // Widening to double is exact but shows the float's true value, so a coordinate of
                // 0.1 appears as 0.10000000149011612.
                for (float x : c.centre) centre.append(static_cast<double>(x));
                // Volume and cells are tied through the resolution: at 0.5 a cell is 0.125 Å³, so
                // 100 cells give 12.5 Å³. With probe 1.4 the cut-off is about 11.49 Å³, so there a
                // piece of 91 cells (11.375) is dropped and one of 92 (11.5) is kept.
                rows.append(nb::make_tuple(c.volume, centre, c.cells));
            }
            return rows;
        },
        nb::arg("coordinates"), nb::arg("radii"), nb::kw_only(), nb::arg("probe") = 1.4, nb::arg("resolution") = 0.5,
        nb::arg("max_cells").none() = nb::none(), nb::arg("max_workspace_bytes").none() = nb::none(),
        nb::arg("context").none() = nb::none(),
        nb::sig("def cavities(coordinates: numpy.typing.NDArray[numpy.float32], radii: "
                "numpy.typing.NDArray[numpy.float32], *, probe: float = 1.4, resolution: float = 0.5, max_cells: int "
                "| None = None, max_workspace_bytes: int | None = None, context: korvalin.ExecutionContext | None = "
                "None) -> list[tuple[float, list[float], int]]"),
        "Enclosed cavities, largest first, as `(volume, (x, y, z), cells)` rows.\n\n"
        "The probe's centre fits at every grid cell whose centre is farther than radius + probe from\n"
        "every atom; those the grid's boundary cannot reach that way are enclosed. A cavity is a\n"
        "face-connected piece of the void a probe fills from them (every cell within `probe` of an\n"
        "enclosed probe centre): `volume` is that void's volume in cubic angstrom, `cells` x\n"
        "`resolution`^3, and `(x, y, z)` the first cell where a probe's centre fits in it. Pieces smaller\n"
        "than the probe itself, 4/3 pi `probe`^3 (grid artefacts of places where a probe barely fits),\n"
        "are dropped. The void of a cavity that holds more than one probe converges as `resolution` is\n"
        "refined (within 2 % between 0.35 and 0.25 on a sealed spherical shell); places where only one\n"
        "probe fits appear once the grid resolves them, so their number still grows on finer grids. With\n"
        "`probe=0` a cavity is a piece of enclosed empty space. `max_cells` and `max_workspace_bytes`\n"
        "raise the ceilings that keep the grid bounded, as for `solvent_excluded_surface`.");
}

void bind_burial(nb::module_& m) {
    m.def(
        "buried_surface",
        [](nb::handle coordinates, nb::handle radii, nb::handle in_first, nb::handle probe, nb::handle points,
           nb::handle context) {
            read_arrays(coordinates, radii);
            // The mask must really be a bool array. This check comes before the probe because
            // `in_first` precedes it in the signature.
            argument("in_first", [&] { array::check<bool, 1>(in_first); });
            const float p = probe_argument(probe);
            const std::uint16_t count = u16(points, "points");
            geometry::context_argument(context, "context");
            Atoms atoms = view_atoms(coordinates, radii);
            // Reads the bools as bytes in place, which relies on the dtype check above. The view
            // is a local of this call, so it stays valid until the worker thread is done.
            Slice<std::uint8_t> mask =
                Slice<std::uint8_t>::view(in_first, "in_first must be C-contiguous; call numpy.ascontiguousarray");
            return PyBuriedSurface{run_sampling(context, [&](core::ExecutionContext& ctx) {
                // The count again goes before the probe, and the mask follows both.
                return lib::buried_surface(atoms.points.points(), atoms.radii.values(), count, p, mask.values(), ctx);
            })};
        },
        nb::arg("coordinates"), nb::arg("radii"), nb::arg("in_first"), nb::kw_only(), nb::arg("probe") = 1.4,
        nb::arg("points") = 960, nb::arg("context").none() = nb::none(),
        nb::sig("def buried_surface(coordinates: numpy.typing.NDArray[numpy.float32], radii: "
                "numpy.typing.NDArray[numpy.float32], in_first: numpy.typing.NDArray[numpy.bool_], *, probe: float = "
                "1.4, points: int = 960, context: korvalin.ExecutionContext | None = None) -> "
                "korvalin.surface.BuriedSurface"),
        "The surface buried between the atoms marked `in_first` and all the others.");
    m.def(
        "buried_solvent_excluded_surface",
        [](nb::handle coordinates, nb::handle radii, nb::handle roles, nb::handle probe, nb::handle resolution,
           nb::handle max_cells, nb::handle max_workspace_bytes, nb::handle context) {
            read_arrays(coordinates, radii);
            // Copied into C++ strings at once, so later steps need nothing from the caller's
            // sequence.
            const std::vector<std::string> names = words(roles, "roles");
            const float p = probe_argument(probe);
            const GridArguments grid_limits = grid_arguments(resolution, max_cells, max_workspace_bytes);
            geometry::context_argument(context, "context");
            Atoms atoms = view_atoms(coordinates, radii);
            std::vector<lib::MoleculeRole> parts;
            parts.reserve(names.size());
            for (const std::string& name : names) {
                // Names are translated before the worker thread starts, so an unknown role fails
                // without any grid work. An array with a bad layout is reported first, since the
                // views are taken above.
                auto role = lib::molecule_role_from_str(name);
                if (!role) throw error::kernel(role.error());
                parts.push_back(*role);
            }
            return PyBuriedSurface{run_sampling(context, [&](core::ExecutionContext& ctx) {
                // Here the roles and probe come ahead of the grid options, while the mesh and
                // cavity calls pass the options before the probe.
                return lib::buried_solvent_excluded_surface_with_options(atoms.points.points(), atoms.radii.values(),
                                                                         parts, p, grid_limits.under(ctx));
            })};
        },
        nb::arg("coordinates"), nb::arg("radii"), nb::arg("roles"), nb::kw_only(), nb::arg("probe") = 1.4,
        nb::arg("resolution") = 0.5, nb::arg("max_cells").none() = nb::none(),
        nb::arg("max_workspace_bytes").none() = nb::none(), nb::arg("context").none() = nb::none(),
        nb::sig("def buried_solvent_excluded_surface(coordinates: "
                "numpy.typing.NDArray[numpy.float32], radii: numpy.typing.NDArray[numpy.float32], roles: "
                "typing.Sequence[str], *, probe: float = 1.4, resolution: float = 0.5, max_cells: int | None = None, "
                "max_workspace_bytes: int | None = None, context: korvalin.ExecutionContext | None = None) -> "
                "korvalin.surface.BuriedSurface"),
        "The solvent-excluded surface buried between two molecules.\n\n"
        "`roles` names each atom's part: `first`, `second`, or `excluded` from every surface.");
    // The depth search reads the call's cancellation, so it runs on the
    // worker thread like the sampling functions: Ctrl-C and cancel() stop it.
    m.def(
        "atom_depths",
        [](nb::handle atoms, nb::handle surface, nb::handle cell_size, nb::handle context) {
            // Takes two coordinate sets and no radii or probe, so it follows the argument order by
            // hand instead of going through `sampled`.
            geometry::float32_matrix(atoms, "atoms");
            geometry::float32_matrix(surface, "surface");
            // Stays a double all the way to the kernel, unlike the probe and the resolution.
            const double cell = geometry::number(cell_size, "cell_size");
            geometry::context_argument(context, "context");
            Points at = geometry::coordinates(atoms);
            Points points = geometry::coordinates(surface);
            std::vector<float> depths = run_sampling(context, [&](core::ExecutionContext& ctx) {
                return lib::atom_depths(at.points(), points.points(), cell, ctx);
            });
            // Taken before the move for the same reason as in `areas`. The vector holds floats,
            // which gives the float32 result that the signature states.
            const std::size_t n = depths.size();
            return geometry::owned_array(std::move(depths), {n});
        },
        nb::arg("atoms"), nb::arg("surface"), nb::kw_only(), nb::arg("cell_size") = 3.0,
        nb::arg("context").none() = nb::none(),
        nb::sig("def atom_depths(atoms: numpy.typing.NDArray[numpy.float32], surface: "
                "numpy.typing.NDArray[numpy.float32], *, cell_size: float = 3.0, context: korvalin.ExecutionContext "
                "| None = None) -> numpy.typing.NDArray[numpy.float32]"),
        "The distance from each atom to the nearest of `surface` points; infinity without any.");
}

void bind_result_classes(nb::module_& m) {
    nb::class_<PySurfacePoints> points(
        declared_scope("korvalin.surface"), "SurfacePoints",
        "The surface points of one calculation: where, which way is out, on which atom.");
    points
        .def_prop_ro(
            "positions", [](const PySurfacePoints& s) { return rows_of(s, false); }, "Point positions, `(n, 3)`.",
            nb::sig("def positions(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "normals", [](const PySurfacePoints& s) { return rows_of(s, true); }, "Outward unit normals, `(n, 3)`.",
            nb::sig("def normals(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "atoms",
            [](const PySurfacePoints& s) {
                // Collected as 64-bit values so that the array has the uint64 type promised in the
                // signature, whatever integer type the library uses for the index.
                std::vector<std::uint64_t> atoms;
                atoms.reserve(s.points.size());
                for (const lib::SurfacePoint& p : s.points) atoms.push_back(p.atom);
                const std::size_t n = atoms.size();
                return geometry::owned_array(std::move(atoms), {n});
            },
            "The atom each point sits on.", nb::sig("def atoms(self, /) -> numpy.typing.NDArray[numpy.uint64]"))
        .def("__len__", [](const PySurfacePoints& s) { return s.points.size(); })
        .def("__repr__",
             [](const PySurfacePoints& s) { return "SurfacePoints(points=" + std::to_string(s.points.size()) + ")"; });
    attach(m, points);

    nb::class_<PyBuriedSurface> buried(declared_scope("korvalin.surface"), "BuriedSurface",
                                       "The accessible areas that decide an interface, and the area it buries.");
    // The properties are read-only and return stored fields; nothing is recomputed from the other
    // areas here.
    buried
        .def_prop_ro(
            "first_alone", [](const PyBuriedSurface& b) { return b.value.first_alone; },
            "Accessible area of the first group alone.")
        .def_prop_ro(
            "second_alone", [](const PyBuriedSurface& b) { return b.value.second_alone; },
            "Accessible area of the second group alone.")
        .def_prop_ro(
            "together", [](const PyBuriedSurface& b) { return b.value.together; },
            "Accessible area of both groups together.")
        .def_prop_ro(
            "buried", [](const PyBuriedSurface& b) { return b.value.buried; },
            "Area removed from the solvent by contact.")
        .def("__repr__", [](const PyBuriedSurface& b) { return buried_repr(b.value.buried); });
    attach(m, buried);
}

}  // namespace
}  // namespace korvalin::python::surface_bindings

namespace korvalin::python {

// Functions in the order sasa, lee_richards, cavities, surface_points,
// surface_points_at_density, solvent_excluded_surface, buried_surface,
// buried_solvent_excluded_surface, atom_depths; then the result classes, the
// external-program family and the mesh classes.
void bind_surface(nb::module_& m) {
    using namespace surface_bindings;
    bind_sampling(m);
    bind_cavities(m);
    bind_points(m);
    bind_ses(m);
    bind_burial(m);
    // The functions above return these classes although they are bound first. nanobind looks a
    // type up when a value is converted, so registration has to be complete before the first call,
    // not before `def`.
    bind_result_classes(m);
    register_native(m);
    // Binds the mesh classes last, though `solvent_excluded_surface` returns one. Like the result
    // classes, they are needed only once that function is called.
    register_mesh(m);
}

}  // namespace korvalin::python
