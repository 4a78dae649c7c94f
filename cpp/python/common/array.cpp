/*
 * Checks that a Python object is a NumPy array of one exact element type and dimension count,
 * without converting or copying it. check tests the class, then the dtype, then the dimensions, so
 * each message can rely on the earlier tests having passed. Mismatches raise KorvalinTypeError,
 * while failures inside Python calls pass through as they are.
 */
#include "python/common/array.hpp"

#include <nanobind/stl/string.h>

#include "python/common/error.hpp"

namespace nb = nanobind;

namespace korvalin::python::array {
namespace {

template <class T>
constexpr const char* numpy_type() {
    if constexpr (std::is_same_v<T, double>) return "float64";
    if constexpr (std::is_same_v<T, float>) return "float32";
    if constexpr (std::is_same_v<T, std::uint32_t>) return "uint32";
    if constexpr (std::is_same_v<T, std::uint64_t>) return "uint64";
    if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
    if constexpr (std::is_same_v<T, bool>) return "bool";
}

// Python keeps imported modules in sys.modules, so after the first call this is a lookup and not a
// new load.
nb::object numpy() { return nb::module_::import_("numpy"); }

}  // namespace

std::string dtype_name(nb::handle dtype) {
    nb::object name = nb::steal(PyObject_GetAttrString(dtype.ptr(), "name"));
    if (!name.is_valid()) throw nb::python_error();
    if (!PyUnicode_Check(name.ptr())) {
        PyErr_SetString(PyExc_TypeError, "dtype name is not a str");
        throw nb::python_error();
    }
    return nb::cast<std::string>(name);
}

template <class T, int D>
void check(nb::handle object) {
    nb::object np = numpy();
    // Subclasses of ndarray pass too. The result is -1 when the test itself raised, which must not
    // be read as true.
    int is_array = PyObject_IsInstance(object.ptr(), np.attr("ndarray").ptr());
    if (is_array < 0) throw nb::python_error();
    if (is_array == 0) {
        nb::object type_name =
            nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object.ptr())), "__name__"));
        if (!type_name.is_valid()) throw nb::python_error();
        throw error::plain("KorvalinTypeError",
                           "expected a numpy.ndarray, received " + nb::cast<std::string>(nb::str(type_name)));
    }
    nb::object actual = object.attr("dtype");
    nb::object expected = np.attr("dtype")(numpy_type<T>());
    // The identity test is a shortcut for the usual shared dtype object; distinct but equal dtype
    // objects are settled by the comparison below.
    if (!actual.is(expected)) {
        int same = PyObject_RichCompareBool(actual.ptr(), expected.ptr(), Py_EQ);
        if (same < 0) throw nb::python_error();
        if (same == 0) {
            std::string e = dtype_name(expected);
            std::string a = dtype_name(actual);
            throw error::plain("KorvalinTypeError", "expected a " + e + " array, received dtype " + a +
                                                        "; convert it once with array.astype(numpy." + e + ")");
        }
    }
    long ndim = nb::cast<long>(object.attr("ndim"));
    if (ndim != D) {
        throw error::plain("KorvalinTypeError", "expected a " + std::to_string(D) + "-dimensional array, received " +
                                                    std::to_string(ndim) + " dimensions");
    }
}

// The template body is visible only in this source file, so callers elsewhere can link only
// against the pairs instantiated here. Using check or Array with a new type and dimension count
// needs another line in this list.
template void check<double, 1>(nb::handle);
template void check<float, 1>(nb::handle);
template void check<float, 2>(nb::handle);
template void check<float, 3>(nb::handle);
template void check<std::uint32_t, 1>(nb::handle);
template void check<std::uint32_t, 2>(nb::handle);
template void check<bool, 1>(nb::handle);
template void check<double, 2>(nb::handle);
template void check<std::int32_t, 2>(nb::handle);
template void check<std::uint64_t, 2>(nb::handle);
template void check<bool, 3>(nb::handle);

}  // namespace korvalin::python::array
