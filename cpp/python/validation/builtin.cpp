// korvalin.validation: the built-in reference scorings and ValidationReport.
//
// Each function reads its arguments, checks its options, selects its tables
// through one ReferenceSet over the process-wide table store and runs the
// scoring on the worker thread of python/execution.hpp. Back on the calling
// thread the result's columns become NumPy arrays without a copy, its counts
// a dict, and the identities of the tables it used a list of dicts.
#include "python/validation/builtin.hpp"

#include <Python.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "chem/tables/table_identity.hpp"
#include "chem/tables/table_store.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/common/governed.hpp"
#include "python/root/structure.hpp"
#include "core/util/float_format.hpp"
#include "validate/builtin/clash_scoring.hpp"
#include "validate/builtin/geometry_scoring.hpp"
#include "validate/builtin/layout.hpp"
#include "validate/builtin/nucleic_scoring.hpp"
#include "validate/builtin/protein_conformation.hpp"

namespace nb = nanobind;

namespace korvalin::python::validation_builtin {
namespace {

// One scoring's result: the check word and three Python containers that the
// getters hand out as they are.
struct PyValidationReport {
    // The check's own word, which can differ from the function's name: `geometry_z` stores
    // "geometry-z" and `protein_conformation` stores "protein".
    std::string check;
    // Shared with the caller: an entry added or replaced through the `arrays` getter is what
    // `report[name]` finds afterwards.
    nb::dict arrays;
    // Plain Python values under text keys; `__repr__` reads the "score" entry from here.
    nb::dict summary;
    // One dict per table used, as `info_list` builds them; for the clashscore, a single entry that
    // describes the policy applied.
    nb::list tables;
};

// The containers are Python objects a caller may fill with anything, the
// report itself included: the class takes part in cyclic collection.
int traverse(PyObject* self, visitproc visit, void* arg) {
    // The collector can reach an instance whose C++ value has not been constructed yet; its
    // members must not be read then.
    if (!nb::inst_ready(self)) return 0;
    const auto* r = nb::inst_ptr<PyValidationReport>(self);
    // `Py_VISIT` skips a null pointer, so a cleared report can be traversed, and it returns from
    // this function at once when the visitor gives a non-zero result. It relies on the parameters
    // being called `visit` and `arg`.
    Py_VISIT(r->arrays.ptr());
    Py_VISIT(r->summary.ptr());
    Py_VISIT(r->tables.ptr());
    // An instance of a heap type owns a reference to its type, so the type has to be reported too,
    // or a cycle through the class could not be collected.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Drops the three references that can close a cycle, leaving the members null. This is why `held`
// and `item` test `is_valid` before they use a container; `check` is a C++ string and stays.
int clear(PyObject* self) {
    auto* r = nb::inst_ptr<PyValidationReport>(self);
    r->arrays.reset();
    r->summary.reset();
    r->tables.reset();
    return 0;
}

// Python reads the slots up to the zero entry, so a new slot goes before it. `define_report`
// passes the array to the class.
PyType_Slot report_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&clear)},
    {0, nullptr},
};

// The container behind a getter; a cleared report (during collection) has none.
nb::object held(const nb::object& container) { return container.is_valid() ? container : nb::none(); }

// Looks up one array for `report[name]`. The name is first converted to text, so a key that is not
// a string gets the argument error and not a missing-key error; the lookup itself uses the
// original Python object.
nb::object item(const PyValidationReport& report, nb::handle name) {
    const std::string text = arguments::text(name, "name");
    if (report.arrays.is_valid()) {
        // The result is a borrowed reference, and null can mean either a missing key or a failed
        // lookup; the error indicator tells the two apart.
        PyObject* found = PyDict_GetItemWithError(report.arrays.ptr(), name.ptr());
        // `borrow` adds a reference of its own, so the array stays alive if the dict entry is
        // later replaced.
        if (found != nullptr) return nb::borrow(found);
        if (PyErr_Occurred()) throw nb::python_error();
    }
    // Reached for an unknown name, such as "nu" on a clashscore report, and for a report whose
    // containers were cleared.
    throw error::plain("KorvalinKeyError", "no array named `" + text + "`");
}

// A table argument: None, or a str or os.PathLike giving a str. The path's
// bytes in the file-system encoding are read as UTF-8, every invalid byte
// (an undecodable byte kept as an escape in the str) becoming U+FFFD.
std::optional<std::string> table_argument(nb::handle value, const char* name) {
    // An absent path stays absent, and `request` then asks for the profile's entry.
    if (value.is_none()) return std::nullopt;
    // A str or bytes comes back unchanged, and any other object is asked through its `__fspath__`
    // method.
    nb::object path = nb::steal(PyOS_FSPath(value.ptr()));
    // The error of the failed conversion is dropped so that the single message below covers every
    // refused type.
    if (!path.is_valid()) PyErr_Clear();
    // The second test catches bytes, and path objects that give bytes, which `PyOS_FSPath` lets
    // through. The message names the type of the value passed in: for the number 3 it ends in "not
    // int".
    if (!path.is_valid() || !PyUnicode_Check(path.ptr())) {
        PyErr_Format(PyExc_TypeError, "argument '%s' must be str or os.PathLike giving str, not %s", name,
                     Py_TYPE(value.ptr())->tp_name);
        throw error::with_note(name);
    }
    // From here on, each failed step has already set a Python error, which is the one `with_note`
    // is thrown for.
    nb::object bytes = nb::steal(PyUnicode_EncodeFSDefault(path.ptr()));
    if (!bytes.is_valid()) throw error::with_note(name);
    char* data = nullptr;
    Py_ssize_t size = 0;
    // `data` points into `bytes`, so that object has to outlive the decoding below. Asking for the
    // size as well lets a path with an embedded null byte pass this step.
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw error::with_note(name);
    // On a POSIX system with UTF-8 file names, a name byte 0xFF sits in the str as the escape
    // U+DCFF; the encoding above turns it back into 0xFF, and the replacing decoder makes it
    // U+FFFD. Asking the original str for UTF-8 directly would fail on such an escape.
    nb::object lossy = nb::steal(PyUnicode_DecodeUTF8(data, size, "replace"));
    if (!lossy.is_valid()) throw error::with_note(name);
    const char* utf8 = PyUnicode_AsUTF8AndSize(lossy.ptr(), &size);
    if (utf8 == nullptr) throw error::with_note(name);
    // The UTF-8 buffer belongs to `lossy`, so the text is copied out before that object is
    // released.
    return std::string(utf8, static_cast<std::size_t>(size));
}

// The table selections a function passes on, in the order Ramachandran,
// rotamer, geometry, chi, nucleic; absent ones stay at the profile's entry.
struct Paths {
    // All five have the same type, so a mix-up would compile; the functions below set them by
    // name.
    std::optional<std::string> rama, rotamer, geometry, chi, nucleic;
};

// Chooses between the caller's text and the profile's entry for one table.
validate::builtin::ReferenceRequest request(const std::optional<std::string>& text) {
    return text ? validate::builtin::ReferenceRequest::text(*text) : validate::builtin::ReferenceRequest::profile();
}

// Builds the set that a scoring selects its tables from. All five requests are filled in,
// including those of tables the check was not given a path for.
validate::builtin::ReferenceSet reference(const Paths& paths) {
    auto set = validate::builtin::ReferenceSet::over(chem::TableStore::global());
    set.rama = request(paths.rama);
    set.rotamer = request(paths.rotamer);
    set.geometry = request(paths.geometry);
    set.chi = request(paths.chi);
    set.nucleic = request(paths.nucleic);
    return set;
}

// Runs `score(layout, references, context)` on the worker thread over the
// residue layout of the structure; a scoring failure raises the exception of
// its diagnostic.
template <class Score>
auto scored(const PyStructure& structure, const Paths& paths, nb::handle context, Score&& score) {
    // Built on the calling thread, before the worker starts.
    const validate::builtin::ReferenceSet references = reference(paths);
    // The worker reads this copy of the structure handle and does not reach into the Python-owned
    // object.
    const core::Structure handle = structure.handle;
    // Capturing by reference is sound because `run` hands back the outcome of the job, so these
    // locals outlive it.
    auto outcome = execution::run(context, [&](core::ExecutionContext& ctx) {
        // The layout lives until this lambda returns, so the result of `score` must not point into
        // it.
        const validate::builtin::Layout layout(handle);
        return score(layout, references, ctx);
    });
    // The worker returns its failure as a value, and the exception is raised here on the calling
    // thread.
    if (!outcome) throw error::kernel(outcome.error());
    return std::move(*outcome);
}

// Moves the parts into a new Python-owned report. `define_report` must have registered the class
// by then, or the cast fails.
nb::object new_report(std::string check, nb::dict arrays, nb::dict summary, nb::list tables) {
    return nb::cast(PyValidationReport{std::move(check), std::move(arrays), std::move(summary), std::move(tables)});
}

// A one-dimensional array that takes over a result column.
template <class T>
nb::object column(std::vector<T>&& values) {
    // The length is read first because the vector is moved from in the next statement.
    const std::size_t n = values.size();
    return geometry::owned_array(std::move(values), {n});
}

// A float32 matrix of k columns over a result column (row r holds the values
// r k to r k + k - 1), without a copy.
nb::object matrix(std::vector<float>&& column, std::size_t k) {
    // `k` must not be zero and the column length must be a multiple of it, since the division
    // rounds down. With k = 5, 15 values make 3 rows, and row 2, column 1 is value 11.
    const std::size_t rows = column.size() / k;
    return geometry::owned_array(std::move(column), {rows, k});
}

// Keeps the order of the identities and copies their fields into new Python objects, so the span
// may refer to locals of the caller.
nb::list info_list(std::span<const chem::TableIdentity> identities) {
    nb::list out;
    for (const chem::TableIdentity& identity : identities) {
        nb::dict entry;
        entry["name"] = identity.name;
        entry["version"] = identity.version;
        entry["source"] = identity.source;
        entry["licence"] = identity.licence;
        out.append(entry);
    }
    return out;
}

nb::dict counts(std::span<const std::pair<std::string_view, std::uint64_t>> pairs) {
    nb::dict out;
    // The length is passed along because a string view need not end in a null byte. A name given
    // twice would keep its last count.
    for (const auto& [name, count] : pairs) out[nb::str(name.data(), name.size())] = count;
    return out;
}

// ---- clashscore ------------------------------------------------------------------------

nb::object clashscore(nb::handle structure, nb::handle tolerance, nb::handle radii, nb::handle hydrogens,
                      nb::handle polar_margin, nb::handle context) {
    const PyStructure& s = arguments::instance<PyStructure>(structure, "Structure", "structure");
    (void)PyStructure::require_resolved(s);
    validate::builtin::ClashScoreOptions options;
    options.tolerance = governed::single(arguments::real(tolerance, "tolerance"));
    // Without `radii` the request keeps the default that the options start with.
    if (!radii.is_none()) options.radii = chem::TableRequest<chem::VdwRadii>::text(arguments::text(radii, "radii"));
    const std::string reading = arguments::text(hydrogens, "hydrogens");
    options.polar_margin = governed::single(arguments::real(polar_margin, "polar_margin"));
    execution::context_from(context);
    // Tested after every argument has been converted, so a `polar_margin` of the wrong type is
    // reported ahead of an unknown word. The match is exact and case-sensitive.
    if (reading != "auto" && reading != "ignore") {
        throw error::plain("KorvalinValueError", "hydrogens must be `auto` or `ignore`");
    }
    options.hydrogens = reading == "ignore";

    // Holding the shared pointer here keeps the store alive while the worker uses it by reference.
    const std::shared_ptr<chem::TableStore> store = chem::TableStore::global();
    const core::Structure handle = s.handle;
    // Runs without `scored`, because this scoring takes the structure and the store directly, with
    // no residue layout or reference set.
    auto outcome = execution::run(context, [&](core::ExecutionContext& ctx) {
        return validate::builtin::clash_score(handle, options, *store, ctx);
    });
    if (!outcome) throw error::kernel(outcome.error());
    // A reference into `outcome`: the residue column is moved out of it below, while the numbers
    // and options are still read from it afterwards.
    validate::builtin::ClashScore& score = *outcome;

    nb::dict arrays;
    arrays["residue_clashes"] = column(std::move(score.residue_clashes));
    nb::dict summary;
    summary["score"] = score.clashscore;
    summary["clashes"] = score.clashes;
    summary["atoms"] = score.atoms;
    summary["worst_overlap"] = static_cast<double>(score.worst_overlap);
    summary["hydrogen_aware"] = score.hydrogen_aware;
    // Reported from the options the scoring returned, not from the argument. Widening keeps the
    // single-precision value, so 0.4 held as a float shows in Python as 0.4000000059604645.
    summary["tolerance"] = static_cast<double>(score.options.tolerance);
    summary["polar_margin"] = static_cast<double>(score.options.polar_margin);
    // Records the settings as one line of text. `hydrogen_aware` is taken from the result, so it
    // states how the score was made and not merely which word was asked for.
    const std::string source = "radii=" + score.radius_table.display() +
                               " tolerance=" + core::format_float(score.options.tolerance) +
                               " polar_margin=" + core::format_float(score.options.polar_margin) +
                               " hydrogen_aware=" + (score.hydrogen_aware ? "true" : "false");
    // The settings are dressed as a table identity, so `tables` has the same four keys here as for
    // the checks that read reference tables.
    const chem::TableIdentity policy =
        chem::TableIdentity::supplied("clashscore-policy", "korvalin-1", source, "not applicable");
    // The one-element span points at the local `policy`, which `info_list` copies before this
    // function returns.
    return new_report("clashscore", std::move(arrays), std::move(summary), info_list({&policy, 1}));
}

// ---- geometry_z ------------------------------------------------------------------------

nb::object geometry_z(nb::handle structure, nb::handle cutoff, nb::handle geometry_table, nb::handle chi_table,
                      nb::handle context) {
    const PyStructure& s = arguments::instance<PyStructure>(structure, "Structure", "structure");
    (void)PyStructure::require_resolved(s);
    // Kept in double precision, unlike the clashscore options, and stored unchanged in the summary
    // as "cutoff".
    const double limit = arguments::real(cutoff, "cutoff");
    Paths paths;
    paths.geometry = table_argument(geometry_table, "geometry_table");
    paths.chi = table_argument(chi_table, "chi_table");
    execution::context_from(context);
    // Zero is refused here, whereas `clashscore` does not test its tolerance in this function. The
    // finiteness test is what stops NaN and infinity.
    if (!std::isfinite(limit) || limit <= 0.0) {
        throw error::plain("KorvalinValueError", "cutoff must be finite and positive");
    }

    validate::builtin::GeometryScores scores =
        scored(s, paths, context, [limit](const auto& layout, const auto& references, core::ExecutionContext& ctx) {
            return validate::builtin::geometry_scores(layout, references, ctx, limit);
        });
    // The outliers arrive as one record per term and leave as five parallel columns, so index i
    // describes the same term in each `outlier_*` array. With no outliers the five arrays are
    // empty.
    const std::size_t n = scores.outliers.size();
    std::vector<std::uint32_t> residue(n);
    std::vector<float> z(n), observed(n), expected(n);
    std::vector<std::uint8_t> is_angle(n);
    for (std::size_t i = 0; i < n; ++i) {
        const validate::builtin::GeometryOutlier& o = scores.outliers[i];
        residue[i] = o.residue;
        z[i] = o.z;
        observed[i] = o.observed;
        expected[i] = o.expected;
        // A third atom marks the term as an angle: 1 when `atoms[2]` is set, 0 for a bond, where
        // it holds `kNoAtom`.
        is_angle[i] = o.atoms[2] != validate::builtin::kNoAtom ? 1 : 0;
    }
    nb::dict arrays;
    arrays["outlier_residue"] = column(std::move(residue));
    arrays["outlier_z"] = column(std::move(z));
    arrays["outlier_observed"] = column(std::move(observed));
    arrays["outlier_expected"] = column(std::move(expected));
    arrays["outlier_is_angle"] = column(std::move(is_angle));
    arrays["worst_bond_z"] = column(std::move(scores.worst_bond_z));
    arrays["worst_angle_z"] = column(std::move(scores.worst_angle_z));
    nb::dict summary;
    summary["bond_count"] = scores.bond_count;
    summary["angle_count"] = scores.angle_count;
    summary["bond_rmsz"] = scores.bond_rmsz;
    summary["angle_rmsz"] = scores.angle_rmsz;
    // Equal to the length of each `outlier_*` array; `bond_count` and `angle_count` come from the
    // scoring instead.
    summary["outliers"] = static_cast<std::uint64_t>(n);
    summary["cutoff"] = limit;
    return new_report("geometry-z", std::move(arrays), std::move(summary), info_list(scores.tables));
}

// ---- nucleic_conformation ----------------------------------------------------------------

nb::object nucleic_conformation(nb::handle structure, nb::handle nucleic_table, nb::handle context) {
    const PyStructure& s = arguments::instance<PyStructure>(structure, "Structure", "structure");
    (void)PyStructure::require_resolved(s);
    Paths paths;
    // The one table a caller can choose here; the other four requests go to the profile's entries.
    paths.nucleic = table_argument(nucleic_table, "nucleic_table");
    execution::context_from(context);

    validate::builtin::NucleicTable table =
        scored(s, paths, context, [](const auto& layout, const auto& references, core::ExecutionContext& ctx) {
            return validate::builtin::nucleic_table(layout, references, ctx);
        });
    // The counts are taken from the class columns before those are moved into arrays further down;
    // afterwards the loops would find nothing to count.
    std::uint64_t evaluated = 0, c3 = 0, c2 = 0, other = 0, suites = 0, flagged = 0;
    for (const std::uint8_t code : table.pucker_class) {
        // Each comparison adds 0 or 1. Codes 0, 0, 2 and `kNotEvaluated` give 3 evaluated, 2
        // C3'-endo, 0 C2'-endo and 1 other.
        evaluated += code != validate::builtin::kNotEvaluated;
        c3 += code == 0;
        c2 += code == 1;
        other += code == 2;
    }
    for (const std::uint8_t code : table.suite_class) {
        suites += code != validate::builtin::kNotEvaluated;
        // Code 1 marks a flagged suite; any other code apart from `kNotEvaluated` counts as
        // evaluated without a flag.
        flagged += code == 1;
    }
    nb::dict arrays;
    // Five values per row, so the column must hold a multiple of five.
    arrays["nu"] = matrix(std::move(table.nu), 5);
    arrays["pucker_phase"] = column(std::move(table.pucker_phase));
    arrays["pucker_amplitude"] = column(std::move(table.pucker_amplitude));
    arrays["pucker_class"] = column(std::move(table.pucker_class));
    // Seven values per row, laid out as `matrix` describes.
    arrays["torsions"] = matrix(std::move(table.torsions), 7);
    arrays["suite_flags"] = column(std::move(table.suite_flags));
    arrays["suite_class"] = column(std::move(table.suite_class));
    // The dict is filled in this order, which is therefore the order a caller sees when iterating
    // over the summary.
    const std::pair<std::string_view, std::uint64_t> named[] = {
        {"pucker_evaluated", evaluated},
        {"c3_endo", c3},
        {"c2_endo", c2},
        {"other_pucker", other},
        {"suite_evaluated", suites},
        {"suite_flagged", flagged},
    };
    return new_report("nucleic-conformation", std::move(arrays), counts(named), info_list(table.tables));
}

// ---- protein_conformation -------------------------------------------------------------

nb::object protein_conformation(nb::handle structure, nb::handle rama_table, nb::handle rotamer_table,
                                nb::handle chi_table, nb::handle context) {
    const PyStructure& s = arguments::instance<PyStructure>(structure, "Structure", "structure");
    (void)PyStructure::require_resolved(s);
    Paths paths;
    paths.rama = table_argument(rama_table, "rama_table");
    paths.rotamer = table_argument(rotamer_table, "rotamer_table");
    paths.chi = table_argument(chi_table, "chi_table");
    // As in the other checks, the context argument is looked at before any work starts; the handle
    // itself is passed on to `scored`.
    execution::context_from(context);

    validate::builtin::ProteinTable table =
        scored(s, paths, context, [](const auto& layout, const auto& references, core::ExecutionContext& ctx) {
            return validate::builtin::protein_table(layout, references, ctx);
        });
    // Taken while the table still has its columns, since the moves below empty them.
    const validate::builtin::ProteinSummary summary = table.summary();
    nb::dict arrays;
    arrays["phi"] = column(std::move(table.phi));
    arrays["psi"] = column(std::move(table.psi));
    arrays["omega"] = column(std::move(table.omega));
    // Four values per row, one row for each group of four in the column.
    arrays["chi"] = matrix(std::move(table.chi), 4);
    arrays["rama_category"] = column(std::move(table.rama_category));
    arrays["rama_density"] = column(std::move(table.rama_density));
    arrays["rama_class"] = column(std::move(table.rama_class));
    arrays["rotamer_class"] = column(std::move(table.rotamer_class));
    arrays["omega_class"] = column(std::move(table.omega_class));
    const auto values = summary.values();
    // The length comes from the type of `values`, so it is known at compile time and follows the
    // summary when a count is added.
    std::array<std::pair<std::string_view, std::uint64_t>, values.size()> named;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Names and values are paired by position, so `kNames` must list them in the order
        // `values()` returns them.
        named[i] = {validate::builtin::ProteinSummary::kNames[i], values[i]};
    }
    return new_report("protein", std::move(arrays), counts(named), info_list(table.tables));
}

}  // namespace

void define_clashscore(nb::module_& m) {
    // Every argument is marked as accepting None, so a None reaches `clashscore` and is judged by
    // its own conversions. The signature is written by hand: a changed default has to be changed
    // there too.
    m.def("clashscore", &clashscore, nb::arg("structure").none(), nb::kw_only(), nb::arg("tolerance").none() = 0.4,
          nb::arg("radii").none() = nb::none(), nb::arg("hydrogens").none() = "auto",
          nb::arg("polar_margin").none() = 0.6, nb::arg("context").none() = nb::none(),
          nb::sig("def clashscore(structure: korvalin.Structure, *, tolerance: float = 0.4, radii: "
                  "str | None = None, hydrogens: str = \"auto\", polar_margin: float = 0.6, context: "
                  "korvalin.ExecutionContext | None = None) -> korvalin.validation.ValidationReport"),
          "The clashscore, clashes per 1000 atoms, heavy-atom or hydrogen-aware, as a\n"
          "`ValidationReport`: `summary[\"score\"]` holds the score, beside the counts of\n"
          "`clashes` and `atoms`, the `worst_overlap` (angstrom) and the options applied;\n"
          "`arrays[\"residue_clashes\"]` counts the clashes of every residue.\n"
          "\n"
          "`hydrogens=\"auto\"` uses explicit hydrogens when the model has any;\n"
          "`\"ignore\"` forces the heavy-atom reading. The summary records the policy.");
}

void define_geometry_z(nb::module_& m) {
    // The default cutoff of 4.0 also appears in the signature text. Everything after `structure`
    // must be passed by keyword.
    m.def("geometry_z", &geometry_z, nb::arg("structure").none(), nb::kw_only(), nb::arg("cutoff").none() = 4.0,
          nb::arg("geometry_table").none() = nb::none(), nb::arg("chi_table").none() = nb::none(),
          nb::arg("context").none() = nb::none(),
          nb::sig("def geometry_z(structure: korvalin.Structure, *, cutoff: float = 4.0, "
                  "geometry_table: str | os.PathLike[str] | None = None, chi_table: str | os.PathLike[str] | None = "
                  "None, context: korvalin.ExecutionContext | None = None) -> korvalin.validation.ValidationReport"),
          "Bond-length and bond-angle z-scores against the selected geometry table.\n"
          "\n"
          "`cutoff` selects the terms listed in the `outlier_*` arrays.");
}

void define_nucleic_conformation(nb::module_& m) {
    // The table and the context default to None, which selects the profile's entry for the table.
    m.def("nucleic_conformation", &nucleic_conformation, nb::arg("structure").none(), nb::kw_only(),
          nb::arg("nucleic_table").none() = nb::none(), nb::arg("context").none() = nb::none(),
          nb::sig("def nucleic_conformation(structure: korvalin.Structure, *, nucleic_table: str | "
                  "os.PathLike[str] | None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.validation.ValidationReport"),
          "Sugar pucker and backbone sanity per nucleotide.\n"
          "\n"
          "Suite sanity flags delta/pucker mismatch and gamma outside the staggered\n"
          "windows; it is a filter, not a named suite clustering.");
}

void define_protein_conformation(nb::module_& m) {
    // The three table arguments are independent: a call may give one path and leave the others to
    // the profile.
    m.def("protein_conformation", &protein_conformation, nb::arg("structure").none(), nb::kw_only(),
          nb::arg("rama_table").none() = nb::none(), nb::arg("rotamer_table").none() = nb::none(),
          nb::arg("chi_table").none() = nb::none(), nb::arg("context").none() = nb::none(),
          nb::sig("def protein_conformation(structure: korvalin.Structure, *, rama_table: str | "
                  "os.PathLike[str] | None = None, rotamer_table: str | os.PathLike[str] | None = None, chi_table: str "
                  "| os.PathLike[str] | None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.validation.ValidationReport"),
          "Ramachandran, rotamer and omega classes for every residue.\n"
          "\n"
          "Each `*_table` path names a table file that the module reads itself; without one\n"
          "the profile's entry in the table cache is used, and a missing table raises a coded error.");
}

// Must run before any of the scoring functions is called, since `new_report` casts to the class
// registered here.
void define_report(nb::module_& m) {
    nb::class_<PyValidationReport> cls(declared_scope("korvalin.validation"), "ValidationReport",
                                       "Results of one built-in check: per-residue arrays, counts and provenance.",
                                       nb::type_slots(report_slots));
    // The three container getters return the stored object itself, so a change made through one is
    // seen by the next read; `check` is a new str each time.
    cls.def_prop_ro(
           "check", [](const PyValidationReport& r) { return nb::str(r.check.data(), r.check.size()); },
           "Which check produced this report.")
        .def_prop_ro(
            "arrays", [](const PyValidationReport& r) { return held(r.arrays); },
            "Per-residue (or per-term) numpy arrays by name, shared with the report.",
            nb::sig("def arrays(self, /) -> dict[str, numpy.typing.NDArray[typing.Any]]"))
        .def_prop_ro(
            "summary", [](const PyValidationReport& r) { return held(r.summary); },
            "Counts and rates folded from the arrays.",
            nb::sig("def summary(self, /) -> dict[str, float | int | bool | str]"))
        .def_prop_ro(
            "tables", [](const PyValidationReport& r) { return held(r.tables); },
            "The tables or policy applied: name, version, source and licence.",
            nb::sig("def tables(self, /) -> list[dict[str, str]]"))
        .def("__getitem__", &item, nb::arg("name").none(),
             nb::sig("def __getitem__(self, name: str) -> numpy.typing.NDArray[typing.Any]"))
        .def("__repr__", [](const PyValidationReport& r) -> std::string {
            // The one number a check sums up to, where it has one (clashscore's score).
            std::string score;
            // Of the four checks, `clashscore` is the one that writes this entry; reports of the
            // others print just their check word.
            if (r.summary.contains("score")) {
                nb::object value = r.summary["score"];
                // The dict is open to the caller, so the entry may have become anything. Limiting
                // it to numbers keeps the text short and stops a report stored in its own summary
                // from printing itself without end. A score of 12.5 adds ", score=12.5".
                if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())) {
                    score = ", score=" + nb::cast<std::string>(nb::repr(value));
                }
            }
            return "ValidationReport(check=" + crystal::debug_quoted(r.check) + score + ")";
        });
    // The class was created under a declared scope and not under `m`, so it is added to the module
    // here, once its members are defined.
    attach(m, cls);
}

}  // namespace korvalin::python::validation_builtin
