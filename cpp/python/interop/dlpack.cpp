// interop.coordinates and CoordinateTensor: the producer side of the Python
// DLPack protocol over a private copy of a structure's coordinates.
#include <cstdint>
#include <string>

#include <nanobind/stl/string.h>

#include "core/structure/structure_data.hpp"
#include "interop/tensor/dlpack.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/interop/atom_tables.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python::interop {
namespace {

namespace tensor = korvalin::interop::tensor;

// Exports a structure's coordinates to array libraries as DLPack capsules. add_coordinate_tensor
// registers the Python class and stores its handle; the `coordinates` function then wraps a
// resolved structure in that class, so the class has to be registered first. The copying happens
// later, in dlpack, which makes a fresh tensor for each call and hands it over in a capsule.
// Ownership moves from the tensor object to the capsule and on to the consumer, and
// release_unconsumed frees it if no consumer takes it.
constexpr const char* kCapsuleName = "dltensor";
// The name tells a consumer which record the pointer leads to. PyCapsule_New keeps the pointer to
// the name and does not copy it, so both names need static storage.
constexpr const char* kVersionedCapsuleName = "dltensor_versioned";

// The versioned managed tensor of DLPack 1.0 (the installed header predates
// it); the layout is the standard's.
struct DLPackVersion {
    std::uint32_t major;
    std::uint32_t minor;
};
// Consumers read this record by offset from their own definition, so the fields must keep their
// order and types.
struct DLManagedTensorVersioned {
    DLPackVersion version;
    // Holds the unversioned DLManagedTensor, which owns the memory that dl_tensor points to.
    void* manager_ctx;
    void (*deleter)(DLManagedTensorVersioned* self);
    std::uint64_t flags;
    DLTensor dl_tensor;
};
// The flags word: the consumer must not write; the data is a copy.
constexpr std::uint64_t kFlagIsCopied = std::uint64_t{1} << 1;

// Frees the versioned record and the unversioned tensor it wraps.
extern "C" void delete_versioned(DLManagedTensorVersioned* versioned) {
    if (versioned == nullptr) return;
    // The inner tensor is released through its own deleter, and the record is deleted afterwards
    // because it holds the pointer to it. dl_tensor is a shallow copy and needs no release of its
    // own.
    auto* inner = static_cast<DLManagedTensor*>(versioned->manager_ctx);
    if (inner != nullptr && inner->deleter != nullptr) inner->deleter(inner);
    delete versioned;
}

// Holds the structure, not a tensor, so one object can be exported many times and each export gets
// memory of its own.
struct PyCoordinateTensor {
    core::Structure structure;
};

nb::handle tensor_type;

// The capsule destructor: frees a tensor no consumer took, keeping the
// exception in flight.
extern "C" void release_unconsumed(PyObject* capsule) {
#if PY_VERSION_HEX >= 0x030C0000
    // A capsule can be destroyed while an exception is propagating. The calls below may disturb
    // the error state, so it is taken out here and put back at the end; with no exception pending,
    // null is saved and restored.
    PyObject* raised = PyErr_GetRaisedException();
#else
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
#endif
    // A consumer that takes the tensor renames the capsule, by convention to "used_dltensor" or
    // "used_dltensor_versioned". Neither check matches then, and the memory now owned by the
    // consumer is not freed a second time.
    if (PyCapsule_IsValid(capsule, kCapsuleName)) {
        auto* managed = static_cast<DLManagedTensor*>(PyCapsule_GetPointer(capsule, kCapsuleName));
        if (managed != nullptr && managed->deleter != nullptr) managed->deleter(managed);
    } else if (PyCapsule_IsValid(capsule, kVersionedCapsuleName)) {
        auto* managed = static_cast<DLManagedTensorVersioned*>(PyCapsule_GetPointer(capsule, kVersionedCapsuleName));
        if (managed != nullptr && managed->deleter != nullptr) managed->deleter(managed);
    }
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(raised);
#else
    PyErr_Restore(type, value, traceback);
#endif
}

// None or a tuple of exactly two ints, each within [low, high].
void pair_argument(nb::handle value, const char* name, long long low, long long high, bool subclass_ok,
                   long long* out) {
    // None leaves out untouched, so the values the caller put there act as the defaults.
    if (value.is_none()) return;
    const bool tuple = subclass_ok ? PyTuple_Check(value.ptr()) : PyTuple_CheckExact(value.ptr());
    bool ok = tuple && PyTuple_Size(value.ptr()) == 2;
    for (Py_ssize_t i = 0; ok && i < 2; ++i) {
        PyObject* item = PyTuple_GetItem(value.ptr(), i);
        if (!arguments::is_integer(nb::handle(item))) {
            ok = false;
            break;
        }
        int overflow = 0;
        // The overflow variant reports an int that is too large through the flag and raises
        // nothing, so 2**70 ends in the same TypeError as any other value out of range.
        const long long x = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow != 0 || x < low || x > high) {
            ok = false;
            break;
        }
        if (out != nullptr) out[i] = x;
    }
    if (!ok) throw nb::type_error((std::string("'") + name + "' must be None or a tuple of two integers").c_str());
}

nb::object dlpack(const PyCoordinateTensor& self, nb::handle stream, nb::handle max_version, nb::handle dl_device,
                  nb::handle copy) {
    (void)stream;
    // Zeros stand for an absent max_version. (1, 0) and (2, 1) both select the versioned capsule,
    // whose record says 1.0 either way; (0, 8) or None selects the unversioned one.
    long long version[2] = {0, 0};
    pair_argument(max_version, "max_version", 0, 0xFFFFFFFFll, true, version);
    // A consumer that reads DLPack 1.0 gets the versioned capsule.
    const bool versioned = !max_version.is_none() && version[0] >= 1;
    // (1, 0) is the CPU device in DLPack, so leaving out dl_device passes the check further down.
    long long device[2] = {1, 0};
    pair_argument(dl_device, "dl_device", -2147483648ll, 2147483647ll, true, device);
    if (!copy.is_none() && !PyBool_Check(copy.ptr())) {
        // NumPy's bool is not a subclass of Python's, so it is recognised by its type name, which
        // avoids importing NumPy. Both spellings are accepted because the name differs between
        // NumPy releases.
        const bool numpy_bool = std::string(Py_TYPE(copy.ptr())->tp_name) == "numpy.bool" ||
                                std::string(Py_TYPE(copy.ptr())->tp_name) == "numpy.bool_";
        if (!numpy_bool) throw nb::type_error("'copy' must be None or a bool");
    }
    // Asking for another device, for example (2, 0), is a well-formed request that cannot be met,
    // hence BufferError and not TypeError.
    if (device[0] != 1 || device[1] != 0) {
        PyErr_SetString(PyExc_BufferError, "coordinates live in host memory; only the CPU device is available");
        throw nb::python_error();
    }
    if (!copy.is_none() && !PyObject_IsTrue(copy.ptr())) {
        PyErr_SetString(PyExc_BufferError, "every export copies the coordinates, so copy=False cannot be honoured");
        throw nb::python_error();
    }
    // Taken before the GIL is released, so the copying below works on a local value and not on the
    // Python-owned object.
    core::Structure held = self.structure;
    std::optional<std::expected<tensor::DlpackTensor, tensor::DlpackError>> made;
    {
        nb::gil_scoped_release released;
        made.emplace(tensor::DlpackTensor::coordinates(held));
    }
    if (!*made) {
        const core::Diagnostic diagnostic = made->error().to_diagnostic();
        throw error::from_findings_as("GeometryError", std::span(&diagnostic, 1), tensor::DlpackError::kMessage);
    }
    // release gives up ownership, and from here on managed is a raw pointer. Each path below has
    // to put it into a capsule or call its deleter, or the copy leaks.
    DLManagedTensor* managed = (*made)->release();
    if (versioned) {
        // The wrapper takes over managed and repeats its dl_tensor, whose pointers still lead into
        // memory that managed owns. The flags word has the value 2: the copied bit is set and bit
        // 0, read-only, is clear, so the consumer may write.
        auto* wrapper = new DLManagedTensorVersioned{DLPackVersion{1, 0}, managed, &delete_versioned, kFlagIsCopied,
                                                     managed->dl_tensor};
        PyObject* capsule = PyCapsule_New(wrapper, kVersionedCapsuleName, release_unconsumed);
        if (capsule == nullptr) {
            // Without a capsule no destructor will run, so the wrapper is freed here, and the
            // inner tensor with it.
            delete_versioned(wrapper);
            throw nb::python_error();
        }
        return nb::steal(capsule);
    }
    PyObject* capsule = PyCapsule_New(managed, kCapsuleName, release_unconsumed);
    if (capsule == nullptr) {
        // Here there is no wrapper, so the tensor's own deleter is enough.
        managed->deleter(managed);
        throw nb::python_error();
    }
    return nb::steal(capsule);
}

}  // namespace

void add_coordinate_tensor(nb::module_& m) {
    nb::class_<PyCoordinateTensor> cls(declared_scope("korvalin.interop"), "CoordinateTensor",
                                       "The coordinates of a structure, as something `from_dlpack` can import.\n\n"
                                       "`numpy.from_dlpack`, `torch.from_dlpack` and `jax.dlpack.from_dlpack` take\n"
                                       "this object directly. Each import copies the `(atoms, 3)` `float32`\n"
                                       "coordinates, so the consumer owns its tensor outright.");
    // The `coordinates` function allocates its result from this handle, which is why the class
    // must be registered before that function is called.
    tensor_type = cls;
    cls.def_prop_ro(
           "shape",
           [](const PyCoordinateTensor& t) {
               return nb::make_tuple(static_cast<std::uint64_t>(t.structure->atom_count()), 3);
           },
           "The tensor's shape: (atoms, 3).", nb::sig("def shape(self, /) -> tuple[int, ...]"))
        .def_prop_ro(
            "dtype", [](const PyCoordinateTensor&) { return "float32"; }, "The element type: \"float32\".")
        .def("__repr__",
             [](const PyCoordinateTensor& t) {
                 return "CoordinateTensor(shape=(" + std::to_string(t.structure->atom_count()) + ", 3), dtype=float32)";
             })
        .def(
            "__dlpack__", &dlpack, nb::kw_only(), nb::arg("stream").none() = nb::none(),
            nb::arg("max_version").none() = nb::none(), nb::arg("dl_device").none() = nb::none(),
            nb::arg("copy").none() = nb::none(),
            nb::sig("def __dlpack__(self, *, stream: int | None = None, max_version: tuple[int, int] "
                    "| None = None, dl_device: tuple[int, int] | None = None, copy: bool | None = None) -> typing.Any"),
            "A capsule over a private copy of the coordinates, which the consumer owns and\n"
            "may write: `dltensor_versioned` (flagged as a copy, not read-only) when\n"
            "`max_version` is at least `(1, 0)`, else the unversioned `dltensor`.\n"
            "`copy=False` raises BufferError, since every export is a copy.")
        .def(
            "__dlpack_device__", [](const PyCoordinateTensor&) { return nb::make_tuple(1, 0); },
            nb::sig("def __dlpack_device__(self) -> tuple[int, int]"), "`(1, 0)`: host memory.");
    attach(m, cls);
}

void add_coordinates_function(nb::module_& m) {
    m.def(
        "coordinates",
        [](const PyStructure& structure, nb::handle model) {
            // The model choice is settled here, once; later exports of the tensor object use the
            // resolved structure and do not look at model again.
            core::Structure resolved = one_geometry(structure, model, "the coordinate tensor holds the positions of");
            nb::object object = nb::inst_alloc(tensor_type);
            // The same allocate, construct, mark ready sequence as make in the dataset bindings:
            // the object must not be marked ready before its structure is in place.
            new (nb::inst_ptr<PyCoordinateTensor>(object)) PyCoordinateTensor{std::move(resolved)};
            nb::inst_mark_ready(object);
            return object;
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("model").none() = nb::none(),
        nb::sig("def coordinates(structure: korvalin.Structure, *, model: int | None = None) -> "
                "korvalin.interop.CoordinateTensor"),
        "The coordinates of `structure` as a `DLPack` tensor source: the positions of\n"
        "model `model` (from 0; a ragged ensemble's model too), or without it the first\n"
        "model's, with a UserWarning for a structure of several models\n"
        "(`Structure.model_coordinates()` gives every model's).");
}

}  // namespace korvalin::python::interop
