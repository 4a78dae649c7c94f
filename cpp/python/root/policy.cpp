/*
 * Exposes the core analysis policy to Python as an immutable value and converts between the two
 * forms for other bindings. The constructor starts from the default policy, parses each given word
 * into its field and builds the Python object only once everything has passed. Reading goes the
 * other way: the stored decision becomes a word, and snake gives it underscores. Equality compares
 * the wrapped core policies, while the profile and fingerprint are asked of the core policy each
 * time. Other bindings use from_argument to obtain a policy from a `policy=` argument and wrap to
 * return one.
 */
#include "python/root/policy.hpp"

#include <cmath>
#include <optional>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "core/contract/vocabulary.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/fillers.hpp"

namespace nb = nanobind;
namespace contract = korvalin::core::contract;

namespace korvalin::python {
namespace {

// Holds the core policy by value. The bindings offer read-only properties and no setter, so a
// policy stays as its constructor or wrap made it.
struct PyAnalysisPolicy {
    core::AnalysisPolicy policy;
};

using Word = std::optional<std::string>;

// Parses `word` into `field` when given; raises PolicyError (E6104) for a
// word outside the decision's vocabulary.
template <class T>
void set(const Word& word, T& field) {
    // An omitted word leaves the field at the default it already has.
    if (!word) return;
    auto parsed = contract::parse_word<T>(*word);
    if (!parsed) throw error::kernel(parsed.error());
    field = std::move(*parsed);
}

// The two numbers of a `float_tolerance` tuple, converted with the float
// protocol; argument errors name `float_tolerance`.
contract::FloatTolerance tolerance_argument(nb::handle value) {
    // Needs a real tuple or a subclass of one; a list of two numbers is refused with TypeError.
    if (!PyTuple_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "argument 'float_tolerance': expected a tuple, received %s",
                     Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    // Has to come before the loop, because PyTuple_GET_ITEM does not check its index.
    if (PyTuple_Size(value.ptr()) != 2) {
        PyErr_Format(PyExc_ValueError, "argument 'float_tolerance': expected a tuple of length 2, received %zd",
                     PyTuple_Size(value.ptr()));
        throw nb::python_error();
    }
    double parts[2];
    for (Py_ssize_t i = 0; i < 2; ++i) {
        parts[i] = PyFloat_AsDouble(PyTuple_GET_ITEM(value.ptr(), i));
        // PyFloat_AsDouble returns -1.0 on failure, which is also a possible input, so the error
        // indicator decides. A tuple (-1.0, 0.0) passes here and is refused by check_tolerance.
        if (parts[i] == -1.0 && PyErr_Occurred()) throw nb::python_error();
    }
    return {parts[0], parts[1]};
}

void check_tolerance(const contract::FloatTolerance& t) {
    for (double part : {t.relative, t.absolute}) {
        // Both tests are needed: NaN compares false with 0.0 and positive infinity is not below
        // it, so the sign test alone would let them through. Zero is allowed.
        if (!std::isfinite(part) || part < 0.0) {
            throw error::plain("KorvalinValueError",
                               "float_tolerance must be two finite non-negative numbers (relative, absolute)");
        }
    }
}

nb::object equals(const PyAnalysisPolicy& self, nb::handle other) {
    // NotImplemented, rather than False, lets Python ask the other operand; if that declines too,
    // == falls back to identity.
    if (!nb::isinstance<PyAnalysisPolicy>(other)) return nb::borrow(Py_NotImplemented);
    return nb::bool_(self.policy == nb::cast<const PyAnalysisPolicy&>(other).policy);
}

}  // namespace

namespace policy {

std::string snake(std::string_view word) {
    std::string out(word);
    // Without a colon, find returns npos and the minimum becomes the full length. For "a-b:c-d"
    // the stop is 3, and the result is "a_b:c-d".
    const std::size_t stop = std::min(out.find(':'), out.size());
    for (std::size_t i = 0; i < stop; ++i) {
        if (out[i] == '-') out[i] = '_';
    }
    return out;
}

core::AnalysisPolicy from_argument(nb::handle value, const char* name) {
    // An invalid handle counts as None, so a caller that has no argument to pass on also gets the
    // default policy.
    if (!value.is_valid() || value.is_none()) return core::AnalysisPolicy{};
    return arguments::instance<PyAnalysisPolicy>(value, "AnalysisPolicy", name).policy;
}

nb::object wrap(core::AnalysisPolicy value) {
    return nb::cast(PyAnalysisPolicy{std::move(value)}, nb::rv_policy::move);
}

}  // namespace policy

void bind_policy(nb::module_& m) {
    using policy::snake;
    nb::class_<PyAnalysisPolicy> cls(
        declared_scope("korvalin"), "AnalysisPolicy",
        "AnalysisPolicy(*, identifiers=None, altloc=None, missing_atoms=None, hydrogens=None, symmetry=None, "
        "vdw_radii=None, precision=None, assembly=None, model=None, atom_equivalence=None, alignment=None, "
        "periodic=None, contact_def=None, float_tolerance=None)\n--\n\n"
        "An immutable set of analysis decisions, given to governed operations as `policy=`.");
    // The words are keyword-only and optional. A failure in any step throws before the object is
    // constructed, so Python code does not see a half-filled policy.
    cls.def(
        "__init__",
        [](PyAnalysisPolicy* self, const Word& identifiers, const Word& altloc, const Word& missing_atoms,
           const Word& hydrogens, const Word& symmetry, const Word& vdw_radii, const Word& precision,
           const Word& assembly, const Word& model, const Word& atom_equivalence, const Word& alignment,
           const Word& periodic, const Word& contact_def, nb::handle float_tolerance) {
            // Argument types are settled before any word is parsed.
            std::optional<contract::FloatTolerance> tolerance;
            // Taken as a plain handle and converted by hand so that the error messages can name
            // the argument. Shape and number errors surface here, ahead of any bad word.
            if (!float_tolerance.is_none()) tolerance = tolerance_argument(float_tolerance);

            // The order of the calls below decides which error is raised when several arguments
            // are wrong: a bad `assembly` is reported before a bad `identifiers`.
            core::AnalysisPolicy p;
            set(assembly, p.assembly);
            set(model, p.model);
            set(atom_equivalence, p.atom_equivalence);
            set(alignment, p.alignment);
            set(periodic, p.periodic);
            set(contact_def, p.contact_def);
            // The range check sits between two groups of words. A negative tolerance is reported
            // ahead of a bad `altloc`, but after a bad `contact_def`.
            if (tolerance) {
                check_tolerance(*tolerance);
                p.float_tolerance = *tolerance;
            }
            set(identifiers, p.identifiers);
            set(altloc, p.altloc);
            set(missing_atoms, p.missing_atoms);
            set(hydrogens, p.hydrogens);
            set(symmetry, p.symmetry);
            set(vdw_radii, p.vdw_radii);
            set(precision, p.precision);
            // nanobind hands __init__ raw storage for the object, so it is constructed in place;
            // assigning to *self would use an object that does not exist yet.
            new (self) PyAnalysisPolicy{std::move(p)};
        },
        nb::kw_only(), nb::arg("identifiers").none() = nb::none(), nb::arg("altloc").none() = nb::none(),
        nb::arg("missing_atoms").none() = nb::none(), nb::arg("hydrogens").none() = nb::none(),
        nb::arg("symmetry").none() = nb::none(), nb::arg("vdw_radii").none() = nb::none(),
        nb::arg("precision").none() = nb::none(), nb::arg("assembly").none() = nb::none(),
        nb::arg("model").none() = nb::none(), nb::arg("atom_equivalence").none() = nb::none(),
        nb::arg("alignment").none() = nb::none(), nb::arg("periodic").none() = nb::none(),
        nb::arg("contact_def").none() = nb::none(), nb::arg("float_tolerance").none() = nb::none(),
        nb::sig("def __init__(self, *, identifiers: str | None = None, altloc: str | None = "
                "None, missing_atoms: str | None = None, hydrogens: str | None = None, symmetry: str | None = None, "
                "vdw_radii: str | None = None, precision: str | None = None, assembly: str | None = None, model: str "
                "| None = None, atom_equivalence: str | None = None, alignment: str | None = None, periodic: str | "
                "None = None, contact_def: str | None = None, float_tolerance: tuple[float, float] | None = None) -> "
                "None"));

// `field` serves both as the Python property name and as the member of the core policy, so the two
// must be spelled alike. The lambda captures nothing, and the word is worked out at each read.
#define KORVALIN_WORD_PROPERTY(field, doc) \
    cls.def_prop_ro(#field, [](const PyAnalysisPolicy& s) { return snake(contract::policy_word(s.policy.field)); }, doc)
    KORVALIN_WORD_PROPERTY(identifiers,
                           "Which residue and chain identifiers the analysis uses. The word, as "
                           "`AnalysisPolicy(identifiers=...)` takes it.");
    KORVALIN_WORD_PROPERTY(altloc,
                           "How alternate locations are resolved. The word, as `AnalysisPolicy(altloc=...)` takes it.");
    KORVALIN_WORD_PROPERTY(
        missing_atoms,
        "What is done about atoms the model lacks. The word, as `AnalysisPolicy(missing_atoms=...)` takes it.");
    KORVALIN_WORD_PROPERTY(hydrogens, "Which hydrogens count. The word, as `AnalysisPolicy(hydrogens=...)` takes it.");
    KORVALIN_WORD_PROPERTY(
        symmetry, "Whether and how symmetry mates take part. The word, as `AnalysisPolicy(symmetry=...)` takes it.");
    KORVALIN_WORD_PROPERTY(vdw_radii,
                           "The van der Waals radius table. The word, as `AnalysisPolicy(vdw_radii=...)` takes it.");
    KORVALIN_WORD_PROPERTY(
        precision,
        "The floating-point precision of the computation. The word, as `AnalysisPolicy(precision=...)` takes it.");
    KORVALIN_WORD_PROPERTY(assembly,
                           "Which assembly is analysed. The word, as `AnalysisPolicy(assembly=...)` takes it.");
    KORVALIN_WORD_PROPERTY(model, "Which models are analysed. The word, as `AnalysisPolicy(model=...)` takes it.");
    KORVALIN_WORD_PROPERTY(
        atom_equivalence,
        "How atoms of two structures are matched. The word, as `AnalysisPolicy(atom_equivalence=...)` takes it.");
    KORVALIN_WORD_PROPERTY(
        alignment,
        "How structures are aligned before they are compared. The word, as `AnalysisPolicy(alignment=...)` takes it.");
    KORVALIN_WORD_PROPERTY(
        periodic, "Whether distances follow the periodic cell. The word, as `AnalysisPolicy(periodic=...)` takes it.");
    KORVALIN_WORD_PROPERTY(contact_def,
                           "How a contact is defined. The word, as `AnalysisPolicy(contact_def=...)` takes it.");
#undef KORVALIN_WORD_PROPERTY

    cls.def_prop_ro(
           "float_tolerance",
           [](const PyAnalysisPolicy& s) {
               // Builds a new tuple at each read, in the order the constructor takes: relative,
               // then absolute.
               return nb::make_tuple(s.policy.float_tolerance.relative, s.policy.float_tolerance.absolute);
           },
           "The (relative, absolute) tolerance for comparing floating-point values.",
           nb::sig("def float_tolerance(self, /) -> tuple[float, ...]"))
        .def_prop_ro(
            "profile",
            [](const PyAnalysisPolicy& s) -> std::optional<std::string> {
                if (auto id = s.policy.profile()) return contract::to_string(*id);
                return std::nullopt;
            },
            "The named profile, reported only while no decision has been changed from it; else None.")
        .def_prop_ro(
            "fingerprint",
            [](const PyAnalysisPolicy& s) {
                return contract::to_string(contract::Fingerprint{s.policy.fingerprint()});
            },
            "The stable identity of every decision, for telling results apart.")
        .def("__repr__",
             [](const PyAnalysisPolicy& s) {
                 // Prefers the profile's name and falls back to the fingerprint, so a policy that
                 // matches no profile can still be told apart in output.
                 if (auto id = s.policy.profile()) return "AnalysisPolicy(profile=" + contract::to_string(*id) + ")";
                 return "AnalysisPolicy(fingerprint=" +
                        contract::to_string(contract::Fingerprint{s.policy.fingerprint()}) + ")";
             })
        .def("__eq__", &equals, nb::arg("other").none(), nb::sig("def __eq__(self, other: object, /) -> bool"))
        .def(
            "__ne__",
            [](nb::handle self, nb::handle other) -> nb::object {
                // Goes through Python's own == so that != is its exact opposite. An operand of
                // another type ends in the identity fallback, so policy != 3 is True. The same
                // object on both sides counts as equal without a call to __eq__.
                int eq = PyObject_RichCompareBool(self.ptr(), other.ptr(), Py_EQ);
                // A negative result means that the comparison raised, for instance in the other
                // operand's __eq__; the pending error is passed on.
                if (eq < 0) throw nb::python_error();
                return nb::bool_(eq == 0);
            },
            nb::arg("other").none(), nb::sig("def __ne__(self, other: object, /) -> bool"));
    // Makes hash() raise TypeError, so a policy cannot be a dictionary key or a set member. The
    // fingerprint property is there for use as a key.
    cls.attr("__hash__") = nb::none();
    attach(m, cls);
}

}  // namespace korvalin::python
