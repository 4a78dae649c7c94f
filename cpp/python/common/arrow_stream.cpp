/*
 * Boxes an Arrow stream on the heap and hands its ownership to a Python capsule, whose destructor
 * releases it. Until the capsule exists, each failure path has to release the stream itself.
 */
#include "python/common/arrow_stream.hpp"

#include <new>
#include <string>

#include "python/common/error.hpp"

namespace nb = nanobind;

namespace korvalin::python::interop {
namespace {

constexpr const char* kCapsuleName = "arrow_array_stream";

void release_capsule(PyObject* capsule) {
    auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, kCapsuleName));
    if (stream == nullptr) {
        // Not our capsule after all; leave no error behind in a destructor.
        PyErr_Clear();
        return;
    }
    if (stream->release != nullptr) stream->release(stream);
    delete stream;
}

}  // namespace

nb::object arrow_capsule(std::expected<ArrowArrayStream, korvalin::interop::arrow::ArrowError> stream) {
    if (!stream) throw error::plain("InternalError", stream.error().to_string());
    // This copies the struct and its callbacks; from here on only the boxed copy may be released,
    // or the stream would be released twice.
    auto* boxed = new (std::nothrow) ArrowArrayStream(*stream);
    if (boxed == nullptr) {
        stream->release(&*stream);
        throw std::bad_alloc();
    }
    PyObject* capsule = PyCapsule_New(boxed, kCapsuleName, &release_capsule);
    if (capsule == nullptr) {
        boxed->release(boxed);
        delete boxed;
        throw nb::python_error();
    }
    return nb::steal(capsule);
}

}  // namespace korvalin::python::interop
