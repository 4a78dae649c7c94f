// The Python side of the exception bridge: the korvalin.errors module cell,
// raising a named class, the RuntimeError fallback and the code-to-class
// table. The conversion of core diagnostics lives in error_diagnostic.cpp.
#include "python/common/error.hpp"

#include <atomic>

#include "core/execution/memory.hpp"

namespace nb = nanobind;

namespace korvalin::python::error {
namespace {

// Written once, never cleared. Concurrent first imports are serialised by
// the interpreter's own import lock and both store the same module object.
std::atomic<PyObject*> g_errors_module{nullptr};

// "<qualified class name>: <str(value)>" of the current Python error, which
// is cleared.
std::string failure_text() {
    nb::python_error failure;  // fetches and clears the error indicator
    nb::handle value = failure.value();
    std::string name = "<unknown>";
    if (nb::object qual = nb::steal(PyObject_GetAttrString(value.type().ptr(), "__qualname__"));
        qual.is_valid() && PyUnicode_Check(qual.ptr())) {
        name = PyUnicode_AsUTF8(qual.ptr());
    } else {
        PyErr_Clear();
    }
    nb::object text = nb::steal(PyObject_Str(value.ptr()));
    const char* utf8 = text.is_valid() ? PyUnicode_AsUTF8(text.ptr()) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return name + ": <exception str() failed>";
    }
    return name + ": " + utf8;
}

// Whether `text` names `argument` as Python's messages do, in quotes (a
// bare word may mean something else: "array" in "expected a float32 array").
bool names(std::string_view text, std::string_view argument) {
    std::string quoted(1, '\'');
    quoted += argument;
    quoted += '\'';
    return text.find(quoted) != std::string_view::npos;
}

}  // namespace

void name_argument(nb::handle exception, const char* argument) {
    nb::object text = nb::steal(PyObject_Str(exception.ptr()));
    const char* utf8 = text.is_valid() ? PyUnicode_AsUTF8(text.ptr()) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return;
    }
    if (names(utf8, argument)) return;
    const std::string renamed = std::string("argument '") + argument + "': " + utf8;
    nb::str value(renamed.c_str(), renamed.size());
    // korvalin.errors classes show their `message`; the others show args.
    if (PyObject_HasAttrString(exception.ptr(), "message") != 0 &&
        PyObject_SetAttrString(exception.ptr(), "message", value.ptr()) != 0) {
        PyErr_Clear();
    }
    nb::object args = nb::make_tuple(value);
    if (PyObject_SetAttrString(exception.ptr(), "args", args.ptr()) != 0) PyErr_Clear();
}

const std::string_view memory_budget_remedy = core::kMemoryBudgetRemedy;

nb::python_error as_error(nb::handle exception) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    return nb::python_error();
}

nb::object errors_module() {
    if (PyObject* m = g_errors_module.load(std::memory_order_acquire)) return nb::borrow(m);
    PyObject* imported = PyImport_ImportModule("korvalin.errors");
    if (imported == nullptr) throw nb::python_error();
    PyObject* expected = nullptr;
    if (!g_errors_module.compare_exchange_strong(expected, imported, std::memory_order_acq_rel)) {
        Py_DECREF(imported);
        return nb::borrow(expected);
    }
    return nb::borrow(imported);  // the cell keeps its reference for the process
}

int caller_stack_level() {
    // The set of wrapper files, kept for the process once found.
    static std::atomic<PyObject*> g_wrapper_files{nullptr};
    PyObject* files = g_wrapper_files.load(std::memory_order_acquire);
    if (files == nullptr) {
        PyObject* module = PyImport_ImportModule("korvalin._signatures");
        PyObject* found = module != nullptr ? PyObject_GetAttrString(module, "WRAPPER_FILES") : nullptr;
        Py_XDECREF(module);
        if (found == nullptr || !PyAnySet_Check(found)) {
            Py_XDECREF(found);
            PyErr_Clear();
            return 1;
        }
        PyObject* expected = nullptr;
        if (g_wrapper_files.compare_exchange_strong(expected, found, std::memory_order_acq_rel)) {
            files = found;
        } else {
            Py_DECREF(found);
            files = expected;
        }
    }
    int level = 1;
    PyFrameObject* frame = PyEval_GetFrame();  // borrowed
    Py_XINCREF(frame);
    while (frame != nullptr) {
        PyCodeObject* code = PyFrame_GetCode(frame);
        PyObject* filename = PyObject_GetAttrString(reinterpret_cast<PyObject*>(code), "co_filename");
        Py_DECREF(code);
        const int inside = filename != nullptr ? PySet_Contains(files, filename) : -1;
        Py_XDECREF(filename);
        if (inside != 1) {
            if (inside < 0) PyErr_Clear();
            Py_DECREF(frame);
            break;
        }
        ++level;
        PyFrameObject* back = PyFrame_GetBack(frame);
        Py_DECREF(frame);
        frame = back;
    }
    return level;
}

nb::python_error broken(const std::string& message) {
    std::string text = message + " (" + failure_text() + ")";
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
    return nb::python_error();
}

nb::object call_class(std::string_view class_name, const std::string& message, nb::dict kwargs) {
    nb::object cls = errors_module().attr(std::string(class_name).c_str());
    nb::object args = nb::make_tuple(nb::str(message.data(), message.size()));
    nb::object instance = nb::steal(PyObject_Call(cls.ptr(), args.ptr(), kwargs.ptr()));
    if (!instance.is_valid()) throw nb::python_error();
    return instance;
}

nb::python_error plain(std::string_view class_name, std::string message) {
    nb::gil_scoped_acquire gil;
    try {
        nb::dict kwargs;
        kwargs["findings"] = nb::tuple();
        return as_error(call_class(class_name, message, kwargs));
    } catch (nb::python_error& e) {
        e.restore();
        return broken(message);
    }
}

void add_note(const nb::python_error& error, const char* argument) {
    name_argument(error.value(), argument);
    const std::string note = std::string("while processing '") + argument + "'";
    nb::str text(note.c_str(), note.size());
    nb::object add = nb::getattr(error.value(), "add_note", nb::none());
    if (!add.is_none()) {
        add(text);
        return;
    }
    // Python 3.10 has no add_note: keep the note where 3.11 does, in the
    // exception's __notes__ list (tracebacks there do not print it).
    nb::object notes = nb::getattr(error.value(), "__notes__", nb::none());
    if (notes.is_none() || !nb::isinstance<nb::list>(notes)) {
        notes = nb::list();
        nb::setattr(error.value(), "__notes__", notes);
    }
    nb::borrow<nb::list>(notes).append(text);
}

nb::python_error with_note(const char* argument) {
    nb::python_error error;
    add_note(error, argument);
    return error;
}

nb::python_error index(std::string message) { return plain("KorvalinIndexError", std::move(message)); }

std::string_view class_for_code(unsigned number) {
    switch (number) {
        case 1901:
        case 1903: return "ResourceError";
        case 1902: return "MemoryBudgetError";
        case 1904: return "Cancelled";
        case 7001: return "MemoryBudgetError";
        case 7101:
        case 7901: return "KorvalinIOError";
        case 7103: return "PolicyError";
        default: break;
    }
    static constexpr std::string_view by_thousands[] = {"ParseError",      "SchemaError",   "ConsistencyError",
                                                        "ConversionError", "GeometryError", "PolicyError",
                                                        "ResourceError"};
    unsigned thousands = number / 1000;
    if (thousands >= 1 && thousands <= 7) return by_thousands[thousands - 1];
    return "InternalError";
}

}  // namespace korvalin::python::error
