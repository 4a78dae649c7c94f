// korvalin.surface: the external molecular-surface program (Surf or MSMS,
// installed by the user and named by its path). `native_surface` runs it on
// one worker thread under the call's execution context, which must grant
// temporary storage; Ctrl-C and cancel() stop it, and the runner kills and
// reaps the child and removes its workspace before the call returns.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "core/diagnostic/diagnostic.hpp"
#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/repr_text.hpp"
#include "python/surface/surface.hpp"
#include "surface/native_solver/runner.hpp"

namespace nb = nanobind;

namespace korvalin::python::surface_bindings {
namespace {

namespace lib = korvalin::surface;
using geometry::argument;

// Settings for a run, held by value. Constructing one starts no process; the executable, method
// and controls are only read when native_surface passes them to the runner.
struct PyNativeSurfaceProvider {
    std::filesystem::path executable;
    lib::NativeSurfaceControls controls;
    lib::NativeSurfaceMethod method = lib::NativeSurfaceMethod::Surf;
};

// Result of one run, shared and const. The array getters copy out of it, so a change to a returned
// array cannot alter the stored surface.
struct PyMolecularSurface {
    std::shared_ptr<const lib::NativeSurfaceMesh> result;
};

// Builds an exception with the given code and returns it for the caller to throw. It serves the
// error kinds that have only a message, while those holding a diagnostic of their own go to
// error::kernel directly.
nb::python_error coded(std::uint16_t code, std::string message) {
    return error::kernel(core::Diagnostic(core::Code::error(code)).with_message(std::move(message)));
}

// Invalid input and malformed output are value errors without a code; the
// rest carry the code of their kind.
nb::python_error native_failure(const lib::NativeSurfaceError& e) {
    using Kind = lib::NativeSurfaceError::Kind;
    // Kinds are grouped by what the caller sees: 7901 for input/output and program failure, 1903
    // for workspace trouble and timeouts, 1904 for cancellation. A new kind without a case here
    // would end up at the final return with 7901.
    switch (e.kind) {
        case Kind::Invalid: return error::plain("KorvalinValueError", e.message());
        case Kind::Io:
        case Kind::Failed: return coded(7901, e.message());
        case Kind::Workspace:
        case Kind::TimedOut: return coded(1903, e.message());
        // Memory and position errors bring their own diagnostic, which is passed on instead of
        // being flattened into a message.
        case Kind::Memory: return error::kernel(e.memory);
        case Kind::Position: return error::kernel(e.position.to_diagnostic());
        case Kind::Cancelled: return coded(1904, e.message());
        case Kind::Output:
            // Output errors have a second kind inside them, mapped to match the outer cases. A
            // limit reached while reading output gives 1903 just as a timeout does, and a
            // cancellation gives 1904 whether it struck the run or the reading.
            switch (e.output.kind) {
                case lib::SurfaceOutputError::Kind::Invalid: return error::plain("KorvalinValueError", e.message());
                case lib::SurfaceOutputError::Kind::Limit: return coded(1903, e.message());
                case lib::SurfaceOutputError::Kind::Cancelled: return coded(1904, e.message());
                case lib::SurfaceOutputError::Kind::Io: return coded(7901, e.message());
            }
    }
    // Reached when a kind matches none of the cases, in the outer or the inner switch, so the
    // function always returns an exception.
    return coded(7901, e.message());
}

}  // namespace

// Binds the two classes and the function that joins them: native_surface takes a
// NativeSurfaceProvider as its settings and returns a MolecularSurface.
void register_native(nb::module_& m) {
    nb::class_<PyNativeSurfaceProvider> provider(declared_scope("korvalin.surface"), "NativeSurfaceProvider",
                                                 "A caller-installed scientific executable and its actual surface "
                                                 "controls.");
    provider.def(
        "__init__",
        [](PyNativeSurfaceProvider* self, nb::handle executable, nb::handle method, nb::handle probe,
           nb::handle density, nb::handle all_components) {
            std::filesystem::path path(fs_path(executable, "executable"));
            const std::string word = geometry::text(method, "method");
            const double p = geometry::number(probe, "probe");
            const double d = geometry::number(density, "density");
            // None is refused before optional_flag is called, because that helper returns an
            // optional and the dereference further down needs a value in it. The argument is
            // declared with none() so that None gets as far as this message.
            const std::optional<bool> all = argument("all_components", [&] {
                if (all_components.is_none()) {
                    PyErr_SetString(PyExc_TypeError, "'all_components' must be a bool");
                    throw nb::python_error();
                }
                return geometry::optional_flag(all_components, "all_components");
            });
            lib::NativeSurfaceMethod chosen;
            // The comparison is exact and case-sensitive, so "Surf" or "MSMS" is refused.
            if (word == "surf") {
                chosen = lib::NativeSurfaceMethod::Surf;
            } else if (word == "msms") {
                chosen = lib::NativeSurfaceMethod::Msms;
            } else {
                throw error::plain("KorvalinValueError", "method must be surf or msms");
            }
            // Narrowed before the range check, because the float is what gets stored and used. A
            // probe of 1e-60 is positive as a double but becomes 0.0f, and so is refused.
            const auto probe32 = static_cast<float>(p);
            const auto density32 = static_cast<float>(d);
            // isfinite rejects NaN and both infinities; the comparison rejects zero and negative
            // values.
            auto usable = [](float x) { return std::isfinite(x) && x > 0.0f; };
            if (!usable(probe32) || !usable(density32)) {
                throw error::plain("KorvalinValueError", "probe and density must be finite and positive");
            }
            lib::NativeSurfaceControls controls;
            controls.probe_radius = probe32;
            controls.density = density32;
            controls.all_components = *all;
            // Constructed in nanobind's raw storage only after every check has passed, so a
            // refused argument leaves no partly built provider.
            new (self) PyNativeSurfaceProvider{std::move(path), controls, chosen};
        },
        nb::arg("executable"), nb::arg("method"), nb::kw_only(), nb::arg("probe") = 1.4, nb::arg("density") = 3.0,
        nb::arg("all_components").none() = true,
        nb::sig("def __init__(self, executable: str | os.PathLike[str], method: str, *, probe: "
                "float = 1.4, density: float = 3.0, all_components: bool = True) -> None"));
    provider.def("__repr__", [](const PyNativeSurfaceProvider& p) {
        return "NativeSurfaceProvider(executable=" + repr_text::quoted(p.executable.string()) +
               ", method=" + (p.method == lib::NativeSurfaceMethod::Surf ? "surf" : "msms") +
               ", probe=" + repr_text::number(p.controls.probe_radius) +
               ", density=" + repr_text::number(p.controls.density) + ")";
    });
    attach(m, provider);

    // Like Curvatures, this class binds no __init__; instances come from native_surface.
    nb::class_<PyMolecularSurface> surface(declared_scope("korvalin.surface"), "MolecularSurface",
                                           "Immutable provider output retaining its execution-memory reservation.");
    surface
        .def_prop_ro(
            "vertices", [](const PyMolecularSurface& s) { return frozen(rows3(s.result->surface.mesh.vertices())); },
            "Generated surface coordinates, rather than source atom coordinates.",
            nb::sig("def vertices(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "faces", [](const PyMolecularSurface& s) { return frozen(rows3(s.result->surface.mesh.faces())); },
            "Triangle vertex indices.", nb::sig("def faces(self, /) -> numpy.typing.NDArray[numpy.uint32]"))
        .def_prop_ro(
            "normals", [](const PyMolecularSurface& s) { return frozen(rows3(s.result->surface.mesh.normals())); },
            "Provider's analytic unit normals.", nb::sig("def normals(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "atom_rows",
            [](const PyMolecularSurface& s) {
                // The result is const and shared, so the rows are copied first and the copy is
                // then moved into the array. Entry i belongs to vertex i of the mesh.
                std::vector<std::uint32_t> rows = s.result->surface.atom_rows;
                const std::size_t n = rows.size();
                return frozen(geometry::owned_array(std::move(rows), {n}));
            },
            "Original input atom row at every generated vertex.",
            nb::sig("def atom_rows(self, /) -> numpy.typing.NDArray[numpy.uint32]"))
        .def_prop_ro(
            "method",
            [](const PyMolecularSurface& s) {
                return std::string(s.result->method == lib::NativeSurfaceMethod::Surf ? "surf" : "msms");
            },
            "Actual provider.")
        .def_prop_ro(
            "probe_radius",
            [](const PyMolecularSurface& s) { return static_cast<double>(s.result->controls.probe_radius); },
            "Actual rolling-probe radius, angstroms.")
        .def_prop_ro(
            "density", [](const PyMolecularSurface& s) { return static_cast<double>(s.result->controls.density); },
            "Actual MSMS vertices per square angstrom; unused by Surf.")
        .def_prop_ro(
            "all_components", [](const PyMolecularSurface& s) { return s.result->controls.all_components; },
            "Whether disconnected components were requested.")
        .def_prop_ro(
            "discarded_degenerate_faces",
            [](const PyMolecularSurface& s) { return s.result->surface.discarded_degenerate_faces; },
            "Exactly zero-area provider triangles omitted without changing their boundary.")
        .def("__repr__", [](const PyMolecularSurface& s) {
            const auto& mesh = s.result->surface.mesh;
            return "MolecularSurface(method=" +
                   std::string(s.result->method == lib::NativeSurfaceMethod::Surf ? "surf" : "msms") +
                   ", vertices=" + std::to_string(mesh.vertices().size()) +
                   ", faces=" + std::to_string(mesh.faces().size()) + ")";
        });
    attach(m, surface);

    m.def(
        "native_surface",
        [](nb::handle coordinates, nb::handle radii, nb::handle rows, nb::handle provider, nb::handle context) {
            // Element types and dimensions are checked before any memory is viewed, and all
            // arguments are checked before the external program can start. The lengths of radii
            // and rows are not compared with the coordinates here.
            geometry::float32_matrix(coordinates, "coordinates");
            float32_vector(radii, "radii");
            argument("rows", [&] { array::check<std::uint32_t, 1>(rows); });
            // The explicit return type makes the lambda yield a reference to the provider inside
            // the Python object rather than a copy. It stays valid because the caller holds that
            // argument for the whole call.
            const PyNativeSurfaceProvider& program = argument("provider", [&]() -> const PyNativeSurfaceProvider& {
                // Tested before the cast so that a wrong type gives a TypeError naming the
                // parameter instead of nanobind's general cast failure.
                if (!nb::isinstance<PyNativeSurfaceProvider>(provider)) {
                    PyErr_SetString(PyExc_TypeError, "'provider' must be a NativeSurfaceProvider");
                    throw nb::python_error();
                }
                return nb::cast<const PyNativeSurfaceProvider&>(provider);
            });
            geometry::context_argument(context, "context");
            // These three locals must outlive the run, since the input below is assembled from
            // what they give out. Radii and rows must be C-contiguous, unlike the arrays given to
            // Mesh, which may be strided.
            geometry::Points points = geometry::coordinates(coordinates);
            Slice<float> r = Slice<float>::view(radii, "radii must be C-contiguous");
            Slice<std::uint32_t> selected = Slice<std::uint32_t>::view(rows, "rows must be C-contiguous");
            const lib::NativeSurfaceInput input{{points.points(), {}, 0.0f}, r.values(), selected.values()};
            // The lambda captures by reference, which works because run returns the outcome only
            // after the solver has finished. The context it receives is handed on so that the
            // runner can see cancellation and the limits that apply.
            auto outcome = execution::run(context, [&](core::ExecutionContext& ctx) {
                return lib::run_native_surface(program.executable, program.method, input, program.controls, ctx);
            });
            // The failure is turned into a Python exception here, after run has returned, rather
            // than inside the lambda that does the work.
            if (!outcome) throw native_failure(outcome.error());
            // The mesh is moved into shared const storage together with the method and controls it
            // was made with, so the result's properties do not depend on the provider object any
            // more.
            return PyMolecularSurface{std::make_shared<const lib::NativeSurfaceMesh>(std::move(*outcome))};
        },
        nb::arg("coordinates"), nb::arg("radii"), nb::arg("rows"), nb::arg("provider"), nb::kw_only(),
        nb::arg("context").none() = nb::none(),
        nb::sig("def native_surface(coordinates: numpy.typing.NDArray[numpy.float32], radii: "
                "numpy.typing.NDArray[numpy.float32], rows: numpy.typing.NDArray[numpy.uint32], provider: "
                "korvalin.surface.NativeSurfaceProvider, *, context: korvalin.ExecutionContext | None = None) -> "
                "korvalin.surface.MolecularSurface"),
        "Computes an authentic Surf or MSMS result using the explicitly selected executable.\n"
        "The execution context must authorize temporary storage. Ctrl-C cancels and reaps the child.");
}

}  // namespace korvalin::python::surface_bindings
