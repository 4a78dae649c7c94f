/*
 * Turns Python argument handles into C++ values, and any refusal into a Python exception that
 * names the argument. The checks run in a fixed pattern: test the type, let the CPython API
 * convert, then tell a real result from the API's error value. Narrower or optional forms build on
 * `unsigned64`, and most refusals end in `raise_with_note` or `raise_type`, which throw and never
 * return. These functions call the Python API directly, so the calling thread must be attached to
 * the interpreter.
 */
#include "python/arguments.hpp"

#include <limits>

#include "python/error.hpp"

namespace nb = nanobind;

namespace korvalin::python::arguments {

std::string text_path(nb::handle value, const char* name) {
    PyObject* path = PyOS_FSPath(value.ptr());
    // Whatever made the conversion fail is dropped here, so the caller sees the single TypeError
    // below. `path` stays null, and the test after `steal` relies on that.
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
    // 2**64 - 1 has the same bits as the error value, so only a pending exception tells the two
    // apart.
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
    // `release` gives up ownership, so the reference is never dropped and no destructor touches
    // Python at process exit.
    if (path_class == nullptr) path_class = nb::object(nb::module_::import_("pathlib").attr("Path")).release().ptr();
    return nb::borrow(path_class)(nb::str(text.data(), text.size()));
}

void raise_with_note(const char* name) { throw error::with_note(name); }

void raise_type(nb::handle value, const char* expected, const char* name) {
    PyErr_Format(PyExc_TypeError, "argument '%s' must be %s, not %s", name, expected, Py_TYPE(value.ptr())->tp_name);
    raise_with_note(name);
}

std::int32_t signed32(nb::handle value, const char* name) {
    if (!PyLong_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "argument '%s' must be int, not %s", name, Py_TYPE(value.ptr())->tp_name);
        throw error::with_note(name);
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (number == -1 && PyErr_Occurred()) raise_with_note(name);
    // Both tests are needed. 2**40 fits a long long and fails the range, while 2**70 gives -1 with
    // `overflow` set and would otherwise pass as a valid -1.
    if (overflow != 0 || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        PyErr_Format(PyExc_OverflowError, "argument '%s' must be an int from -2**31 to 2**31 - 1", name);
        raise_with_note(name);
    }
    return static_cast<std::int32_t>(number);
}

std::uint32_t unsigned32(nb::handle value, const char* name) {
    const std::uint64_t v = unsigned64(value, name);
    // Only values from 2**32 to 2**64 - 1 get this message; `unsigned64` has already refused
    // negatives and larger ones.
    if (v > std::numeric_limits<std::uint32_t>::max()) {
        PyErr_Format(PyExc_OverflowError, "argument '%s' must be an int from 0 to 2**32 - 1", name);
        raise_with_note(name);
    }
    return static_cast<std::uint32_t>(v);
}

double real(nb::handle value, const char* name) {
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) raise_with_note(name);
    return v;
}

bool boolean(nb::handle value, const char* name) {
    // Truthiness is not consulted: 0, 1 and None are refused.
    if (!PyBool_Check(value.ptr())) raise_type(value, "bool", name);
    return value.ptr() == Py_True;
}

std::string text(nb::handle value, const char* name) {
    if (!PyUnicode_Check(value.ptr())) raise_type(value, "str", name);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (utf8 == nullptr) raise_with_note(name);
    // The explicit size keeps embedded null characters.
    return std::string(utf8, static_cast<std::size_t>(size));
}

std::vector<nb::object> sequence(nb::handle value, const char* name) {
    // A str is a sequence of characters, never the sequence of items meant.
    if (!PySequence_Check(value.ptr()) || PyUnicode_Check(value.ptr())) raise_type(value, "a sequence", name);
    const Py_ssize_t n = PySequence_Size(value.ptr());
    if (n < 0) raise_with_note(name);
    std::vector<nb::object> items;
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::object item = nb::steal(PySequence_GetItem(value.ptr(), i));
        // The length was read once, so a sequence that shrinks meanwhile fails here instead of
        // giving a short result.
        if (!item.is_valid()) raise_with_note(name);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace korvalin::python::arguments
