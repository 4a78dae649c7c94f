// The Python crystal submodule: the UnitCell every binding shares, the
// argument readers of the crystallographic bindings and the registration
// steps of the submodule's families.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/input_buffer.hpp"
#include "core/structure/unit_cell.hpp"
#include "core/util/numeric_buffer.hpp"
#include "python/common/error.hpp"
#include "xtal/cell/cell_transform.hpp"
#include "xtal/symmetry/operation.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::python {
struct PyStructure;
}

namespace korvalin::python::crystal {

struct PyUnitCell {
    core::UnitCell cell;
    xtal::CellTransform transform;
};

struct PySpaceGroup {
    xtal::SymmetrySet set;
};

// A new UnitCell for `cell`; raises the transform's refusal (E5004).
nanobind::object unit_cell(const core::UnitCell& cell);
// The same from the six parameters a, b, c, alpha, beta, gamma.
nanobind::object unit_cell(const std::array<double, 6>& parameters);

// "[10.0, 20.0, 30.0]": the numbers in their debugging float text.
std::string triple_text(const std::array<double, 3>& values);
// The text in double quotes with the escapes of a string literal.
std::string debug_quoted(std::string_view text);

// An argument that must be an instance of the bound class T; TypeError
// "'<name>' must be <what>" (with the argument note) otherwise.
template <class T>
const T& instance_argument(nanobind::handle value, const char* name, const char* what) {
    if (!nanobind::isinstance<T>(value)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be %s", name, what);
        nanobind::python_error failure;
        error::add_note(failure, name);
        throw failure;
    }
    return nanobind::cast<const T&>(value);
}

// The Structure behind an argument; TypeError naming the argument otherwise.
const PyStructure& structure_argument(nanobind::handle value, const char* name = "structure");
// A UnitCell argument; TypeError naming the argument otherwise.
const PyUnitCell& cell_argument(nanobind::handle value, const char* name = "cell");

// A sequence of exactly three numbers as doubles: ValueError "expected a
// sequence of length 3 (got n)", TypeError naming the argument for a
// non-sequence or a non-number.
std::array<double, 3> three_vector(nanobind::handle value, const char* name);
// A sequence of exactly three integers within [low, high]; the same errors,
// OverflowError for an integer out of range.
std::array<long long, 3> three_integers(nanobind::handle value, const char* name, long long low, long long high);
// A Python int in [0, max] (TypeError naming the argument for another
// type, OverflowError out of range).
std::uint64_t unsigned_argument(nanobind::handle value, const char* name, std::uint64_t max);
// A Python int in [low, high], the same errors.
long long signed_argument(nanobind::handle value, const char* name, long long low, long long high);
// A str argument (TypeError naming it otherwise).
std::string text_argument(nanobind::handle value, const char* name);
// An hkl argument: three integers within the 32-bit signed range.
xtal::Hkl hkl_argument(nanobind::handle value, const char* name = "hkl");

// The rows of a two-dimensional int32 array (any strides), checked by the
// array argument check; `wrong_shape` (KorvalinValueError) when the second
// dimension is not 3.
std::vector<xtal::Hkl> hkl_rows(nanobind::handle hkl, const char* wrong_shape);

// The bytes of a `source` argument: a path (str or path-like) read whole,
// a bytes object viewed in place (it is immutable) or a bytearray copied. KorvalinIOError "<path>: <reason>" when the
// file cannot be read; KorvalinTypeError "source must be a path or bytes".
class SourceBytes {
public:
    std::span<const std::uint8_t> view() const noexcept { return view_; }

private:
    friend SourceBytes source_bytes(nanobind::handle source);
    core::Buffer<std::uint8_t> owned_;       // a bytearray's copy
    std::optional<core::InputBuffer> file_;  // a file's content
    nanobind::object held_;                  // an immutable bytes object read in place
    std::span<const std::uint8_t> view_;
};
SourceBytes source_bytes(nanobind::handle source);
// The path a `source` argument names (a str, or a path-like object giving a
// str); none for anything else.
std::optional<std::string> source_path(nanobind::handle source);
// KorvalinIOError "<path>: <reason>" for an errno value (0: "cannot be read").
nanobind::python_error unreadable(const std::string& path, int err);

// A new bytes object holding `data`.
nanobind::bytes bytes_of(std::span<const std::uint8_t> data);
// A new bytes object of `size` bytes, left unset for the caller to fill;
// the kernel is asked for huge pages for a large one, so that writing it
// takes few page faults. Null, with the Python error set, when it cannot
// be made.
PyObject* unset_bytes(std::size_t size);
// A new list of three floats.
nanobind::list float_list(const std::array<double, 3>& values);
// The object a binary file decodes to: the bytes of `source`, decoded by
// `decode` (returning std::expected of a value or an error with
// to_diagnostic) with the interpreter lock released; the error raised by
// its code, the value handed to `wrap`.
template <class Decode, class Wrap>
auto decoded_source(nanobind::handle source, Decode&& decode, Wrap&& wrap) {
    const SourceBytes data = source_bytes(source);
    std::optional<decltype(decode(data.view()))> result;
    {
        nanobind::gil_scoped_release unlocked;
        result.emplace(decode(data.view()));
    }
    if (!*result) throw error::from_diagnostic(to_diagnostic((*result).error()));
    return wrap(std::move(**result));
}

// The bytes `encode(value)` gives (std::expected of a byte vector or an
// error with to_diagnostic), encoded with the interpreter lock released on a
// shared value; the error raised by its code.
template <class T, class Encode>
nanobind::bytes encoded_bytes(std::shared_ptr<const T> value, Encode&& encode) {
    std::optional<decltype(encode(*value))> result;
    {
        nanobind::gil_scoped_release unlocked;
        result.emplace(encode(*value));
    }
    if (!*result) throw error::from_diagnostic(to_diagnostic((*result).error()));
    return bytes_of(**result);
}

// Issues each finding as a korvalin.errors.CrystalWarning (its message, with
// `code` and `remedy`), pointing at the caller's line; the interpreter lock
// is held.
void warn_findings(std::span<const core::Diagnostic> findings);

// The registration steps of the submodule, in the order bind_crystal runs
// them.
void bind_assembly_links(nanobind::module_& m);      // AssemblyBond, assembly_covalent_links
void bind_assembly_streams(nanobind::module_& m);    // AssemblyChunks, assembly_structure, assembly_chunks
void bind_ncs(nanobind::module_& m);                 // NcsOperator .. ncs_structure
void bind_maps(nanobind::module_& m);                // DensityMap, MapStatistics, read_mrc
void bind_reflections(nanobind::module_& m);         // ReflectionTable, read_mtz
void bind_assembly_instances(nanobind::module_& m);  // AssemblyInstance, assemblies, assembly
void bind_structure_factors(nanobind::module_& m);
void bind_unit_cell(nanobind::module_& m);
void bind_symmetry(nanobind::module_& m);    // SpaceGroup, SymmetryOperation, space_group, ReflectionSymmetry
void bind_statistics(nanobind::module_& m);  // ResolutionBins, normalizers
void bind_reduction(nanobind::module_& m);   // ReducedCell, reduce_cell

}  // namespace korvalin::python::crystal
