// korvalin.analysis: the governed structural analyses — the interface of two
// chains, half-sphere exposure, nucleic-acid torsions and the fraction of a
// reference's contacts a target keeps.
//
// Each front end reads its arguments in signature order, parses the backend
// word last, builds its kernel and hands it with a private copy of the
// policy to governed::run; the tables are copied once into read-only
// columns, an absent torsion written as NaN.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "analysis/governed/native.hpp"
#include "analysis/governed/structural.hpp"
#include "core/structure/structure_data.hpp"
#include "python/common/arguments.hpp"
#include "python/common/backend.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/governed.hpp"
#include "python/root/policy.hpp"
#include "python/analysis/fillers.hpp"
#include "python/root/structure.hpp"
#include "python/root/table.hpp"

namespace nb = nanobind;

namespace korvalin::python::governed {
namespace {

namespace kernels = analysis::governed;
using analysis::nucleotide::NucleicTorsions;

// Builds a one-column table. The builder is given the row count first, and it equals the column's
// length because both come from the same vector; an empty interface gives zero rows.
nb::object interface_table(std::vector<std::uint32_t> residues) {
    return TableBuilder(residues.size()).indices("residue", std::span<const std::uint32_t>(residues)).finish();
}

// Splits the rows into one vector per column, since the builder takes whole columns. Rows (residue
// 5, upper 12, lower 3) and (6, 9, 7) become residue [5, 6], upper [12, 9] and lower [3, 7].
nb::object exposure_table(std::vector<analysis::HalfSphereExposure> rows) {
    std::vector<std::uint32_t> residue, upper, lower;
    residue.reserve(rows.size());
    upper.reserve(rows.size());
    lower.reserve(rows.size());
    for (const auto& row : rows) {
        residue.push_back(row.residue);
        upper.push_back(row.upper);
        lower.push_back(row.lower);
    }
    return TableBuilder(rows.size())
        .indices("residue", std::span<const std::uint32_t>(residue))
        .indices("upper", std::span<const std::uint32_t>(upper))
        .indices("lower", std::span<const std::uint32_t>(lower))
        .finish();
}

// Writes one row per nucleotide with its residue index and seven angles. A row whose alpha is
// absent and whose beta is 178.2 puts NaN in `alpha` and 178.2 in `beta`, so the row stays in the
// table and the columns keep equal lengths.
nb::object torsion_table(std::vector<NucleicTorsions> rows) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::uint32_t> residue;
    std::vector<double> columns[7];
    residue.reserve(rows.size());
    for (auto& column : columns) column.reserve(rows.size());
    for (const NucleicTorsions& row : rows) {
        residue.push_back(row.residue.value());
        // The position k ties an angle here to `columns[k]` and to `names[k]` below. A change of
        // order in one list must be made in the other too, or the values appear under the wrong
        // heading. The pointers refer into the current row and are valid for this pass only.
        const std::optional<double>* angles[7] = {&row.alpha,   &row.beta, &row.gamma, &row.delta,
                                                  &row.epsilon, &row.zeta, &row.chi};
        // NaN marks absence because 0.0 is a real torsion angle and could not be told from a
        // missing one.
        for (std::size_t k = 0; k < 7; ++k) columns[k].push_back(angles[k]->value_or(nan));
    }
    TableBuilder table(rows.size());
    table.indices("residue", std::span<const std::uint32_t>(residue));
    const char* names[7] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "chi"};
    for (std::size_t k = 0; k < 7; ++k) table.doubles(names[k], std::span<const double>(columns[k]));
    return table.finish();
}

// The four keys are what Python callers index by, and k_native_doc lists them by name, so renaming
// one means changing that text as well.
nb::object native_dict(analysis::NativeContacts value) {
    nb::dict out;
    out["native"] = value.native;
    out["kept"] = value.kept;
    out["fraction"] = value.fraction;
    out["matched_atoms"] = value.matched_atoms;
    return out;
}

// Reads the structure, both chain names and the cutoff, then the shared backend, policy and
// context tail, and only then builds the kernel. The cutoff stays a double until `single` narrows
// it for the kernel.
nb::object chain_interface(nb::handle structure, nb::handle first_chain, nb::handle second_chain, nb::handle cutoff,
                           nb::handle backend, nb::handle policy, nb::handle context) {
    const PyStructure& s = structure_argument(structure);
    const std::string first = arguments::text(first_chain, "first_chain");
    const std::string second = arguments::text(second_chain, "second_chain");
    const double wide = arguments::real(cutoff, "cutoff");
    Tail tail = read_tail(backend, policy, context);
    // The kernel borrows the selectors; they live until the run returns.
    const auto kernel = kernels::chain_interface_kernel(first, second, tail.backend, single(wide));
    return run(s, tail.policy, kernel, tail.context, interface_table);
}

// Follows the same path as chain_interface with a radius in place of the chains and cutoff.
// exposure_table receives the kernel's rows and makes the table from them.
nb::object half_sphere_exposure(nb::handle structure, nb::handle radius, nb::handle backend, nb::handle policy,
                                nb::handle context) {
    const PyStructure& s = structure_argument(structure);
    const double wide = arguments::real(radius, "radius");
    Tail tail = read_tail(backend, policy, context);
    const auto kernel = kernels::half_sphere_exposure_kernel(tail.backend, single(wide));
    return run(s, tail.policy, kernel, tail.context, exposure_table);
}

nb::object nucleic_torsions(nb::handle structure, nb::handle policy, nb::handle context) {
    const PyStructure& s = structure_argument(structure);
    // This analysis offers no backend choice, so the tail is read with nullopt in the backend's
    // place and `tail.backend` goes unused.
    Tail tail = read_tail(std::nullopt, policy, context);
    const kernels::NucleicTorsionsKernel kernel{kernels::AnalysisDescriptor::named("nucleic-acid-torsions", "1"),
                                                kernels::NucleicTorsionsBody{}};
    return run(s, tail.policy, kernel, tail.context, torsion_table);
}

// A sequence (not text) of (reference atom, target atom) tuples of two
// unsigned 32-bit integers; anything else is refused naming `mapping`.
std::vector<std::pair<std::uint32_t, std::uint32_t>> mapping_pairs(nb::handle value) {
    // Pairs keep the caller's order, and duplicates are kept too: [(0, 3), (1, 4)] gives {0, 3}
    // and {1, 4}. Only the shape and the 32-bit range are checked here; the indices are not
    // compared with either structure's atom count.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const nb::object& item : arguments::sequence(value, "mapping")) {
        // The PyTuple_GET macros below do no type check of their own, so anything that is not a
        // tuple has to be turned away first. Tuple subclasses such as named tuples pass; a
        // two-element list does not.
        if (!PyTuple_Check(item.ptr())) arguments::raise_type(item, "a tuple", "mapping");
        // The item reads below are unchecked as well, so the length must be settled before them. A
        // three-element tuple reports "expected a tuple of length 2, not 3". The error is set
        // first, and raise_with_note then has to leave by throwing.
        if (PyTuple_GET_SIZE(item.ptr()) != 2) {
            PyErr_Format(PyExc_ValueError, "expected a tuple of length 2, not %zd", PyTuple_GET_SIZE(item.ptr()));
            arguments::raise_with_note("mapping");
        }
        // PyTuple_GET_ITEM returns a borrowed reference; `item` keeps the tuple, and with it both
        // elements, alive for this pass.
        const std::uint32_t reference = arguments::unsigned32(nb::handle(PyTuple_GET_ITEM(item.ptr(), 0)), "mapping");
        const std::uint32_t target = arguments::unsigned32(nb::handle(PyTuple_GET_ITEM(item.ptr(), 1)), "mapping");
        pairs.emplace_back(reference, target);
    }
    return pairs;
}

// Reads its own tail in place of read_tail, because the backend word is parsed only after the
// correspondence is chosen. A wrong `match` word is thus reported before an unknown backend word,
// but after a bad policy.
nb::object native_contacts(nb::handle reference, nb::handle target, nb::handle cutoff, nb::handle tolerance,
                           nb::handle match, nb::handle mapping, nb::handle backend, nb::handle policy,
                           nb::handle context) {
    const PyStructure& r = structure_argument(reference, "reference");
    const PyStructure& t = structure_argument(target, "target");
    const double wide = arguments::real(cutoff, "cutoff");
    const float slack = single(arguments::real(tolerance, "tolerance"));
    const std::string word = arguments::text(match, "match");
    std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> pairs;
    // The optional separates no mapping from an empty one. None leaves it unset and `match`
    // decides, while `[]` sets it to an empty vector, which still takes the explicit branch below
    // and does not fall back to index pairing.
    if (!mapping.is_none()) pairs = mapping_pairs(mapping);
    const std::string backend_word = arguments::text(backend, "backend");
    const core::AnalysisPolicy run_policy = policy::from_argument(policy);
    execution::context_from(context);
    // The default-constructed value is what "index" uses, which is why that word has no assignment
    // of its own below. With a mapping given, `match` must still be text, but its word is not
    // consulted.
    kernels::NativeCorrespondence correspondence;
    if (pairs) {
        correspondence = kernels::NativeCorrespondence::explicit_pairs(std::move(*pairs));
    } else if (word == "names") {
        correspondence = kernels::NativeCorrespondence::names();
    } else if (word != "index") {
        const std::string message = "match must be 'index' or 'names', not '" + word + "'";
        PyErr_SetString(PyExc_ValueError, message.c_str());
        // nb::python_error takes over the pending Python error, so PyErr_SetString has to come
        // first.
        throw nb::python_error();
    }
    // The cast goes by number, so the enumerators of the parsed type and of SpatialBackend must
    // agree in value.
    const auto chosen = static_cast<spatial::SpatialBackend>(backend::parse(backend_word));
    // governed::run is handed only the reference structure; the target enters through the kernel,
    // along with the pairing and both distances.
    auto kernel =
        kernels::native_contact_fraction_kernel_with(t.handle, std::move(correspondence), chosen, single(wide), slack);
    // The factory is not given the reference's size, so it is filled in here, before the run. For
    // this reason `kernel` is not const, unlike in the other front ends.
    kernel.body.reference_atoms = r.handle->atom_count();
    return run(r, run_policy, kernel, context, native_dict);
}

// With cutoff 4.5 and tolerance 0.5, a pair 4.4 apart in the reference counts as a contact and is
// kept if it lies within 5.0 in the target. The words quoted here for `match` must stay those that
// native_contacts compares.
constexpr const char* k_native_doc =
    "The fraction of the reference's contacts that `target` keeps (Q).\n"
    "\n"
    "A reference contact is a pair within `cutoff` ångström; it is kept when the\n"
    "same pair is within `cutoff + tolerance` ångström in `target`, so\n"
    "`tolerance=0.0` keeps exactly the pairs still within the cutoff and a\n"
    "structure compared with itself has Q = 1. The contact is a hard cutoff over\n"
    "all atom pairs, not the smoothed Best-Hummer-Eaton switching function.\n"
    "\n"
    "`match` chooses how target atoms stand for reference atoms: `\"index\"` pairs\n"
    "equal atom indices and needs equal atom counts; `\"names\"` pairs atoms by\n"
    "chain, residue number, insertion code, residue name and atom name, counting\n"
    "only contacts between atoms present in both. `mapping` instead gives\n"
    "explicit `(reference_atom, target_atom)` index pairs and takes precedence.\n"
    "The value is a dictionary with `native`, `kept`, `fraction` and\n"
    "`matched_atoms`.";

}  // namespace
}  // namespace korvalin::python::governed

namespace korvalin::python {

// Registers the interaction maps first, then the four functions of this file. For each one, the
// `nb::arg` list must follow the C++ parameter order, and the handwritten `nb::sig` must repeat
// the same names and defaults, since nanobind shows that text as given.
void bind_governed_structure(nb::module_& m) {
    using namespace governed;
    const auto none = nb::none();
    bind_interaction_maps(m);

    m.def("chain_interface", &governed::chain_interface, nb::arg("structure"), nb::kw_only(), nb::arg("first_chain"),
          nb::arg("second_chain"), nb::arg("cutoff"), nb::arg("backend") = "auto", nb::arg("policy").none() = none,
          nb::arg("context").none() = none,
          nb::sig("def chain_interface(structure: korvalin.Structure, *, first_chain: str, "
                  "second_chain: str, cutoff: float, backend: str = \"auto\", policy: korvalin.AnalysisPolicy | None = "
                  "None, context: korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.Table]"),
          "Residues of two chains that lie within `cutoff` ångström of each other.");

    // `radius` has no default, so a call without it fails before the C++ function is entered. An
    // omitted backend arrives as the Python string "auto" and is read like any other word.
    m.def("half_sphere_exposure", &governed::half_sphere_exposure, nb::arg("structure"), nb::kw_only(),
          nb::arg("radius"), nb::arg("backend") = "auto", nb::arg("policy").none() = none,
          nb::arg("context").none() = none,
          nb::sig("def half_sphere_exposure(structure: korvalin.Structure, *, radius: float, "
                  "backend: str = \"auto\", policy: korvalin.AnalysisPolicy | None = None, context: "
                  "korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.Table]"),
          "Half-sphere exposure: α-carbons within `radius` ångström on each side of\n"
          "every residue's side-chain direction.");

    // Has no `backend` keyword, in step with the nullopt that nucleic_torsions passes to
    // read_tail.
    m.def("nucleic_torsions", &governed::nucleic_torsions, nb::arg("structure"), nb::kw_only(),
          nb::arg("policy").none() = none, nb::arg("context").none() = none,
          nb::sig("def nucleic_torsions(structure: korvalin.Structure, *, policy: "
                  "korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.Analysis[korvalin.Table]"),
          "The seven backbone and glycosidic torsions of every nucleotide, in degrees.\n"
          "\n"
          "A torsion that cannot be defined (a missing neighbour or atom) is `NaN`,\n"
          "never a placeholder angle. Requires polymer atom-role annotations.");

    // `reference` and `target` may be given by position, and their order matters: contacts are
    // taken from the first and looked for in the second. Everything after them is keyword-only.
    // The default tolerance and match word are converted by the same argument readers as values
    // from a caller.
    m.def("native_contacts", &governed::native_contacts, nb::arg("reference"), nb::arg("target"), nb::kw_only(),
          nb::arg("cutoff"), nb::arg("tolerance") = 0.0, nb::arg("match") = "index", nb::arg("mapping").none() = none,
          nb::arg("backend") = "auto", nb::arg("policy").none() = none, nb::arg("context").none() = none,
          nb::sig("def native_contacts(reference: korvalin.Structure, target: korvalin.Structure, "
                  "*, cutoff: float, tolerance: float = 0.0, match: str = \"index\", mapping: "
                  "typing.Sequence[tuple[int, int]] | None = None, backend: str = \"auto\", policy: "
                  "korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.Analysis[korvalin.analysis.NativeContacts]"),
          k_native_doc);
}

}  // namespace korvalin::python
