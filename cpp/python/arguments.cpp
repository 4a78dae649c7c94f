#include "python/arguments.hpp"

#include "python/error.hpp"

namespace nb = nanobind;

namespace korvalin::python::arguments {

std::string text_path(nb::handle value, const char* name) {
    PyObject* path = PyOS_FSPath(value.ptr());
    if (path == nullptr) PyErr_Clear();
    nb::object owned = nb::steal(path);
    if (path == nullptr || !PyUnicode_Check(path)) {
        PyErr_Format(PyExc_TypeError, "argument '%s' must be str or os.PathLike giving str, not %s", name,
                     Py_TYPE(value.ptr())->tp_name);
        throw error::with_note(name);
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(path, &size);
    if (text == nullptr) throw nb::python_error();
    return std::string(text, static_cast<std::size_t>(size));
}

std::uint64_t unsigned64(nb::handle value, const char* name) {
    if (!PyLong_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "argument '%s' must be int, not %s", name, Py_TYPE(value.ptr())->tp_name);
        throw error::with_note(name);
    }
    const unsigned long long number = PyLong_AsUnsignedLongLong(value.ptr());
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_OverflowError, "argument '%s' must be an int from 0 to 2**64 - 1", name);
        throw error::with_note(name);
    }
    return static_cast<std::uint64_t>(number);
}

std::optional<std::uint64_t> optional_unsigned64(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return unsigned64(value, name);
}

nb::object path_object(const std::string& text) {
    // Kept for the life of the process, like the module's other class lookups.
    static PyObject* path_class = nullptr;
    if (path_class == nullptr) path_class = nb::object(nb::module_::import_("pathlib").attr("Path")).release().ptr();
    return nb::borrow(path_class)(nb::str(text.data(), text.size()));
}

}  // namespace korvalin::python::arguments
