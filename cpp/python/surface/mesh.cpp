// korvalin.surface: the Mesh and Curvatures classes. A Mesh holds one shared,
// immutable indexed mesh; it reports its defects rather than repairing them,
// answers shape questions and writes Wavefront OBJ. Every method runs on the
// calling thread with the interpreter lock held; every array handed out is a
// new copy.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/io_error.hpp"
#include "core/util/float_format.hpp"
#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/repr_text.hpp"
#include "python/surface/surface.hpp"
#include "surface/shape/components.hpp"
#include "surface/shape/local_shape.hpp"
#include "surface/shape/triangulation.hpp"

namespace nb = nanobind;

namespace korvalin::python::surface_bindings {
namespace {

namespace lib = korvalin::surface;
using geometry::argument;

// Python-side value behind korvalin.surface.Mesh. The pointee is const and shared, so the getters
// can read it without any copy of the mesh being made first, and an operation that changes the
// shape has to build another IndexedSurfaceMesh, as filter_components does.
struct PyMesh {
    std::shared_ptr<const lib::IndexedSurfaceMesh> mesh;
};

// One record per vertex, moved in from surface_curvatures. There is no link back to the Mesh, so
// the object stays usable after the Mesh is gone. The getters each pick one field out of these
// records.
struct PyCurvatures {
    std::vector<lib::VertexCurvature> records;
};

// Copies the rows of a two-dimensional array under a borrow, honouring its
// strides.
template <class T>
std::vector<std::array<T, 3>> copy_rows(const geometry::Borrow& borrow) {
    // The caller must have checked that the array has two dimensions, at least three columns and
    // an element type of T's size. Nothing is checked here, and the inner loop reads columns 0, 1
    // and 2 regardless of shape[1].
    const Py_buffer& v = borrow.view();
    const auto n = static_cast<std::size_t>(v.shape[0]);
    std::vector<std::array<T, 3>> rows(n);
    const auto* base = static_cast<const char*>(v.buf);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            // Strides are byte distances and are signed, so transposed, sliced or reversed arrays
            // work as well as packed ones. With strides of 12 and 4, row 2 column 1 is read at
            // byte 2 * 12 + 1 * 4 = 28. memcpy is used because a strided element need not be
            // aligned for T.
            std::memcpy(&rows[i][j],
                        base + static_cast<Py_ssize_t>(i) * v.strides[0] + static_cast<Py_ssize_t>(j) * v.strides[1],
                        sizeof(T));
        }
    }
    return rows;
}

// Turns a Python integer into a 32-bit vertex index. It only bounds the value by the index type
// and does not compare it with the vertex count of a mesh.
std::uint32_t vertex_argument(nb::handle value, const char* name) {
    const std::uint64_t x = geometry::count(value, name);
    // Must come before the narrowing below. Without it 4294967296 would wrap to 0 and silently
    // select the first vertex, while 4294967295 still fits and passes.
    if (x > UINT32_MAX) {
        argument(name, [&] {
            PyErr_Format(PyExc_OverflowError, "'%s' must be at most 4294967295", name);
            throw nb::python_error();
        });
    }
    return static_cast<std::uint32_t>(x);
}

// Builds the exception and returns it, so that the throw stays visible at the call site. The open,
// write and close failures of write_obj all pass through here and so carry the same code.
nb::python_error io_failure(const std::string& text) {
    return error::kernel(core::Diagnostic(core::Code::error(7901)).with_message(text));
}

// Writes the whole buffer, retrying short writes.
bool write_all(int fd, const std::string& data) {
    // Count of bytes the kernel has accepted so far. If 8200 bytes are passed and the first write
    // takes 5000, the next call starts at offset 5000 and asks for the remaining 3200. An empty
    // buffer returns true without any system call.
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            // A signal arrived before anything was written, so the same range is tried again. Any
            // other error ends the loop with errno as the write left it.
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Vertices, normals, then faces with one-based "v//vn" corners; an existing
// file is never replaced.
void write_obj(const lib::IndexedSurfaceMesh& mesh, const std::string& path) {
    // A std::string may hold a zero byte, but c_str() is read only up to the first one. A path of
    // "a", a zero byte and "b" would therefore create a file named "a", so it is refused as EINVAL
    // before open.
    if (path.find('\0') != std::string::npos) {
        throw io_failure(core::IoError::from_errno(EINVAL).message());
    }
    // O_CREAT with O_EXCL makes the existence test and the creation one atomic step, so a file
    // that appears at the last moment is not overwritten either. O_CLOEXEC keeps the descriptor
    // out of programs started by this process, and the umask trims the 0666 mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw io_failure(core::IoError::last().message());
    std::string buffer;
    // Lines collect up to the 8192-byte flush mark. The extra 128 bytes leave room for the line
    // that crosses the mark, which would otherwise make the string grow.
    buffer.reserve(8192 + 128);
    bool ok = true;
    // Appends one OBJ line: the tag, then a space and a value for each element of the row. One
    // lambda serves all three tables, because the element type decides at compile time between
    // coordinate text and index text.
    auto line = [&](std::string_view tag, const auto& row) {
        buffer += tag;
        for (const auto value : row) {
            buffer += ' ';
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, float>) {
                core::append_float(buffer, value);
            } else {
                // OBJ counts from one, so face (0, 1, 2) becomes "f 1//1 2//2 3//3". The value is
                // widened to 64 bits before the addition, so that index 4294967295 gives
                // 4294967296 instead of wrapping to 0.
                const std::string index = std::to_string(std::uint64_t{value} + 1);
                buffer += index;
                buffer += "//";
                // The same number names the vertex and its normal. This holds only while normals
                // are written one per vertex and in vertex order.
                buffer += index;
            }
        }
        buffer += '\n';
        // Tested after a whole line has been added, so memory use does not grow with the mesh
        // while writes succeed and a flush ends at a line break.
        if (buffer.size() >= 8192 && ok) {
            ok = write_all(fd, buffer);
            buffer.clear();
        }
    };
    for (const auto& v : mesh.vertices()) line("v", v);
    for (const auto& n : mesh.normals()) line("vn", n);
    for (const auto& f : mesh.faces()) line("f", f);
    // Writes the tail that never reached the 8192 mark. For a small mesh this is the only write.
    if (ok) ok = write_all(fd, buffer);
    // Read before close, which may set errno itself.
    const int saved = ok ? 0 : errno;
    // Some file systems report a delayed write error only at close, so its result counts as well.
    // The descriptor is closed on both paths, and when a write has already failed, that failure is
    // the one raised.
    if (::close(fd) != 0 && ok) throw io_failure(core::IoError::last().message());
    if (!ok) throw io_failure(core::IoError::from_errno(saved).message());
}

// Copies one field of all records into a new one-dimensional float64 array. The pointer to member
// selects the field, so the numeric getters of Curvatures share this loop and entry i comes from
// record i in each of them.
nb::object curvature_field(const PyCurvatures& c, double lib::VertexCurvature::* field) {
    std::vector<double> values;
    values.reserve(c.records.size());
    for (const lib::VertexCurvature& r : c.records) values.push_back(r.*field);
    // Taken before the move, because the vector's size can no longer be relied on afterwards.
    const std::size_t n = values.size();
    return geometry::owned_array(std::move(values), {n});
}

// Hands a finished result vector to Python as a one-dimensional array. It accepts only an rvalue,
// so a caller has to give its vector up explicitly.
template <class T>
nb::object vector_array(std::vector<T>&& values) {
    const std::size_t n = values.size();
    return geometry::owned_array(std::move(values), {n});
}

const char* k_mesh_doc =
    "An indexed triangle mesh: shared vertices and faces of three vertex indices.\n"
    "\n"
    "The mesh reports, rather than repairs, what is wrong with it: boundary edges,\n"
    "edges shared by more than two faces, degenerate faces (including a face that names\n"
    "a vertex the mesh does not have). The distance and curvature operations refuse a mesh\n"
    "that is not manifold.";

}  // namespace

// Wraps a mesh built in C++ as a Python Mesh, bypassing __init__ and its array checks. The pointer
// is moved in, so the vertex and face data are not duplicated.
nb::object mesh_object(std::shared_ptr<const lib::IndexedSurfaceMesh> mesh) {
    return nb::cast(PyMesh{std::move(mesh)});
}

// Binds both classes to the module. The library calls that can fail return a result object that
// tests false on failure, and the lambdas turn its error into a Python exception before touching
// the value.
void register_mesh(nb::module_& m) {
    nb::class_<PyMesh> mesh(declared_scope("korvalin.surface"), "Mesh", k_mesh_doc);
    mesh.def(
            "__init__",
            [](PyMesh* self, nb::handle vertices, nb::handle faces) {
                // Type and dimension checks run first, because the code after them reads shape[1]
                // and interprets the bytes as float and uint32.
                geometry::float32_matrix(vertices, "vertices");
                argument("faces", [&] { array::check<std::uint32_t, 2>(faces); });
                geometry::Borrow v(vertices);
                geometry::Borrow f(faces);
                // copy_rows always reads three columns, so this is the bound that keeps it inside
                // each row. An array of shape (10, 2) is refused here, as is one of shape (10, 4),
                // whose last column would otherwise be dropped silently.
                if (v.view().shape[1] != 3 || f.view().shape[1] != 3) {
                    throw error::plain("KorvalinValueError", "vertices and faces must each have three columns");
                }
                // The mesh receives its own copies, so later writes to the NumPy arrays do not
                // reach it. Face indices are not compared with the vertex count here; such faces
                // are reported through degenerate_faces.
                auto mesh =
                    std::make_shared<const lib::IndexedSurfaceMesh>(copy_rows<float>(v), copy_rows<std::uint32_t>(f));
                // nanobind passes uninitialised storage to __init__. The object is constructed as
                // the last step, so an exception from any check above leaves nothing half built.
                new (self) PyMesh{std::move(mesh)};
            },
            nb::arg("vertices"), nb::arg("faces"),
            nb::sig("def __init__(self, vertices: numpy.typing.NDArray[numpy.float32], faces: "
                    "numpy.typing.NDArray[numpy.uint32]) -> None"))
        .def_prop_ro(
            "vertices", [](const PyMesh& s) { return frozen(rows3(s.mesh->vertices())); },
            "Vertex positions, `(n, 3)`.", nb::sig("def vertices(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "faces", [](const PyMesh& s) { return frozen(rows3(s.mesh->faces())); },
            "Triangles as vertex indices, `(m, 3)`.",
            nb::sig("def faces(self, /) -> numpy.typing.NDArray[numpy.uint32]"))
        .def_prop_ro(
            "vertex_normals", [](const PyMesh& s) { return frozen(rows3(s.mesh->normals())); },
            "Unit vertex normals, `(n, 3)`.",
            nb::sig("def vertex_normals(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "area", [](const PyMesh& s) { return s.mesh->area(); },
            "Total area of the faces, in square ångström when the vertices are in ångström.")
        .def_prop_ro(
            "is_manifold", [](const PyMesh& s) { return s.mesh->is_manifold(); },
            "Whether every edge has one or two faces and no face is degenerate.")
        .def_prop_ro(
            "boundary_edges", [](const PyMesh& s) { return s.mesh->summary().boundary_edges; },
            "Edges with exactly one face.")
        .def_prop_ro(
            "non_manifold_edges", [](const PyMesh& s) { return s.mesh->summary().non_manifold_edges; },
            "Edges shared by more than two faces.")
        .def_prop_ro(
            "degenerate_faces", [](const PyMesh& s) { return s.mesh->summary().degenerate_faces; },
            "Faces with a repeated or missing vertex, or no area.")
        .def_prop_ro(
            "component_count", [](const PyMesh& s) { return s.mesh->summary().component_count; },
            "Vertex-connected components.")
        .def(
            "write_obj", [](const PyMesh& s, nb::handle path) { write_obj(*s.mesh, fs_path(path, "path")); },
            nb::arg("path"), nb::sig("def write_obj(self, path: str | os.PathLike[str]) -> None"),
            "Writes Wavefront OBJ with vertex normals; an existing file is never replaced.")
        .def(
            "components",
            [](const PyMesh& s) {
                nb::list out;
                // Bound by non-const reference so that each component's face list can be moved out
                // instead of copied. The container is a temporary that lives until the loop ends.
                for (lib::SurfaceComponent& c : lib::surface_components(*s.mesh)) {
                    const double area = c.area;
                    out.append(nb::make_tuple(vector_array(std::move(c.faces)), area));
                }
                return out;
            },
            nb::sig("def components(self) -> list[tuple[numpy.typing.NDArray[numpy.uint32], float]]"),
            "Face-connected components as `(faces, area)`, in stable source-face order.")
        .def(
            "filter_components",
            [](const PyMesh& s, nb::handle minimum_area, nb::handle maximum_components) {
                const double minimum = geometry::number(minimum_area, "minimum_area");
                std::optional<std::size_t> maximum;
                // None leaves the optional empty, which means no limit on the count. A value of 0
                // is not treated like None but passed on as a limit of zero.
                if (!maximum_components.is_none()) {
                    maximum = static_cast<std::size_t>(geometry::count(maximum_components, "maximum_components"));
                }
                auto filtered = lib::filter_surface_components(*s.mesh, minimum, maximum);
                if (!filtered) throw error::kernel(filtered.error());
                // The result gets a shared pointer of its own, so the Mesh this was called on
                // keeps its faces and both can be used side by side.
                return mesh_object(std::make_shared<const lib::IndexedSurfaceMesh>(std::move(*filtered)));
            },
            nb::kw_only(), nb::arg("minimum_area") = 0.0, nb::arg("maximum_components").none() = nb::none(),
            nb::sig("def filter_components(self, *, minimum_area: float = 0.0, maximum_components: "
                    "int | None = None) -> korvalin.surface.Mesh"),
            "The mesh keeping the largest components of at least `minimum_area`, at most\n"
            "`maximum_components` of them.")
        .def(
            "curvatures",
            [](const PyMesh& s) {
                // All descriptors are computed in this one call. Reading the properties of the
                // returned object later only copies fields and cannot fail on the shape of the
                // mesh.
                auto records = lib::surface_curvatures(*s.mesh);
                if (!records) throw error::kernel(records.error());
                return PyCurvatures{std::move(*records)};
            },
            nb::sig("def curvatures(self) -> korvalin.surface.Curvatures"),
            "Curvature descriptors at every vertex; a non-manifold mesh is refused.")
        .def(
            "geodesic_distances",
            [](const PyMesh& s, nb::handle source) {
                const std::uint32_t from = vertex_argument(source, "source");
                auto found = lib::edge_geodesic_distances(*s.mesh, from);
                if (!found) throw error::kernel(found.error());
                // Only the distances leave the result object; the rest of it is dropped when the
                // lambda returns.
                return vector_array(std::move(found->distances));
            },
            nb::arg("source"),
            nb::sig("def geodesic_distances(self, source: int) -> numpy.typing.NDArray[numpy.float64]"),
            "Distance from `source` to every vertex along the mesh edges.\n\n"
            "A graph approximation of the geodesic distance, not the exact one; infinity marks\n"
            "another component.")
        .def(
            "patch",
            [](const PyMesh& s, nb::handle source, nb::handle radius) {
                const std::uint32_t from = vertex_argument(source, "source");
                const double r = geometry::number(radius, "radius");
                auto found = lib::surface_patch(*s.mesh, from, r);
                if (!found) throw error::kernel(found.error());
                return vector_array(std::move(*found));
            },
            nb::arg("source"), nb::arg("radius"),
            nb::sig("def patch(self, source: int, radius: float) -> "
                    "numpy.typing.NDArray[numpy.uint32]"),
            "Vertices within `radius` of `source` along the mesh edges.")
        .def("__repr__", [](const PyMesh& s) {
            // A closed tetrahedron prints as "Mesh(vertices=4, faces=4, manifold=true)". The flag
            // is lower case, unlike Python's True.
            return "Mesh(vertices=" + std::to_string(s.mesh->vertices().size()) +
                   ", faces=" + std::to_string(s.mesh->faces().size()) +
                   ", manifold=" + (s.mesh->is_manifold() ? "true" : "false") + ")";
        });
    attach(m, mesh);

    // No __init__ is bound, so Python code obtains instances from Mesh.curvatures() rather than by
    // calling the class.
    nb::class_<PyCurvatures> curvatures(declared_scope("korvalin.surface"), "Curvatures",
                                        "Curvature at every vertex of a mesh.");
    using VC = lib::VertexCurvature;
    curvatures
        .def_prop_ro(
            "mean", [](const PyCurvatures& c) { return curvature_field(c, &VC::mean); }, "Mean curvature.",
            nb::sig("def mean(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "gaussian", [](const PyCurvatures& c) { return curvature_field(c, &VC::gaussian); }, "Gaussian curvature.",
            nb::sig("def gaussian(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "maximum", [](const PyCurvatures& c) { return curvature_field(c, &VC::maximum); },
            "Largest principal curvature.", nb::sig("def maximum(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "minimum", [](const PyCurvatures& c) { return curvature_field(c, &VC::minimum); },
            "Smallest principal curvature.", nb::sig("def minimum(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "shape_index", [](const PyCurvatures& c) { return curvature_field(c, &VC::shape_index); },
            "Koenderink shape index.", nb::sig("def shape_index(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "curvedness", [](const PyCurvatures& c) { return curvature_field(c, &VC::curvedness); }, "Curvedness.",
            nb::sig("def curvedness(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "quality",
            [](const PyCurvatures& c) {
                // The words come back as a list of str in record order, so quality[i] describes
                // the same vertex as mean[i] or gaussian[i].
                nb::list out;
                for (const VC& r : c.records) out.append(lib::curvature_quality_word(r.quality));
                return out;
            },
            "How far each estimate can be trusted: `interior`, `boundary` or `degenerate`.",
            nb::sig("def quality(self, /) -> list[str]"))
        .def("__repr__",
             [](const PyCurvatures& c) { return "Curvatures(vertices=" + std::to_string(c.records.size()) + ")"; });
    attach(m, curvatures);
}

}  // namespace korvalin::python::surface_bindings
