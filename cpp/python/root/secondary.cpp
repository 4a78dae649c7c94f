// SecondaryStructure and SecondarySource: enumerations with fixed integer
// values whose members are shared singletons, so `is` works on them.
#include "python/root/secondary.hpp"

#include <array>
#include <bit>
#include <string>

#include <nanobind/stl/string.h>

#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/fillers.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace secondary {
namespace {

// A bare state number. The value must stay below 11, because __repr__ indexes the name table with
// it unchecked. No __init__ is bound for the class, so Python code gets its members from the class
// attributes rather than building new ones.
struct PySecondaryStructure {
    std::uint8_t value;
};
struct PySecondarySource {
    std::uint8_t value;
};

// The position in this table is the Python value: add_members gives names[i] the value i, so
// "Strand" is 3. Inserting or reordering names changes the integers Python sees and breaks
// k_from_stored and the predicates below, which hold the same numbers.
constexpr std::array<const char*, 11> k_structure_names = {"Unknown",    "Coil",          "AlphaHelix", "Strand",
                                                           "Turn",       "ThreeTenHelix", "PiHelix",    "OtherHelix",
                                                           "BetaBridge", "Bend",          "PolyProline"};
constexpr std::array<const char*, 4> k_source_names = {"Unassigned", "File", "Dssp", "CaOnly"};

// Stored state code -> Python value.
constexpr std::array<std::uint8_t, 11> k_from_stored = {0, 1, 2, 5, 6, 7, 8, 3, 4, 9, 10};

// These predicates take Python values, not stored codes. Stored code 3 means value 5, a helix,
// while Python value 3 is Strand, so a stored code has to pass through structure_value_from_stored
// first.
bool is_helix(std::uint8_t v) { return v == 2 || v == 5 || v == 6 || v == 7 || v == 10; }
bool is_strand(std::uint8_t v) { return v == 3; }
bool is_sheet_like(std::uint8_t v) { return v == 3 || v == 8; }

// Member singletons, created at registration and kept for the process.
std::array<PyObject*, 11> g_structure_members{};
// Both arrays hold owned references and are null until add_members has filled them, so the lookup
// functions below give usable members only after bind_secondary has run.
std::array<PyObject*, 4> g_source_members{};

// The comparison rule shared by both classes: same class compares values,
// anything CPython converts to an integer compares with the value, anything
// else is NotImplemented (Python then falls back to identity).
template <class Member>
nb::object equals(const Member& self, nb::handle other) {
    if (nb::isinstance<Member>(other)) return nb::bool_(nb::cast<const Member&>(other).value == self.value);
    // -1 is both a legal result and the error signal, so the error state decides. A real -1
    // compares as unequal, while a string, None or an integer too large for long long leaves an
    // exception that must be cleared before returning NotImplemented.
    long long v = PyLong_AsLongLong(other.ptr());
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return nb::borrow(Py_NotImplemented);
    }
    return nb::bool_(v == self.value);
}

template <class Member>
nb::object not_equals(const Member& self, nb::handle other) {
    nb::object eq = equals(self, other);
    // NotImplemented has to be handed on as it is: it is not a bool, so the cast below would fail
    // on it.
    if (eq.is(Py_NotImplemented)) return eq;
    return nb::bool_(!nb::cast<bool>(eq));
}

// CPython reserves -1 as the failure result of a hash, so that one value is moved to -2, as
// CPython does for its own integers.
Py_ssize_t member_hash(std::uint8_t value) {
    auto h = static_cast<Py_ssize_t>(siphash13_zero_key(value));
    return h == -1 ? -2 : h;
}

template <class Member, std::size_t N>
void add_members(nb::class_<Member>& cls, const std::array<const char*, N>& names, std::array<PyObject*, N>& cells) {
    for (std::size_t i = 0; i < N; ++i) {
        // The cast needs the class to be registered already, which constructing the nb::class_
        // does.
        nb::object member = nb::cast(Member{static_cast<std::uint8_t>(i)}, nb::rv_policy::move);
        cls.attr(names[i]) = member;
        // release() gives this reference to the cell without dropping it. The class attribute
        // holds its own, so deleting the attribute from Python would not free the singleton.
        cells[i] = member.release().ptr();
    }
}

template <class Member, std::size_t N>
void define_protocol(nb::class_<Member>& cls, const char* class_name, const std::array<const char*, N>& names) {
    // The lambda for __repr__ captures the prefix and the name table by value because it outlives
    // this call. Value 1 of SecondaryStructure prints as "SecondaryStructure.Coil".
    std::string prefix = std::string(class_name) + ".";
    cls.def("__int__", [](const Member& s) { return static_cast<int>(s.value); })
        .def("__repr__", [prefix, names](const Member& s) { return prefix + names[s.value]; })
        .def("__hash__", [](const Member& s) { return member_hash(s.value); })
        .def("__eq__", &equals<Member>, nb::arg("other").none(), nb::sig("def __eq__(self, other: object, /) -> bool"))
        .def("__ne__", &not_equals<Member>, nb::arg("other").none(),
             nb::sig("def __ne__(self, other: object, /) -> bool"));
}

}  // namespace

std::uint64_t siphash13_zero_key(std::uint64_t value) {
    // These are SipHash's standard starting constants. The algorithm XORs the key into them, and a
    // zero key leaves them unchanged, so no key step appears.
    std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    };
    // One round per message word is the 1 in SipHash-1-3; the three rounds after the 0xff marker
    // are the 3. The word goes into v3 before the round and into v0 after it, and swapping them
    // changes the hash.
    auto compress = [&](std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    };
    compress(value);                   // the eight message bytes, little-endian
    compress(std::uint64_t{8} << 56);  // final block: length 8, no tail bytes
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// Stored code 7 gives 3 (Strand) and 3 gives 5 (ThreeTenHelix). Codes from 11 up give 0, Unknown,
// instead of reading past the table.
std::uint8_t structure_value_from_stored(std::uint8_t stored_code) {
    return stored_code < k_from_stored.size() ? k_from_stored[stored_code] : 0;
}

nb::object structure_member(std::uint8_t python_value) {
    if (python_value >= g_structure_members.size()) python_value = 0;
    // Borrowing adds a reference for the caller, so the cell keeps its own however often the
    // member is handed out and released.
    return nb::borrow(g_structure_members[python_value]);
}

nb::object structure_member_from_stored(std::uint8_t stored_code) {
    return structure_member(structure_value_from_stored(stored_code));
}

nb::object source_member(std::uint8_t python_value) {
    if (python_value >= g_source_members.size()) python_value = 0;
    return nb::borrow(g_source_members[python_value]);
}

}  // namespace secondary

void bind_secondary(nb::module_& m) {
    using namespace secondary;
    nb::class_<PySecondaryStructure> structure(
        declared_scope("korvalin"), "SecondaryStructure",
        "Per-residue secondary-structure state. The integer values are korvalin's wire codes:\n"
        "they are what the members, the dssp \"kind\" column and per-residue byte columns carry.");
    define_protocol(structure, "SecondaryStructure", k_structure_names);
    structure
        .def(
            "is_helix", [](const PySecondaryStructure& s) { return is_helix(s.value); },
            "Whether the state is a helix: alpha, 3-10, pi, other or polyproline.")
        .def(
            "is_strand", [](const PySecondaryStructure& s) { return is_strand(s.value); },
            "Whether the state is a beta strand.")
        .def(
            "is_sheet_like", [](const PySecondaryStructure& s) { return is_sheet_like(s.value); },
            "Whether the state is a beta strand or an isolated beta bridge.");
    add_members(structure, k_structure_names, g_structure_members);
    attach(m, structure);

    nb::class_<PySecondarySource> source(declared_scope("korvalin"), "SecondarySource",
                                         "Where a residue's secondary-structure state came from.");
    define_protocol(source, "SecondarySource", k_source_names);
    add_members(source, k_source_names, g_source_members);
    attach(m, source);
}

}  // namespace korvalin::python
