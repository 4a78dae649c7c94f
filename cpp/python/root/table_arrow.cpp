/*
 * Turns NumPy arrays into typed C++ columns and hands them out as an Arrow stream. Each array is
 * checked for type and dimension, its dtype picks the element type, and its elements are copied
 * through the buffer protocol. The copies go into a column table, whose stream is wrapped in the
 * capsule. The dtype check has to come before the copy, which takes the element type on trust.
 */
#include "python/root/table_arrow.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "python/common/error.hpp"
#include "python/common/arrow_stream.hpp"

namespace nb = nanobind;

namespace korvalin::python::interop {
namespace {

using korvalin::interop::columnar::Column;

// A buffer view released on scope exit.
class BufferView {
public:
    // Asks for shape and strides but not for a writable buffer, so read-only and non-contiguous
    // arrays are accepted. If the request fails, the constructor throws and the destructor does
    // not run, so only a view that was obtained is released.
    explicit BufferView(nb::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_STRIDES) != 0) throw nb::python_error();
    }
    ~BufferView() { PyBuffer_Release(&view_); }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    const Py_buffer& get() const { return view_; }

private:
    Py_buffer view_{};
};

// The elements of a one-dimensional array, in index order.
template <class T>
std::vector<T> copy_elements(nb::handle array) {
    // Needs an array of one dimension whose elements have the size of T; to_column checks both
    // before it calls this.
    BufferView view(array);
    const Py_buffer& b = view.get();
    auto count = static_cast<std::size_t>(b.shape[0]);
    std::vector<T> out(count);
    if (count == 0) return out;
    const auto* base = static_cast<const char*>(b.buf);
    Py_ssize_t stride = b.strides != nullptr ? b.strides[0] : static_cast<Py_ssize_t>(sizeof(T));
    if (stride == static_cast<Py_ssize_t>(sizeof(T))) {
        std::memcpy(out.data(), base, count * sizeof(T));
    } else {
        // The stride is in bytes and may be negative, so the offset is computed as a signed
        // number. For a reversed float64 array the stride is -8, and element 2 is read at base -
        // 16.
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(&out[i], base + static_cast<Py_ssize_t>(i) * stride, sizeof(T));
        }
    }
    return out;
}

nb::python_error unsupported() {
    return error::plain("KorvalinTypeError", "a column has an element type that Arrow export does not carry");
}

Column to_column(nb::handle object) {
    nb::module_ numpy = nb::module_::import_("numpy");
    if (!nb::isinstance(object, numpy.attr("ndarray"))) throw unsupported();
    if (nb::cast<int>(object.attr("ndim")) != 1) throw unsupported();
    nb::object dtype = object.attr("dtype");
    // Compares dtype objects rather than names, so a dtype in non-native byte order does not match
    // and is refused.
    auto is = [&](const char* name) { return dtype.equal(numpy.attr("dtype")(name)); };
    // Tried in this order; the first equivalent dtype wins.
    if (is("uint8")) return copy_elements<std::uint8_t>(object);
    if (is("uint32")) return copy_elements<std::uint32_t>(object);
    if (is("int32")) return copy_elements<std::int32_t>(object);
    if (is("int64")) return copy_elements<std::int64_t>(object);
    if (is("float32")) return copy_elements<float>(object);
    if (is("float64")) return copy_elements<double>(object);
    throw unsupported();
}

}  // namespace

korvalin::interop::columnar::NamedColumns columns_stream(std::span<const std::pair<std::string, nb::object>> columns) {
    korvalin::interop::columnar::NamedColumns out;
    out.reserve(columns.size());
    for (const auto& [name, array] : columns) out.emplace_back(name, to_column(array));
    return out;
}

nb::object columns_capsule(std::span<const std::pair<std::string, nb::object>> columns) {
    // Runs after all columns have been copied; a refusal by create is raised before a stream is
    // asked for.
    auto table = korvalin::interop::columnar::ColumnTable::create(columns_stream(columns));
    if (!table) throw error::kernel(table.error());
    return arrow_capsule(table->arrow_stream());
}

}  // namespace korvalin::python::interop
