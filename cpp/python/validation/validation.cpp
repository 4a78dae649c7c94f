// korvalin.validation: the structure checks. Each runs its governed kernel
// and returns an Analysis whose value is made from the kernel's findings
// (or a list of them, one per model): `clashes` a ClashTable, the others a
// Table or a dictionary. The built-in reference scorings and their
// ValidationReport come from validation_builtin.cpp.
#include <Python.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>

#include "chem/tables/table_store.hpp"
#include "python/common/arguments.hpp"
#include "python/common/backend.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/common/governed.hpp"
#include "python/root/policy.hpp"
#include "python/bindings.hpp"
#include "python/root/selection.hpp"
#include "python/root/structure.hpp"
#include "python/root/table.hpp"
#include "python/validation/builtin.hpp"
#include "core/structure/structure_data.hpp"
#include "python/common/radius_tables.hpp"
#include "validate/execution/basic_kernels.hpp"
#include "validate/execution/bfactor_kernel.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// Python-side holder of the kernel's clash table. The table is kept by value, so the Python object
// owns its columns and they live as long as it does. bind_validation registers this type as
// ClashTable, which clash_table relies on when it casts.
struct PyClashTable {
    validate::ClashTable table;
};

// Copies the column into a new vector and hands that to the array, so the array never shares
// memory with the ClashTable it came from. A caller who writes into `table.first` changes only
// that copy, and the next read gives the stored values again.
template <class T>
nb::object fresh(const std::vector<T>& column) {
    return geometry::owned_array(std::vector<T>(column), {column.size()});
}

// A Python bool, or a NumPy boolean scalar.
bool flag(nb::handle value, const char* name) {
    // The type is matched by its name, so no NumPy header is needed here. Both spellings are
    // tested because NumPy has used each for its boolean scalar. Other values, a plain integer 1
    // among them, are left for arguments::boolean to judge.
    const std::string_view type = Py_TYPE(value.ptr())->tp_name;
    if (!PyBool_Check(value.ptr()) && (type == "numpy.bool" || type == "numpy.bool_")) {
        const int truth = PyObject_IsTrue(value.ptr());
        // PyObject_IsTrue returns -1 with a Python exception pending. That has to be handled
        // before the comparison with 1, which would otherwise turn the failure into a plain false.
        if (truth < 0) arguments::raise_with_note(name);
        return truth == 1;
    }
    return arguments::boolean(value, name);
}

// The converter clashes gives to governed::run: it moves the finished table into its Python
// holder, so the columns are not copied here. Copies are made later, when a property is read.
nb::object clash_table(validate::ClashTable table) { return nb::cast(PyClashTable{std::move(table)}); }

// Every argument is first read in signature order, then the values are checked, then the options
// and kernel are built. A call with both a wrongly typed `backend` and a negative `tolerance`
// therefore fails on the type first. The numbers, text and flags are C++ values before the kernel
// runs.
nb::object clashes(nb::handle structure, nb::handle tolerance, nb::handle radii, nb::handle backend,
                   nb::handle exclude_one_four, nb::handle perceive_bonds, nb::handle policy, nb::handle context) {
    const PyStructure& s = arguments::instance<PyStructure>(structure, "Structure", "structure");
    const float narrowed = governed::single(arguments::real(tolerance, "tolerance"));
    // An empty optional means that the caller named no radius set, which stays distinct from any
    // text they did pass. tables::radii_under receives that difference unchanged.
    std::optional<std::string> radius_text;
    if (!radii.is_none()) radius_text = arguments::text(radii, "radii");
    const std::string word = arguments::text(backend, "backend");
    const bool one_four = flag(exclude_one_four, "exclude_one_four");
    const bool perceive = flag(perceive_bonds, "perceive_bonds");
    const core::AnalysisPolicy chosen = policy::from_argument(policy);
    // The result is not kept, because governed::run is given the `context` handle itself. Calling
    // it here makes any error in the context surface with the other arguments, before radii are
    // looked up or options resolved.
    execution::context_from(context);

    // The test is made on the narrowed float, since that is the value the kernel will use.
    // isfinite is needed as well as the sign test: NaN < 0 is false, so NaN would otherwise pass.
    // A tolerance of 0 is allowed.
    if (!std::isfinite(narrowed) || narrowed < 0.0f) {
        throw error::plain("KorvalinValueError", "tolerance must be finite and non-negative");
    }
    // The cast goes by number, so the enumeration backend::parse returns and
    // spatial::SpatialBackend must number their backends alike. An unknown name is met only here,
    // after the tolerance has been accepted.
    const auto spatial_backend = static_cast<spatial::SpatialBackend>(backend::parse(word));
    // `chosen` holds a policy even when the caller gave none, so it cannot show where the policy
    // came from. The null pointer carries that fact: it is passed just when the `policy` argument
    // is None.
    const tables::VdwUnderPolicy table = tables::radii_under(radius_text, policy.is_none() ? nullptr : &chosen);
    auto options = validate::ClashOptions::resolve(chem::TableRequest<chem::VdwRadii>::supplied(table.table),
                                                   spatial_backend, *chem::TableStore::global(), narrowed);
    // Resolving can fail, and the options may be dereferenced only after this test. The two flags
    // below are set on the resolved options, and must be set before the options are moved into the
    // kernel.
    if (!options) throw error::kernel(options.error());
    options->exclude_one_four = one_four;
    options->perceive_bonds = perceive;
    const auto kernel = validate::clashes_with_kernel(std::move(*options));
    return governed::run(s, chosen, kernel, context, clash_table);
}

// ---- governed checks with plain Python values ---------------------------------------

template <class T, class V>
std::vector<V> values_of(const std::vector<T>& rows, V T::* field) {
    // Reads one field from each row, in row order, through a pointer to member. Columns taken from
    // the same rows therefore have equal length and line up by index: rows whose `atom_a` is 3 and
    // then 7 give the column 3, 7. No rows give an empty column.
    std::vector<V> out;
    out.reserve(rows.size());
    for (const T& row : rows) out.push_back(row.*field);
    return out;
}

// Narrows a count to the 32 bits of an index column by clamping instead of wrapping. A count of
// 5,000,000,000 becomes 4,294,967,295, where a bare cast would give 705,032,704, a wrong number
// that looks plausible.
std::uint32_t saturated(std::size_t count) {
    return count > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(count);
}

// One code per row for the reference length its bond was measured against
// (validate::BondReference: 0 single, 1 double, 2 triple, 3 aromatic, 4
// single for want of a radius of the bond's order).
std::vector<std::uint8_t> reference_codes(const std::vector<validate::BondDeviation>& rows) {
    std::vector<std::uint8_t> out;
    out.reserve(rows.size());
    for (const validate::BondDeviation& row : rows) out.push_back(static_cast<std::uint8_t>(row.reference));
    return out;
}

// Shared by bond_length_deviations and ligand_geometry, so their bond tables have one layout and a
// changed column shows in both. With no rows the table still has all its columns, each of length
// zero.
nb::object bond_table(const std::vector<validate::BondDeviation>& rows) {
    using validate::BondDeviation;
    return TableBuilder(rows.size())
        .indices("atom_a", values_of(rows, &BondDeviation::atom_a))
        .indices("atom_b", values_of(rows, &BondDeviation::atom_b))
        .singles("observed", values_of(rows, &BondDeviation::observed))
        .singles("expected", values_of(rows, &BondDeviation::expected))
        .singles("deviation", values_of(rows, &BondDeviation::deviation))
        .column("reference", geometry::owned_readonly_array(reference_codes(rows), {rows.size()}))
        .finish();
}

// The arguments every check shares: the structure is read first, then the
// check's numbers, then `tail` reads the policy and the context.
struct Front {
    // A borrowed reference to the C++ object behind the Python argument, not a copy. A Front must
    // therefore not outlive the call whose `structure` handle it was built from.
    const PyStructure& structure;
    // Holds a default policy until tail runs, so a check must call tail before it passes this on
    // to governed::run.
    core::AnalysisPolicy policy{};

    explicit Front(nb::handle value) : structure(arguments::instance<PyStructure>(value, "Structure", "structure")) {}

    // Kept apart from the constructor so that a check can read its own numbers in between; errors
    // then appear in the order of the Python signature. The context is read only to raise its
    // errors here, as governed::run takes the raw handle.
    Front& tail(nb::handle chosen, nb::handle context) {
        policy = policy::from_argument(chosen);
        execution::context_from(context);
        return *this;
    }
};

// The common shape of the checks below: read the arguments through Front, build a kernel from
// plain C++ values, and let governed::run apply it with a converter for the findings. With a
// tolerance of 0.1, a bond observed at 1.62 and expected at 1.50 differs by 0.12 and is listed;
// one at 1.55 is not.
nb::object bond_length_deviations(nb::handle structure, nb::handle tolerance, nb::handle policy, nb::handle context) {
    Front f(structure);
    const float narrowed = governed::single(arguments::real(tolerance, "tolerance"));
    f.tail(policy, context);
    const auto kernel = validate::bond_length_deviations_kernel(tables::covalent_radii(), narrowed);
    return governed::run(f.structure, f.policy, kernel, context,
                         [](std::vector<validate::BondDeviation> rows) { return bond_table(rows); });
}

// Uses the same covalent radii as bond_length_deviations, so a bond is held to the same
// expectation in both checks. The kernel's report also carries two counts, which is why the value
// is a dictionary around the table and not the table alone.
nb::object ligand_geometry(nb::handle structure, nb::handle tolerance, nb::handle policy, nb::handle context) {
    Front f(structure);
    const float narrowed = governed::single(arguments::real(tolerance, "tolerance"));
    f.tail(policy, context);
    const auto kernel = validate::ligand_geometry_kernel(tables::covalent_radii(), narrowed);
    return governed::run(f.structure, f.policy, kernel, context, [](validate::LigandGeometryReport report) {
        nb::dict out;
        out["intended"] = report.intended;
        out["assessed"] = report.assessed;
        out["outliers"] = bond_table(report.outliers);
        // The explicit conversion makes the lambda return nb::object, the type the other
        // converters return, and the move hands over the dictionary's reference without counting
        // another.
        return nb::object(std::move(out));
    });
}

nb::object b_factor_distribution(nb::handle structure, nb::handle threshold, nb::handle selection, nb::handle policy,
                                 nb::handle context) {
    Front f(structure);
    const double deviations = arguments::real(threshold, "outlier_standard_deviations");
    // Starts from every atom of the structure as passed in, counted before the policy is applied.
    // Indices in a Selection are taken on the same footing, as rows of the original structure and
    // not of the analysed system.
    core::AtomSelection atoms = core::AtomSelection::all(f.structure.handle.data().atom_count());
    if (!selection.is_none()) {
        // from_sorted is given the indices as the Selection holds them and nothing here sorts
        // them, so this line depends on PySelection keeping them in ascending order. An empty
        // Selection is passed on as such and does not fall back to all atoms.
        atoms = core::AtomSelection::from_sorted(
            arguments::instance<PySelection>(selection, "Selection", "selection").indices);
    }
    f.tail(policy, context);
    // The selection is moved into the kernel, so `atoms` must not be read after this line.
    const auto kernel = validate::b_factor_distribution_kernel(std::move(atoms), deviations);
    return governed::run(f.structure, f.policy, kernel, context, [](validate::BFactorDistribution d) {
        using validate::BFactorOutlier;
        nb::dict out;
        out["intended"] = d.intended;
        out["assessed"] = d.assessed;
        out["mean"] = d.mean;
        out["variance"] = d.variance;
        out["standard_deviation"] = d.standard_deviation;
        out["minimum"] = d.minimum;
        out["median"] = d.median;
        out["maximum"] = d.maximum;
        // The outliers become a nested table inside the dictionary. All three columns come from
        // the same vector, so row i gives one atom with its B factor and z-score; without outliers
        // the table has zero rows.
        out["outliers"] = TableBuilder(d.outliers.size())
                              .indices("atom", values_of(d.outliers, &BFactorOutlier::atom))
                              .doubles("value", values_of(d.outliers, &BFactorOutlier::value))
                              .doubles("z_score", values_of(d.outliers, &BFactorOutlier::z_score))
                              .finish();
        return nb::object(std::move(out));
    });
}

nb::object altloc_occupancy_sums(nb::handle structure, nb::handle expected_sum, nb::handle tolerance, nb::handle policy,
                                 nb::handle context) {
    Front f(structure);
    const double expected = arguments::real(expected_sum, "expected_sum");
    const double within = arguments::real(tolerance, "tolerance");
    // This must come before the override below, because tail assigns the whole policy and would
    // wipe out KeepAll. The override tests the raw argument, not the resulting policy, so a policy
    // the caller passes keeps its own altloc rule even if it equals the default.
    f.tail(policy, context);
    // The default policy would resolve every group to one conformer first.
    if (policy.is_none())
        f.policy.altloc = core::contract::AltlocPolicy::of(core::contract::AltlocPolicy::Kind::KeepAll);
    const auto kernel = validate::altloc_occupancy_sums_kernel(expected, within);
    return governed::run(f.structure, f.policy, kernel, context, [](validate::AltlocOccupancyReport report) {
        nb::list records;
        for (const auto& record : report.records) {
            nb::dict row;
            row["residue"] = record.residue;
            row["atom_name"] = record.atom_name;
            row["alternatives"] = record.alternatives;
            row["assessed"] = record.assessed;
            // The test asks whether a sum was recorded, not whether it is non-zero. A recorded sum
            // of 0.0 stays 0.0 in Python, and None is kept for groups without one.
            row["occupancy_sum"] = record.occupancy_sum ? nb::object(nb::float_(*record.occupancy_sum)) : nb::none();
            // The text is built from pointer and length, so it need not end in a null character. A
            // record without an issue gets None under the same key, so each row has the same set
            // of keys.
            row["issue"] = record.issue ? nb::object(nb::str(validate::to_string(*record.issue).data(),
                                                             validate::to_string(*record.issue).size()))
                                        : nb::none();
            records.append(row);
        }
        nb::dict out;
        out["intended"] = report.intended;
        out["assessed"] = report.assessed;
        out["records"] = records;
        return nb::object(std::move(out));
    });
}

// The threshold is in degrees, as is the `omega` column. With a threshold of 30, a torsion of -12
// is listed and one of 178 is not.
nb::object cis_peptides(nb::handle structure, nb::handle threshold, nb::handle policy, nb::handle context) {
    Front f(structure);
    const double degrees = arguments::real(threshold, "threshold_degrees");
    f.tail(policy, context);
    return governed::run(f.structure, f.policy, validate::cis_peptides_kernel(degrees), context,
                         [](std::vector<validate::CisPeptide> rows) {
                             using validate::CisPeptide;
                             return TableBuilder(rows.size())
                                 .indices("residue", values_of(rows, &CisPeptide::residue))
                                 .doubles("omega", values_of(rows, &CisPeptide::omega))
                                 .finish();
                         });
}

nb::object quality_flags(nb::handle structure, nb::handle policy, nb::handle context) {
    Front f(structure);
    f.tail(policy, context);
    return governed::run(f.structure, f.policy, validate::quality_flags_kernel(), context,
                         [](std::vector<validate::QualityFlag> rows) {
                             // The enumerators go to Python as bare numbers, and the docstring of
                             // quality_flags gives those numbers their meaning. Renumbering or
                             // reordering validate::QualityFlag's issues would silently change the
                             // results callers see.
                             std::vector<std::uint32_t> issue;
                             issue.reserve(rows.size());
                             for (const auto& row : rows) issue.push_back(static_cast<std::uint32_t>(row.issue));
                             return TableBuilder(rows.size())
                                 .indices("atom", values_of(rows, &validate::QualityFlag::atom))
                                 .indices("issue", issue)
                                 .finish();
                         });
}

nb::object valence(nb::handle structure, nb::handle policy, nb::handle context) {
    Front f(structure);
    f.tail(policy, context);
    return governed::run(f.structure, f.policy, validate::valence_kernel(), context,
                         [](std::vector<validate::ValenceError> rows) {
                             // These two are built by hand because values_of copies a field
                             // unchanged, while both counts must pass through saturated to fit a
                             // 32-bit column. One push to each per row keeps them in step with
                             // `atom`.
                             std::vector<std::uint32_t> bonds;
                             std::vector<std::uint32_t> maximum;
                             for (const auto& row : rows) {
                                 bonds.push_back(saturated(row.bonds));
                                 maximum.push_back(saturated(row.maximum));
                             }
                             return TableBuilder(rows.size())
                                 .indices("atom", values_of(rows, &validate::ValenceError::atom))
                                 .indices("bonds", bonds)
                                 .indices("maximum", maximum)
                                 .finish();
                         });
}

nb::object planarity(nb::handle structure, nb::handle max_deviation, nb::handle policy, nb::handle context) {
    Front f(structure);
    const double deviation = arguments::real(max_deviation, "max_deviation");
    f.tail(policy, context);
    // Only the first option comes from the caller. The other two are fixed here and do not appear
    // in the Python signature, so changing them shifts results for every caller without any sign
    // in the interface.
    const auto kernel = validate::planarity_kernel(validate::PlanarityOptions{deviation, 1e-14, 24});
    return governed::run(f.structure, f.policy, kernel, context, [](std::vector<validate::PlanarityFlag> rows) {
        using validate::PlanarityFlag;
        return TableBuilder(rows.size())
            .indices("residue", values_of(rows, &PlanarityFlag::residue))
            .doubles("deviation", values_of(rows, &PlanarityFlag::deviation))
            .finish();
    });
}

nb::object completeness(nb::handle structure, nb::handle policy, nb::handle context) {
    Front f(structure);
    f.tail(policy, context);
    // The kernel reports missing components as symbols, which have meaning only in the symbol
    // table of the structure they came from. This handle gives the converter that table. The
    // lambda captures it by reference, so it must stay alive until governed::run has returned.
    const core::Structure symbols = f.structure.handle;
    return governed::run(f.structure, f.policy, validate::completeness_kernel(), context,
                         [&symbols](std::vector<validate::ChainCompleteness> chains) {
                             nb::list out;
                             for (const auto& chain : chains) {
                                 nb::dict row;
                                 row["chain"] = chain.chain;
                                 row["observed"] = chain.observed;
                                 // Without a canonical sequence there is nothing to compare with,
                                 // so `missing` is None and not an empty list, which would read as
                                 // a chain with no gaps. The `continue` also keeps the code below
                                 // from dereferencing the empty `canonical`.
                                 if (!chain.canonical) {
                                     row["canonical"] = nb::none();
                                     row["missing"] = nb::none();
                                     row["status"] = "unknown";
                                     out.append(row);
                                     continue;
                                 }
                                 row["canonical"] = *chain.canonical;
                                 nb::list missing;
                                 for (const auto& [position, symbol] : chain.missing) {
                                     // Resolving may find no text. The fallback keeps the position
                                     // in the list in that case, so the length of `missing` still
                                     // equals the number of positions the kernel reported.
                                     const auto text = symbols.data().symbols.resolve(symbol);
                                     missing.append(nb::make_tuple(position, std::string(text.value_or(""))));
                                 }
                                 row["missing"] = missing;
                                 // The status depends on the missing positions alone and does not
                                 // compare `observed` with `canonical`. A chain with two missing
                                 // positions is \"incomplete\" whatever its counts say.
                                 row["status"] = chain.missing.empty() ? "complete" : "incomplete";
                                 out.append(row);
                             }
                             return nb::object(std::move(out));
                         });
}

// Default value for the optional arguments: a borrowed handle to None, with no reference counted
// here. The `.none()` written beside it marks None as an accepted value, so passing None
// explicitly works like leaving the argument out.
nb::handle k_none() { return nb::handle(Py_None); }

void def_bond_length_deviations(nb::module_& m) {
    // The bound function takes bare handles, from which nanobind could not derive useful types, so
    // the signature is written out in nb::sig. It is only text: a change to the arguments or
    // defaults must be made there too. After kw_only each argument has to be named.
    m.def("bond_length_deviations", &bond_length_deviations, nb::arg("structure"), nb::kw_only(), nb::arg("tolerance"),
          nb::arg("policy").none() = k_none(), nb::arg("context").none() = k_none(),
          nb::sig("def bond_length_deviations(structure: korvalin.Structure, *, tolerance: float, "
                  "policy: korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.Analysis[korvalin.Table]"),
          "Bonds whose length differs from the covalent expectation by more than\n"
          "`tolerance` ångström: `atom_a`, `atom_b`, `observed`, `expected`, `deviation`, `reference`.\n"
          "\n"
          "`expected` is the sum of the two elements' covalent radii for the bond's order, as the\n"
          "component dictionary or the built-in standard chemistry gives it, and `reference` says which:\n"
          "0 single-bond radii (single, polymer-link, quadruple and unknown orders), 1 double-bond radii,\n"
          "2 triple-bond radii, 3 aromatic (the mean of the single and double sums, an order of 1.5),\n"
          "4 single-bond radii for a multiple bond whose elements have no radius of its order,\n"
          "5 delocalised: a terminal oxygen of a phosphate, sulfate, carboxylate or nitro group (two or\n"
          "more oxygens bonded to one P, S, C or N and to nothing else, equivalent by resonance),\n"
          "whatever order the template gives it, measured against the double-bond sum for P and S and\n"
          "the order-1.5 mean for C and N. The provenance names the tables (`covalent_radii`,\n"
          "`multiple_bond_radii`).\n"
          "\n"
          "`atom_a` and `atom_b` index the atoms of the system the policy analyses (its model,\n"
          "alternate locations and hydrogens), not `structure.atoms`: `Analysis.atom_origin` maps\n"
          "them to the structure's atom rows.");
}

void def_cis_peptides(nb::module_& m) {
    // `threshold_degrees` has no default, so each caller must state what counts as cis. The name
    // carries the unit, and it must match the name cis_peptides gives when it reads the argument,
    // so that errors point at the right one.
    m.def("cis_peptides", &cis_peptides, nb::arg("structure"), nb::kw_only(), nb::arg("threshold_degrees"),
          nb::arg("policy").none() = k_none(), nb::arg("context").none() = k_none(),
          nb::sig("def cis_peptides(structure: korvalin.Structure, *, threshold_degrees: float, "
                  "policy: korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.Analysis[korvalin.Table]"),
          "Peptide bonds whose ω torsion is within `threshold_degrees` of zero:\n"
          "`residue` (the second of the pair) and `omega` in degrees.");
}

void def_quality_flags(nb::module_& m) {
    m.def("quality_flags", &quality_flags, nb::arg("structure"), nb::kw_only(), nb::arg("policy").none() = k_none(),
          nb::arg("context").none() = k_none(),
          nb::sig("def quality_flags(structure: korvalin.Structure, *, policy: korvalin.AnalysisPolicy | None = None, "
                  "context: korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.Table]"),
          "Atoms with a zero or out-of-range occupancy or a negative B factor.\n"
          "\n"
          "`issue` is `0` for zero occupancy, `1` for an occupancy outside `[0, 1]`\n"
          "and `2` for a negative B factor.");
}

void def_valence(nb::module_& m) {
    m.def("valence", &valence, nb::arg("structure"), nb::kw_only(), nb::arg("policy").none() = k_none(),
          nb::arg("context").none() = k_none(),
          nb::sig("def valence(structure: korvalin.Structure, *, policy: korvalin.AnalysisPolicy | None = None, "
                  "context: korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.Table]"),
          "Atoms with more bonds than their element allows: `atom`, `bonds`, `maximum`.");
}

void def_planarity(nb::module_& m) {
    m.def("planarity", &planarity, nb::arg("structure"), nb::kw_only(), nb::arg("max_deviation"),
          nb::arg("policy").none() = k_none(), nb::arg("context").none() = k_none(),
          nb::sig("def planarity(structure: korvalin.Structure, *, max_deviation: float, policy: "
                  "korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.Analysis[korvalin.Table]"),
          "Residues of aromatic rings that deviate from their plane by more than\n"
          "`max_deviation` ångström: `residue` and `deviation`.");
}

void def_completeness(nb::module_& m) {
    // The return type in the signature describes the rows for type checkers, while at run time
    // each is the plain dictionary filled in by completeness. Its keys, the three status words and
    // this docstring have to be kept in step by hand.
    m.def("completeness", &completeness, nb::arg("structure"), nb::kw_only(), nb::arg("policy").none() = k_none(),
          nb::arg("context").none() = k_none(),
          nb::sig("def completeness(structure: korvalin.Structure, *, policy: korvalin.AnalysisPolicy | None = None, "
                  "context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.Analysis[list[korvalin.validation.ChainCompleteness]]"),
          "Per polymer chain, how many residues were modelled against the entity's\n"
          "canonical sequence and which canonical positions are missing.\n"
          "\n"
          "The value is a list of dictionaries with `chain`, `observed`, `canonical`,\n"
          "`missing` (a list of `(canonical position, component)` pairs) and `status`:\n"
          "`\"complete\"` when no position is missing, `\"incomplete\"` when some are, and\n"
          "`\"unknown\"` when the file gives no canonical sequence for the chain's entity\n"
          "(no mmCIF `entity_poly_seq`, no PDB `SEQRES`): the reader then builds the\n"
          "sequence from the modelled residues, which cannot show what the model lacks,\n"
          "so `canonical` and `missing` are None. The atoms of such chains count as\n"
          "missing in the coverage; they make the status \"partial\" and are named in a\n"
          "KORVALIN-W3303 finding. `Entity.sequence_source` says where each entity's\n"
          "sequence came from. Chain names follow the policy's identifier namespace\n"
          "(`label` or `auth`; under `auth`, a chain of unknown completeness without an\n"
          "author identifier is named by its label).");
}

void def_ligand_geometry(nb::module_& m) {
    m.def("ligand_geometry", &ligand_geometry, nb::arg("structure"), nb::kw_only(), nb::arg("tolerance"),
          nb::arg("policy").none() = k_none(), nb::arg("context").none() = k_none(),
          nb::sig("def ligand_geometry(structure: korvalin.Structure, *, tolerance: float, policy: "
                  "korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.Analysis[korvalin.validation.LigandGeometry]"),
          "Bonds of heterogen components that deviate from the covalent expectation\n"
          "by more than `tolerance` ångström.\n"
          "\n"
          "The value is a dictionary with `intended`, `assessed` and `outliers`, a\n"
          "table in the layout of `bond_length_deviations`.");
}

void def_b_factor_distribution(nb::module_& m) {
    // nb::arg entries are matched to the C++ parameters by position, so their order here has to
    // follow b_factor_distribution: threshold, selection, policy, context.
    m.def("b_factor_distribution", &b_factor_distribution, nb::arg("structure"), nb::kw_only(),
          nb::arg("outlier_standard_deviations"), nb::arg("selection").none() = k_none(),
          nb::arg("policy").none() = k_none(), nb::arg("context").none() = k_none(),
          nb::sig("def b_factor_distribution(structure: korvalin.Structure, *, "
                  "outlier_standard_deviations: float, selection: korvalin.Selection | None = None, policy: "
                  "korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.Analysis[korvalin.validation.BFactorDistribution]"),
          "The distribution of recorded B factors, and the atoms more than\n"
          "`outlier_standard_deviations` standard deviations from the mean.\n"
          "\n"
          "`selection` restricts the atoms assessed. The value is a dictionary with\n"
          "`intended`, `assessed`, `mean`, `variance`, `standard_deviation`,\n"
          "`minimum`, `median`, `maximum` and `outliers` (a table of `atom`, `value`\n"
          "and `z_score`).");
}

void def_altloc_occupancy_sums(nb::module_& m) {
    // `expected_sum` and `tolerance` are both plain handles in C++. Swapping the two nb::arg
    // entries would still compile, but would hand each value to the other parameter, so keep them
    // in the order of altloc_occupancy_sums.
    m.def("altloc_occupancy_sums", &altloc_occupancy_sums, nb::arg("structure"), nb::kw_only(), nb::arg("expected_sum"),
          nb::arg("tolerance"), nb::arg("policy").none() = k_none(), nb::arg("context").none() = k_none(),
          nb::sig(
              "def altloc_occupancy_sums(structure: korvalin.Structure, *, expected_sum: "
              "float, tolerance: float, policy: korvalin.AnalysisPolicy | None = None, context: "
              "korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.validation.AltlocOccupancySums]"),
          "Alternate-location groups whose occupancies do not sum to `expected_sum`\n"
          "within `tolerance`, or that record no occupancy.\n"
          "\n"
          "Every alternate location is kept unless `policy` says otherwise, because the\n"
          "default policy would resolve each group to one conformer before the sums\n"
          "could be taken.\n"
          "\n"
          "The value is a dictionary with `intended`, `assessed` and `records`, each\n"
          "record carrying `residue`, `atom_name`, `alternatives`, `assessed`,\n"
          "`occupancy_sum` (`None` when unrecorded) and `issue`\n"
          "(`\"missing_occupancy\"`, `\"sum_mismatch\"` or `None`).");
}

using Definer = void (*)(nb::module_&);

// The submodule's entries before ClashTable and clashes, in order.
constexpr Definer k_entries[] = {
    def_bond_length_deviations,
    def_cis_peptides,
    def_quality_flags,
    def_valence,
    def_planarity,
    def_completeness,
    def_altloc_occupancy_sums,
    def_ligand_geometry,
    def_b_factor_distribution,
    validation_builtin::define_report,
    validation_builtin::define_protein_conformation,
    validation_builtin::define_geometry_z,
    validation_builtin::define_nucleic_conformation,
    validation_builtin::define_clashscore,
};

}  // namespace

// Fills the submodule in a fixed order: the entries of k_entries, then ClashTable, then clashes.
// To add a check, write its definer and place it in the array where it should appear.
void bind_validation(nb::module_& m) {
    for (const Definer define : k_entries) define(m);

    // The class must be registered before clashes can return a result, because nb::cast in
    // clash_table looks the type up at run time. Binding it in the same function that defines
    // clashes guarantees this.
    nb::class_<PyClashTable> cls(declared_scope("korvalin.validation"), "ClashTable",
                                 "Atom pairs whose van der Waals spheres interpenetrate; the indices are those of the "
                                 "analysed system (`Analysis.atom_origin` maps them to `structure.atoms`).");
    // The three arrays are parallel: entry i of each describes one pair. They are read-only as
    // attributes and each access copies a whole column, so a loop should fetch the array once and
    // index that, instead of reading `table.first` at every step.
    cls.def_prop_ro(
           "first", [](const PyClashTable& t) { return fresh(t.table.first); }, "Lower atom index of each pair.",
           nb::sig("def first(self, /) -> numpy.typing.NDArray[numpy.uint32]"))
        .def_prop_ro(
            "second", [](const PyClashTable& t) { return fresh(t.table.second); }, "Higher atom index of each pair.",
            nb::sig("def second(self, /) -> numpy.typing.NDArray[numpy.uint32]"))
        .def_prop_ro(
            "overlap", [](const PyClashTable& t) { return fresh(t.table.overlap); },
            "Interpenetration depth of each pair in ångström.",
            nb::sig("def overlap(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def("__len__", [](const PyClashTable& t) { return t.table.size(); })
        .def("__repr__",
             [](const PyClashTable& t) { return "ClashTable(pairs=" + std::to_string(t.table.size()) + ")"; });
    // The class was created in the declared scope and not in `m`, so this separate step hands it
    // to the submodule.
    attach(m, cls);

    const nb::handle none = nb::none();
    // The defaults stand both here, as values, and in nb::sig, as text, and must be changed
    // together. They go through the same reading and checks as a caller's own values. With the 0.4
    // tolerance, radii of 1.70 and 1.55 at a distance of 2.70 overlap by 0.55 and are reported,
    // while at 3.00 they overlap by 0.25 and are not.
    m.def("clashes", &clashes, nb::arg("structure"), nb::kw_only(), nb::arg("tolerance") = 0.4,
          nb::arg("radii").none() = none, nb::arg("backend") = "auto", nb::arg("exclude_one_four") = true,
          nb::arg("perceive_bonds") = true, nb::arg("policy").none() = none, nb::arg("context").none() = none,
          nb::sig("def clashes(structure: korvalin.Structure, *, tolerance: float = 0.4, radii: "
                  "str | None = None, backend: str = \"auto\", exclude_one_four: bool = True, perceive_bonds: bool = "
                  "True, policy: korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = "
                  "None) -> korvalin.Analysis[korvalin.validation.ClashTable]"),
          "Steric clashes under an explicit policy: pairs overlapping by more than\n"
          "`tolerance` ångström, with status, coverage and provenance.\n"
          "\n"
          "Bonded (1-2), 1-3 and, unless `exclude_one_four=False`, 1-4 pairs are never\n"
          "reported. With `perceive_bonds=True` the structure's bond table is completed\n"
          "first, so a structure read from a coordinate file is not flooded with its own\n"
          "covalent neighbours: the heavy-atom bonds of standard amino acids and\n"
          "nucleotides come from their built-in templates, by atom name, at any length\n"
          "(a stretched lysine CE-NZ is a bond, reported by `bond_length_deviations`,\n"
          "not a clash); the other bonds from distances: pairs within bonding reach\n"
          "inside one residue, heavy atoms of one residue closer than 2.1 ångström,\n"
          "peptide C-N within 1.75 and phosphodiester O3'-P within 1.9 ångström, and\n"
          "disulfides. Template bonds join only atoms whose element is the one their\n"
          "name gives, never two different alternate locations nor two copies of a residue\n"
          "written twice without alternate-location labels.\n"
          "\n"
          "The table's `first` and `second` index the atoms of the system the policy\n"
          "analyses (its model, alternate locations and hydrogens), not `structure.atoms`:\n"
          "`Analysis.atom_origin` maps them to the structure's atom rows.");
}

}  // namespace korvalin::python
