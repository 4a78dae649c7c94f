// korvalin.compare on structures: the residue-aware lDDT, DockQ and QS
// scores (with or without chain and atom mapping through a component
// dictionary) and the coordinate distance-difference score.
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>

#include "compare/matching/correspondence.hpp"
#include "compare/matching/mapped.hpp"
#include "compare/scoring/docking_quality.hpp"
#include "compare/scoring/local_distance.hpp"
#include "compare/scoring/quaternary.hpp"
#include "compare/scoring/residue_lddt.hpp"
#include "core/contract/vocabulary.hpp"
#include "engine/facade/component_dictionary.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/compare/compare.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/repr_text.hpp"
#include "python/sequence/sequence.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python::compare_bindings {
namespace {

// Shared by the class registrations in this file, so that they all name the same module scope.
const char* const k_module = "korvalin.compare";

// Formats with a fixed number of decimals for the repr texts: fixed(0.87654, 4) gives "0.8765".
// The write is bounded by the buffer, so a huge value is cut to 63 characters and still
// terminated.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Checks the Python type, naming the argument on failure, and returns the native handle by value.
// Callers hold that value in a local and so do not touch the Python object while the lock is
// released.
core::Structure structure(nb::handle value, const char* name) {
    return arguments::instance<PyStructure>(value, "Structure", name).handle;
}

// Turns the chain_names word into the enum the kernels take. A word that does not parse raises
// here, so the kernels are not called with an unknown naming scheme.
core::contract::Namespace chain_namespace(const std::string& word) {
    auto parsed = core::contract::parse_word<core::contract::Namespace>(word);
    if (!parsed) throw error::kernel(parsed.error());
    return *parsed;
}

// A failed read carries a set of diagnostics and not a single error, hence the different error
// helper. Callers must keep the returned pointer for as long as they pass *provider to a kernel.
std::shared_ptr<const chem::CifProvider> dictionary(const std::string& path, std::string version) {
    auto read = engine::shared_component_dictionary(path, std::move(version));
    if (!read) throw error::findings_error(read.error().diagnostics);
    return std::move(read->provider);
}

// Converts item by item, and an error at any item carries the argument's name. An empty sequence
// gives an empty vector, which replaces the default tolerances in the callers; omitting the
// argument or passing None does not.
std::vector<double> reals(nb::handle value, const char* name) {
    std::vector<double> out;
    for (const nb::object& item : arguments::sequence(value, name)) out.push_back(arguments::real(item, name));
    return out;
}

// ---- chain and sequence correspondence ------------------------------------------

struct PyChainAssignment {
    // Owned by the Python object. The list properties build new rows from it on each read, so
    // changing a returned list leaves the assignment as it was.
    compare::ChainAssignment value;
};

// Gives one tuple per row in the order of the vector; no rows give an empty list.
nb::list chain_rows(const std::vector<compare::ChainMapping>& rows) {
    nb::list out;
    for (const compare::ChainMapping& row : rows) out.append(nb::make_tuple(row.reference, row.target, row.identity));
    return out;
}

// {"A": "B", ...}: each reference chain and the chain that answers to it.
std::string chain_map_text(std::span<const compare::ChainMapping> rows) {
    std::string out = "{";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += ", ";
        out += repr_text::quoted(rows[i].reference) + ": " + repr_text::quoted(rows[i].target);
    }
    return out + "}";
}

// Converts all Python arguments first, then reads the dictionary, then checks the namespace word,
// and only then runs the kernel. A wrong argument type therefore costs no file read, while an
// unknown chain_names word shows up after the dictionary has been read.
nb::object assign_chains(nb::handle reference_arg, nb::handle target_arg, nb::handle components_arg,
                         nb::handle version_arg, nb::handle scoring_arg, nb::handle min_identity_arg,
                         nb::handle chain_names_arg) {
    const core::Structure reference = structure(reference_arg, "reference");
    const core::Structure target = structure(target_arg, "target");
    const std::string components = arguments::text_path(components_arg, "components");
    // Not const, because the text is moved into the dictionary call below and is not used after
    // that.
    std::string version = arguments::text(version_arg, "components_version");
    const seq::Scoring scoring = sequence::scoring_argument(scoring_arg, "scoring");
    const double min_identity = arguments::real(min_identity_arg, "min_identity");
    const std::string chain_names = arguments::text(chain_names_arg, "chain_names");
    const auto provider = dictionary(components, std::move(version));
    const core::contract::Namespace ns = chain_namespace(chain_names);
    // Declared outside the block so that its error can be raised after the lock is held again. The
    // structures and the provider are locals of this function and outlive the kernel call.
    compare::Corresponded<compare::ChainAssignment> result;
    {
        nb::gil_scoped_release unlocked;
        result = compare::assign_chains(reference, target, *provider, ns, min_identity, scoring);
    }
    if (!result) throw error::kernel(result.error());
    // The assignment is moved into the wrapper and the wrapper into the Python object, so the rows
    // are not copied on the way.
    return nb::cast(PyChainAssignment{std::move(*result)}, nb::rv_policy::move);
}

// Has the same order of steps as assign_chains, with a text query in place of the first structure
// and no identity threshold.
nb::list map_sequence_to_structure(nb::handle query_arg, nb::handle structure_arg, nb::handle components_arg,
                                   nb::handle version_arg, nb::handle scoring_arg, nb::handle chain_names_arg) {
    const std::string query = arguments::text(query_arg, "query");
    const core::Structure target = structure(structure_arg, "structure");
    const std::string components = arguments::text_path(components_arg, "components");
    std::string version = arguments::text(version_arg, "components_version");
    const seq::Scoring scoring = sequence::scoring_argument(scoring_arg, "scoring");
    const std::string chain_names = arguments::text(chain_names_arg, "chain_names");
    const auto provider = dictionary(components, std::move(version));
    const core::contract::Namespace ns = chain_namespace(chain_names);
    compare::Corresponded<compare::SequencePlacement> placed;
    {
        nb::gil_scoped_release unlocked;
        placed = compare::map_sequence_to_structure(query, target, *provider, ns, scoring);
    }
    if (!placed) throw error::kernel(placed.error());
    // The list is built after the release has ended, since creating Python objects needs the lock.
    // Residues leave as plain integers, not as the native index type.
    nb::list out;
    for (const auto& [position, residue] : *placed) out.append(nb::make_tuple(position, residue.value()));
    return out;
}

// ---- lDDT --------------------------------------------------------------------

struct PyLddt {
    // Kept beside the result so that the parameters property can report the settings that were in
    // force, including defaults the caller did not pass.
    compare::ResidueLddtOptions options;
    compare::ResidueLddt result;
};

// Builds one array from one field of the residue records. All columns walk the same vector in the
// same order, so entry k of residue_scores, reference_residues and model_residues describes the
// same reference residue. A new array is made on each read, and changing it does not alter the
// stored result.
template <class T, class F>
nb::object residue_column(const PyLddt& s, F&& value) {
    std::vector<T> out;
    out.reserve(s.result.residues.size());
    for (const compare::ResidueScore& r : s.result.residues) out.push_back(value(r));
    // Taken before the vector is moved into the array, after which its size can no longer be
    // relied on.
    const std::size_t n = out.size();
    return geometry::owned_array(std::move(out), {n});
}

// Converts the arguments, pairs the residues by identifier, and scores those pairs in a single job
// on the context. The settings travel in one options value, which ends up in the returned object
// together with the result.
nb::object lddt(nb::handle model_arg, nb::handle reference_arg, nb::handle components_arg, nb::handle version_arg,
                nb::handle radius_arg, nb::handle tolerances_arg, nb::handle separation_arg, nb::handle symmetry_arg,
                nb::handle limit_arg, nb::handle chain_names_arg, nb::handle context) {
    const core::Structure model = structure(model_arg, "model");
    const core::Structure reference = structure(reference_arg, "reference");
    const std::string components = arguments::text_path(components_arg, "components");
    std::string version = arguments::text(version_arg, "components_version");
    compare::ResidueLddtOptions options;
    options.inclusion_radius = arguments::real(radius_arg, "inclusion_radius");
    // An omitted argument arrives as a null handle and an explicit None as None. Both leave the
    // tolerances that the options type starts with.
    if (tolerances_arg.is_valid() && !tolerances_arg.is_none())
        options.tolerances = reals(tolerances_arg, "tolerances");
    options.sequence_separation = arguments::unsigned32(separation_arg, "sequence_separation");
    const bool symmetry = arguments::boolean(symmetry_arg, "symmetry");
    // Read even when symmetry is off, so a malformed limit is an error in either case, although
    // its value is then not used.
    const std::uint64_t limit = arguments::unsigned64(limit_arg, "automorphism_limit");
    const std::string chain_names = arguments::text(chain_names_arg, "chain_names");
    // The return value is not needed here. The call comes early so that a context it rejects is
    // reported before the dictionary is read.
    execution::context_from(context);
    // The limit goes into the symmetry mode itself, so there is no separate limit setting to keep
    // in step with the switch.
    options.symmetry = symmetry ? compare::SymmetryMode::topology_only(limit) : compare::SymmetryMode::disabled();

    // Checked before the dictionary is read, unlike in assign_chains and the mapped scores. With
    // both a bad word and an unreadable file, the word is what gets reported.
    const core::contract::Namespace ns = chain_namespace(chain_names);
    const auto provider = dictionary(components, std::move(version));
    // The return type is spelled out because the two return statements have different types, an
    // unexpected error and a full result, from which a lambda cannot deduce one type.
    auto result = execution::run(
        context, [&](core::ExecutionContext& ctx) -> std::expected<compare::ResidueLddt, compare::MappedCompareError> {
            // The reference goes first here and in the scoring call, although the Python function
            // takes the model first. Both have the same type, so swapping them would compile and
            // silently exchange their roles.
            auto residues = compare::pair_residues_by_identifier(reference, model, *provider, ns);
            // A pairing failure is wrapped in the error type of the scoring step, so the caller
            // has one error path for both steps. Without the early return, the next line would
            // dereference a result that holds no value.
            if (!residues) return std::unexpected(compare::MappedCompareError{std::move(residues.error())});
            return compare::residue_lddt(reference, model, *residues, *provider, options, ctx);
        });
    if (!result) throw error::kernel(result.error());
    // Both moves are possible because the job has finished by now and nothing below reads either
    // value.
    return nb::cast(PyLddt{std::move(options), std::move(*result)}, nb::rv_policy::move);
}

// Reports the settings from the stored options, so it shows the tolerances in force even if the
// caller gave none. The dictionary and its list are new on each read, and editing them does not
// affect the object.
nb::dict lddt_parameters(const PyLddt& s) {
    nb::dict out;
    out["inclusion_radius"] = s.options.inclusion_radius;
    nb::list tolerances;
    for (double t : s.options.tolerances) tolerances.append(t);
    out["tolerances"] = tolerances;
    out["sequence_separation"] = s.options.sequence_separation;
    out["symmetry"] = std::string(s.options.symmetry.name());
    // This entry and the two after it are constants, not settings. They name conventions of the
    // scoring kernel and have to be changed together with it, since nothing here derives them from
    // its behaviour.
    out["reference_pairs"] = "heavy-atom-inter-residue";
    out["missing_model_atoms"] = "not-preserved";
    out["pair_counting"] = "both-sides";
    return out;
}

// ---- interface scores ----------------------------------------------------------

struct PyDockQ {
    // A wrapper type for the Python class; dockq and mapped_dockq both return it, so the two
    // results have the same attributes.
    compare::DockqResult value;
};

struct PyMappedComparison {
    // Holds the full list of atom pairs as well, although Python sees only its length through the
    // atoms property.
    compare::MappedComparison value;
};

// Shared by dockq and mapped_dockq, so both read the three numbers in the same order and with the
// same argument names in their errors.
compare::DockqOptions dockq_options(nb::handle contact, nb::handle ligand_scale, nb::handle interface_scale) {
    compare::DockqOptions options;
    // The distance is narrowed to float, while the two scales stay double. A value like 5.0 is
    // kept exactly; 4.9 becomes about 4.9000001, which can matter for a contact right at the
    // cutoff.
    options.contact_distance = static_cast<float>(arguments::real(contact, "contact_distance"));
    options.ligand_scale = arguments::real(ligand_scale, "ligand_scale");
    options.interface_scale = arguments::real(interface_scale, "interface_scale");
    return options;
}

// The mapping inputs of the mapped scores: the dictionary is read first, the
// namespace word checked after it.
struct Mapping {
    // Must stay declared before settings. Members are initialised in declaration order, and the
    // settings are built from *provider, which would be read before it was set if the two were
    // swapped.
    std::shared_ptr<const chem::CifProvider> provider;
    // Lives in the same object as the provider it was built from, so a caller that keeps the
    // Mapping keeps both.
    compare::MappingSettings settings;

    // Throws if the dictionary cannot be read or the word does not parse, so a Mapping that exists
    // is ready for a kernel. It has to be built while the lock is held, because those failures
    // become Python errors.
    Mapping(const std::string& path, std::string version, const std::string& chain_names, double min_identity,
            const seq::Scoring& scoring, std::uint64_t limit)
        : provider(dictionary(path, std::move(version))),
          settings{*provider, scoring, min_identity, static_cast<std::size_t>(limit), chain_namespace(chain_names)} {}
};

// Plain values taken from the Python arguments, with no file opened yet. This lets the callers
// finish converting their remaining arguments before the Mapping reads the dictionary.
struct MappingArguments {
    std::string components;
    std::string version;
    seq::Scoring scoring;
    double min_identity = 0.0;
    std::uint64_t automorphism_limit = 0;
};

// Converts the five inputs that the two mapped scores share, in a fixed order: with several bad
// arguments, the first in that order is reported. The zero defaults of the struct are overwritten
// here.
MappingArguments mapping_arguments(nb::handle components, nb::handle version, nb::handle scoring,
                                   nb::handle min_identity, nb::handle limit) {
    MappingArguments out;
    out.components = arguments::text_path(components, "components");
    out.version = arguments::text(version, "components_version");
    out.scoring = sequence::scoring_argument(scoring, "scoring");
    out.min_identity = arguments::real(min_identity, "min_identity");
    out.automorphism_limit = arguments::unsigned64(limit, "automorphism_limit");
    return out;
}

// The error of an interface score. Nothing to score between two chains is
// most often a chain name the structure does not have under `chain_names`:
// E5003's hint (widen the selection) names no selection of the caller's.
nb::python_error interface_error(const compare::CompareError& failure) {
    // Converted to a diagnostic before it is raised, because the remedy text has to be attached to
    // the diagnostic and not to the finished exception.
    core::Diagnostic d = failure.to_diagnostic();
    // Other kinds of failure pass through with their own text, since advice on chain names would
    // mislead for those.
    if (failure.kind == compare::CompareError::Kind::NoEligiblePairs) {
        d.with_context(error::kRemedyLabel,
                       "check both chain names against the structure's chains (chain_names= says whether they are "
                       "label or auth identifiers), and that the chains come within contact_distance of each other");
    }
    return error::kernel(d);
}

// Scores the two named chains directly, with no dictionary and no sequence matching. The namespace
// word is parsed after the other arguments, just before the kernel runs.
nb::object dockq(nb::handle model_arg, nb::handle native_arg, nb::handle receptor_arg, nb::handle ligand_arg,
                 nb::handle contact, nb::handle ligand_scale, nb::handle interface_scale, nb::handle chain_names_arg) {
    const core::Structure model = structure(model_arg, "model");
    const core::Structure native = structure(native_arg, "native");
    const std::string receptor = arguments::text(receptor_arg, "receptor");
    const std::string ligand = arguments::text(ligand_arg, "ligand");
    // The options are plain numbers by this point, so the kernel needs nothing from Python while
    // the lock is released.
    const compare::DockqOptions options = dockq_options(contact, ligand_scale, interface_scale);
    const core::contract::Namespace ns = chain_namespace(arguments::text(chain_names_arg, "chain_names"));
    std::expected<compare::DockqResult, compare::CompareError> result;
    {
        nb::gil_scoped_release unlocked;
        result = compare::dockq_in_namespace(model, native, receptor, ligand, ns, options);
    }
    // Uses the interface error helper, so two chains with nothing to score between them give
    // advice on chain names and contact distance.
    if (!result) throw interface_error(result.error());
    return nb::cast(PyDockQ{*result}, nb::rv_policy::move);
}

// Mirrors dockq for a score that is a single number. The chains are called first and second
// because neither is treated here as receptor or ligand.
double qs_score(nb::handle model_arg, nb::handle native_arg, nb::handle first_arg, nb::handle second_arg,
                nb::handle contact, nb::handle chain_names_arg) {
    const core::Structure model = structure(model_arg, "model");
    const core::Structure native = structure(native_arg, "native");
    const std::string first = arguments::text(first_arg, "first_chain");
    const std::string second = arguments::text(second_arg, "second_chain");
    // Narrowed to float just as in dockq_options. The default of 12.0 is represented exactly.
    const auto distance = static_cast<float>(arguments::real(contact, "contact_distance"));
    const core::contract::Namespace ns = chain_namespace(arguments::text(chain_names_arg, "chain_names"));
    std::expected<double, compare::CompareError> result;
    {
        nb::gil_scoped_release unlocked;
        result = compare::qs_score_in_namespace(model, native, first, second, distance, ns, false);
    }
    if (!result) throw interface_error(result.error());
    return *result;
}

// Adds chain and atom matching to dockq. All Python arguments are converted first, the Mapping
// then reads the dictionary, and the kernel returns both the score and the record of what was
// matched, which become a tuple of two Python objects.
nb::object mapped_dockq(nb::handle model_arg, nb::handle native_arg, nb::handle receptor_arg, nb::handle ligand_arg,
                        nb::handle components, nb::handle version, nb::handle scoring, nb::handle min_identity,
                        nb::handle limit, nb::handle contact, nb::handle ligand_scale, nb::handle interface_scale,
                        nb::handle chain_names_arg) {
    const core::Structure model = structure(model_arg, "model");
    const core::Structure native = structure(native_arg, "native");
    const std::string receptor = arguments::text(receptor_arg, "receptor");
    const std::string ligand = arguments::text(ligand_arg, "ligand");
    // Not const, because its version text is moved out when the Mapping is built. The other fields
    // remain usable after that.
    MappingArguments a = mapping_arguments(components, version, scoring, min_identity, limit);
    const compare::DockqOptions options = dockq_options(contact, ligand_scale, interface_scale);
    const std::string chain_names = arguments::text(chain_names_arg, "chain_names");
    // Declared outside the release block: the kernel reads its settings throughout the call, and a
    // failure while building it must be raised with the lock held.
    const Mapping mapping(a.components, std::move(a.version), chain_names, a.min_identity, a.scoring,
                          a.automorphism_limit);
    std::expected<std::pair<compare::DockqResult, compare::MappedComparison>, compare::MappedCompareError> result;
    {
        nb::gil_scoped_release unlocked;
        result = compare::mapped_dockq(model, native, receptor, ligand, mapping.settings, options);
    }
    // The mapped kernels have their own error type, which interface_error does not take, so the
    // remedy text on chain names is not added on this path.
    if (!result) throw error::kernel(result.error());
    // The score is copied and the comparison moved, as the comparison holds vectors. They are
    // separate members of the pair, so the order in which the two casts run does not matter.
    return nb::make_tuple(nb::cast(PyDockQ{result->first}, nb::rv_policy::move),
                          nb::cast(PyMappedComparison{std::move(result->second)}, nb::rv_policy::move));
}

// Follows the steps of mapped_dockq, with a contact distance in place of the docking options and a
// plain number as the first part of the result.
nb::object mapped_qs_score(nb::handle model_arg, nb::handle native_arg, nb::handle first_arg, nb::handle second_arg,
                           nb::handle components, nb::handle version, nb::handle scoring, nb::handle min_identity,
                           nb::handle limit, nb::handle contact, nb::handle chain_names_arg) {
    const core::Structure model = structure(model_arg, "model");
    const core::Structure native = structure(native_arg, "native");
    const std::string first = arguments::text(first_arg, "first_chain");
    const std::string second = arguments::text(second_arg, "second_chain");
    // The values are converted ahead of the contact distance and the chain naming word, so errors
    // in the mapping inputs are reported before errors in those two.
    MappingArguments a = mapping_arguments(components, version, scoring, min_identity, limit);
    const auto distance = static_cast<float>(arguments::real(contact, "contact_distance"));
    const std::string chain_names = arguments::text(chain_names_arg, "chain_names");
    const Mapping mapping(a.components, std::move(a.version), chain_names, a.min_identity, a.scoring,
                          a.automorphism_limit);
    std::expected<std::pair<double, compare::MappedComparison>, compare::MappedCompareError> result;
    {
        nb::gil_scoped_release unlocked;
        // Passes the same final flag as qs_score does. Change the two together, or the mapped and
        // unmapped scores will be computed under different settings.
        result = compare::mapped_qs_score(model, native, first, second, distance, mapping.settings, false);
    }
    if (!result) throw error::kernel(result.error());
    // The score becomes a Python float directly; the comparison needs its registered class for the
    // conversion.
    return nb::make_tuple(result->first, nb::cast(PyMappedComparison{std::move(result->second)}, nb::rv_policy::move));
}

// Works on bare coordinate arrays, so it needs neither a dictionary nor a chain naming word. Both
// arrays are checked at the start but borrowed only after the options and the context have been
// accepted.
double distance_difference(nb::handle model_arg, nb::handle reference_arg, nb::handle radius_arg,
                           nb::handle tolerances_arg, nb::handle minimum_arg, nb::handle context) {
    geometry::float32_matrix(model_arg, "model");
    geometry::float32_matrix(reference_arg, "reference");
    compare::DistanceDifferenceOptions options;
    options.inclusion_radius = arguments::real(radius_arg, "inclusion_radius");
    // Follows the same rule as in lddt: a null handle or None leaves the default tolerances, and
    // any other value is read as a sequence of numbers.
    if (tolerances_arg.is_valid() && !tolerances_arg.is_none())
        options.tolerances = reals(tolerances_arg, "tolerances");
    options.minimum_reference_distance = arguments::real(minimum_arg, "minimum_reference_distance");
    execution::context_from(context);
    // These two locals hold the views for the whole job; the lambda below refers to them and takes
    // their spans when it runs.
    const geometry::Points model = geometry::coordinates(model_arg);
    const geometry::Points reference = geometry::coordinates(reference_arg);
    auto score = execution::run(context, [&](core::ExecutionContext& ctx) {
        return compare::distance_difference_with_options(model.points(), reference.points(), options, ctx);
    });
    if (!score) throw error::kernel(score.error());
    return *score;
}

// The default of `tolerances`: an object no caller passes by accident.
nb::handle default_tolerances() {
    // Created once, on the first call, and its reference is not released. The object thus keeps
    // its address for the life of the process, which the identity test below depends on. The
    // returned handle does not own it.
    static PyObject* sentinel = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    return sentinel;
}

// Compares by identity, not equality. An omitted argument becomes a null handle, while None and
// any sequence pass through unchanged; the scoring functions must therefore test is_valid() as
// well as is_none().
nb::handle tolerances_or_none(nb::handle value) { return value.is(default_tolerances()) ? nb::handle() : value; }

}  // namespace

void register_chain_mapping(nb::module_& m) {
    // The class has to be registered for assign_chains to return its result, because nb::cast
    // looks the type up when the call is made.
    nb::class_<PyChainAssignment> cls(declared_scope(k_module), "ChainAssignment",
                                      "A one-to-one chain assignment and the alternatives to it.");
    cls.def_prop_ro(
           "primary", [](const PyChainAssignment& a) { return chain_rows(a.value.primary); },
           "`(reference, target, identity)` of the assignment of the greatest total identity.",
           nb::sig("def primary(self, /) -> list[tuple[str, str, float]]"))
        .def_prop_ro(
            "alternatives", [](const PyChainAssignment& a) { return chain_rows(a.value.alternatives); },
            "`(reference, target, identity)` of the pairs left out that still meet the threshold.",
            nb::sig("def alternatives(self, /) -> list[tuple[str, str, float]]"))
        .def("__repr__", [](const PyChainAssignment& a) {
            // Shows the primary mapping in full but only the number of alternatives.
            return "ChainAssignment(primary=" + chain_map_text(a.value.primary) +
                   ", alternatives=" + std::to_string(a.value.alternatives.size()) + ")";
        });
    attach(m, cls);
    // Both structures may be passed by position; everything after them is by keyword. None is let
    // through for scoring, so that scoring_argument decides what to do with it and not nanobind.
    m.def("assign_chains", &assign_chains, nb::arg("reference"), nb::arg("target"), nb::kw_only(),
          nb::arg("components"), nb::arg("components_version"), nb::arg("scoring").none(), nb::arg("min_identity"),
          nb::arg("chain_names") = "label",
          nb::sig("def assign_chains(reference: korvalin.Structure, target: korvalin.Structure, *, "
                  "components: str | os.PathLike[str], components_version: str, scoring: korvalin.sequence.Scoring, "
                  "min_identity: float, chain_names: str = \"label\") -> korvalin.compare.ChainAssignment"),
          "The chain of one structure that each chain of another corresponds to, by sequence.\n\n"
          "Returns `(reference, target, identity)` for the assignment of the greatest total identity and, under\n"
          "`alternatives`, every other pair that meets `min_identity`.");
    // The structure keeps its name as a keyword, although the C++ parameter has a suffix to avoid
    // a clash with the helper function of that name.
    m.def("map_sequence_to_structure", &map_sequence_to_structure, nb::arg("query"), nb::arg("structure"),
          nb::kw_only(), nb::arg("components"), nb::arg("components_version"), nb::arg("scoring").none(),
          nb::arg("chain_names") = "label",
          nb::sig("def map_sequence_to_structure(query: str, structure: korvalin.Structure, *, "
                  "components: str | os.PathLike[str], components_version: str, scoring: korvalin.sequence.Scoring, "
                  "chain_names: str = \"label\") -> list[tuple[int, int]]"),
          "Where each residue of a query sequence lies in a structure, by alignment.\n\n"
          "Returns `(query_position, residue_index)` pairs.");
}

void register_lddt(nb::module_& m) {
    // The properties read the stored result and options; none of them computes a score again. The
    // three per-residue columns go through residue_column and so stay aligned.
    nb::class_<PyLddt> cls(declared_scope(k_module), "Lddt",
                           "A residue-aware lDDT and the choices it was computed under.");
    cls.def_prop_ro(
           "score", [](const PyLddt& s) { return s.result.score; },
           "Fraction of tolerance tests passed over every tested distance, in `[0, 1]`.")
        .def_prop_ro(
            "considered", [](const PyLddt& s) { return s.result.considered; },
            "Reference distances tested, each pair counted once.")
        .def_prop_ro(
            "renamed_residues", [](const PyLddt& s) { return s.result.renamed_residues; },
            "Residues whose interchangeable atoms were renamed to a better naming.")
        .def_prop_ro(
            "unresolved_symmetry", [](const PyLddt& s) { return s.result.unresolved_symmetry; },
            "Residues whose symmetry exceeded `automorphism_limit` and was left alone.")
        .def_prop_ro(
            "residue_scores",
            [](const PyLddt& s) {
                // A residue without a score becomes NaN, because a float column has no other mark
                // for a missing entry. Callers who average the column have to skip those entries.
                return residue_column<double>(s, [](const compare::ResidueScore& r) {
                    return r.score.value_or(std::numeric_limits<double>::quiet_NaN());
                });
            },
            "The score of each reference residue, in reference order; `nan` where\n"
            "the residue has no tested distance.",
            nb::sig("def residue_scores(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "reference_residues",
            [](const PyLddt& s) {
                // The strong index type is unwrapped to its number, since a NumPy column holds
                // plain integers.
                return residue_column<std::uint32_t>(
                    s, [](const compare::ResidueScore& r) { return r.reference_residue.value(); });
            },
            "Reference residue indices, in the order of `residue_scores`.",
            nb::sig("def reference_residues(self, /) -> numpy.typing.NDArray[numpy.uint32]"))
        .def_prop_ro(
            "model_residues",
            [](const PyLddt& s) {
                // Signed and 64 bits wide, so that -1 can mark a missing residue without taking a
                // valid index away: even the largest 32-bit index, 4294967295, still fits. The
                // braces make the compiler refuse an index type that could lose digits here.
                return residue_column<std::int64_t>(s, [](const compare::ResidueScore& r) -> std::int64_t {
                    return r.model_residue ? std::int64_t{r.model_residue->value()} : std::int64_t{-1};
                });
            },
            "The model residue each reference residue was compared with, or `-1`\n"
            "where the model has none; such a residue's distances count as lost.",
            nb::sig("def model_residues(self, /) -> numpy.typing.NDArray[numpy.int64]"))
        .def_prop_ro("parameters", &lddt_parameters,
                     "The parameters and fixed conventions the score was computed under.",
                     nb::sig("def parameters(self, /) -> dict[str, float | int | list[float] | str]"))
        .def("__repr__", [](const PyLddt& s) {
            // The score is rounded to four decimals in this text only; the score property returns
            // the full value.
            return "Lddt(score=" + fixed(s.result.score, 4) + ", considered=" + std::to_string(s.result.considered) +
                   ", renamed_residues=" + std::to_string(s.result.renamed_residues) + ")";
        });
    attach(m, cls);
    // Bound through a lambda because the tolerances need one extra step: the default object is
    // replaced before lddt sees it. The other arguments are handed on unchanged, in the same
    // order.
    m.def(
        "lddt",
        [](nb::handle model, nb::handle reference, nb::handle components, nb::handle version, nb::handle radius,
           nb::handle tolerances, nb::handle separation, nb::handle symmetry, nb::handle limit, nb::handle chain_names,
           nb::handle context) {
            return lddt(model, reference, components, version, radius, tolerances_or_none(tolerances), separation,
                        symmetry, limit, chain_names, context);
        },
        nb::arg("model"), nb::arg("reference"), nb::kw_only(), nb::arg("components"), nb::arg("components_version"),
        nb::arg("inclusion_radius") = 15.0, nb::arg("tolerances").none() = default_tolerances(),
        nb::arg("sequence_separation") = 0, nb::arg("symmetry") = true, nb::arg("automorphism_limit") = 64,
        nb::arg("chain_names") = "label", nb::arg("context").none() = nb::none(),
        nb::sig("def lddt(model: korvalin.Structure, reference: korvalin.Structure, *, "
                "components: str | os.PathLike[str], components_version: str, inclusion_radius: float = 15.0, "
                "tolerances: typing.Sequence[float] | None = None, sequence_separation: int = 0, symmetry: bool = "
                "True, automorphism_limit: int = 64, chain_names: str = \"label\", context: "
                "korvalin.ExecutionContext | None = None) -> korvalin.compare.Lddt"),
        "lDDT of `model` against `reference`, residue by residue.\n\n"
        "Reference distances up to `inclusion_radius` Å between atoms of different\n"
        "residues are tested; each counts as preserved at every tolerance it stays\n"
        "within, and the score is the preserved fraction. A reference atom the model\n"
        "lacks, or a whole reference residue the model lacks, counts as not\n"
        "preserved. Residues correspond by chain and sequence position under\n"
        "`chain_names`, and only when they have the same component name.\n"
        "`components` is a Chemical Component Dictionary file; it says which atoms\n"
        "of a residue are interchangeable. With `symmetry` they are renamed to the\n"
        "naming that preserves the most reference distances, so a model that calls a\n"
        "carboxylate oxygen the other name is not penalised. Residues more than\n"
        "`sequence_separation` apart in one chain are tested only past that distance.");
}

void register_interfaces(nb::module_& m) {
    // Registered ahead of the functions that return it. The properties read fields of the stored
    // result directly, so they cannot disagree with the score that was computed with them.
    nb::class_<PyDockQ> dq(declared_scope(k_module), "DockQ", "A docking score and its three components.");
    dq.def_prop_ro(
          "fnat", [](const PyDockQ& d) { return d.value.fnat; },
          "Fraction of native interface contacts the model keeps.")
        .def_prop_ro(
            "fnonnat", [](const PyDockQ& d) { return d.value.fnonnat; },
            "Fraction of the model's contacts that the native does not have.")
        .def_prop_ro(
            "ligand_rmsd", [](const PyDockQ& d) { return d.value.ligand_rmsd; },
            "Ligand RMSD after superposing the receptor, in ångström.")
        .def_prop_ro(
            "interface_rmsd", [](const PyDockQ& d) { return d.value.interface_rmsd; }, "Interface RMSD, in ångström.")
        .def_prop_ro(
            "score", [](const PyDockQ& d) { return d.value.score; }, "The combined score in `(0, 1]`.")
        .def("__repr__", [](const PyDockQ& d) {
            // Fractions get four decimals and distances three. The fnonnat value is left out here
            // and is available as a property.
            return "DockQ(score=" + fixed(d.value.score, 4) + ", fnat=" + fixed(d.value.fnat, 4) +
                   ", ligand_rmsd=" + fixed(d.value.ligand_rmsd, 3) +
                   ", interface_rmsd=" + fixed(d.value.interface_rmsd, 3) + ")";
        });
    attach(m, dq);

    // Returned as the second item by both mapped scores, so a change to its attributes affects the
    // two of them.
    nb::class_<PyMappedComparison> mc(declared_scope(k_module), "MappedComparison",
                                      "What corresponded when chains and atoms were mapped before scoring.");
    mc.def_prop_ro(
          "chains",
          [](const PyMappedComparison& c) {
              // Gives the same tuple layout as chain_rows. In this class the reference side is the
              // native structure and the target side is the model.
              nb::list out;
              for (const compare::ChainMapping& pair : c.value.chains) {
                  out.append(nb::make_tuple(pair.reference, pair.target, pair.identity));
              }
              return out;
          },
          "`(native chain, model chain, sequence identity)` for the scored chains.",
          nb::sig("def chains(self, /) -> list[tuple[str, str, float]]"))
        .def_prop_ro(
            "atoms", [](const PyMappedComparison& c) { return c.value.pairs.size(); },
            "How many atom pairs were compared.")
        .def_prop_ro(
            "swapped_residues", [](const PyMappedComparison& c) { return c.value.swapped_residues; },
            "Residue pairs whose chemically equivalent atoms were swapped to fit better.")
        .def_prop_ro(
            "status", [](const PyMappedComparison& c) { return std::string(compare::status_name(c.value.status)); },
            "`\"complete\"`, or `\"ambiguous\"` when tied atom correspondences exist.")
        .def_prop_ro(
            "chain_assignments_tried", [](const PyMappedComparison& c) { return c.value.chain_assignments_tried; },
            "How many chain assignments of equal sequence identity were scored; more than one means the "
            "sequences alone could not say which model chain answers to which native chain, and the "
            "best-scoring assignment is reported.")
        .def("__repr__", [](const PyMappedComparison& c) {
            // The text after chains= reads from native chain to model chain. Atom pairs are given
            // as a count, since the full list could be very long.
            return "MappedComparison(chains=" + chain_map_text(c.value.chains) +
                   ", atoms=" + std::to_string(c.value.pairs.size()) +
                   ", status=" + std::string(compare::status_name(c.value.status)) + ")";
        });
    attach(m, mc);

    // Like lddt, goes through a lambda so that an omitted tolerances argument is replaced before
    // the scoring function tests it.
    m.def(
        "distance_difference",
        [](nb::handle model, nb::handle reference, nb::handle radius, nb::handle tolerances, nb::handle minimum,
           nb::handle context) {
            return distance_difference(model, reference, radius, tolerances_or_none(tolerances), minimum, context);
        },
        nb::arg("model"), nb::arg("reference"), nb::kw_only(), nb::arg("inclusion_radius") = 15.0,
        nb::arg("tolerances").none() = default_tolerances(), nb::arg("minimum_reference_distance") = 0.0,
        nb::arg("context").none() = nb::none(),
        nb::sig("def distance_difference(model: numpy.typing.NDArray[numpy.float32], reference: "
                "numpy.typing.NDArray[numpy.float32], *, inclusion_radius: float = 15.0, tolerances: "
                "typing.Sequence[float] | None = None, minimum_reference_distance: float = 0.0, context: "
                "korvalin.ExecutionContext | None = None) -> float"),
        "The coordinate distance-difference score of a model against a reference.\n\n"
        "This is the coordinate kernel behind lDDT, not lDDT: it takes bare coordinates, so it cannot exclude "
        "distances inside a residue, resolve symmetric atom names or count a missing atom against the model. Use "
        "`lddt` for a structure-level score.\n\n"
        "Every reference distance up to `inclusion_radius` Å is tested, and a model distance counts as preserved "
        "at each tolerance in `tolerances` that it stays within; the score is the preserved fraction averaged "
        "over the tolerances. A reference with no such distance scores `1.0`: there is nothing to get wrong. The "
        "defaults are the standard 15 Å radius and 0.5/1/2/4 Å tolerances.");
    // Binds the function directly, as no argument needs replacing. The two chain names are
    // keyword-only and have no default, so a call cannot mix up receptor and ligand by position.
    m.def("dockq", &dockq, nb::arg("model"), nb::arg("native"), nb::kw_only(), nb::arg("receptor"), nb::arg("ligand"),
          nb::arg("contact_distance") = 5.0, nb::arg("ligand_scale") = 8.5, nb::arg("interface_scale") = 1.5,
          nb::arg("chain_names") = "label",
          nb::sig("def dockq(model: korvalin.Structure, native: korvalin.Structure, *, receptor: "
                  "str, ligand: str, contact_distance: float = 5.0, ligand_scale: float = 8.5, interface_scale: float "
                  "= 1.5, chain_names: str = \"label\") -> korvalin.compare.DockQ"),
          "`DockQ` of a docking `model` against the `native` complex.\n\n"
          "The structures must have the same atoms in the same order; use `mapped_dockq` when chains are renamed "
          "or atoms ordered differently. The defaults are the published `DockQ` constants: a 5 Å contact distance "
          "and 8.5 Å and 1.5 Å length scales for the ligand and interface RMSD.");
    // Has the same call pattern as dockq but a wider default cutoff of 12.0, so a distance passed
    // to one should not be carried over to the other unthinkingly.
    m.def("qs_score", &qs_score, nb::arg("model"), nb::arg("native"), nb::kw_only(), nb::arg("first_chain"),
          nb::arg("second_chain"), nb::arg("contact_distance") = 12.0, nb::arg("chain_names") = "label",
          nb::sig("def qs_score(model: korvalin.Structure, native: korvalin.Structure, *, "
                  "first_chain: str, second_chain: str, contact_distance: float = 12.0, chain_names: str = \"label\") "
                  "-> float"),
          "Residue-level, distance-weighted QS score between two chains (CB, or CA for glycine).\n\n"
          "The published metric uses a 12 Å contact cutoff, which is the default here; a different "
          "`contact_distance` selects a nonpublished variant.");
    // The dictionary, its version, the scoring, the identity threshold and the limit have no
    // defaults, so the caller must state every choice that affects the matching. The numeric
    // defaults repeat those of dockq and should be changed together with them.
    m.def("mapped_dockq", &mapped_dockq, nb::arg("model"), nb::arg("native"), nb::kw_only(), nb::arg("receptor"),
          nb::arg("ligand"), nb::arg("components"), nb::arg("components_version"), nb::arg("scoring"),
          nb::arg("min_identity"), nb::arg("automorphism_limit"), nb::arg("contact_distance") = 5.0,
          nb::arg("ligand_scale") = 8.5, nb::arg("interface_scale") = 1.5, nb::arg("chain_names") = "label",
          nb::sig("def mapped_dockq(model: korvalin.Structure, native: korvalin.Structure, *, "
                  "receptor: str, ligand: str, components: str | os.PathLike[str], components_version: str, scoring: "
                  "korvalin.sequence.Scoring, min_identity: float, automorphism_limit: int, contact_distance: float = "
                  "5.0, ligand_scale: float = 8.5, interface_scale: float = 1.5, chain_names: str = \"label\") -> "
                  "tuple[korvalin.compare.DockQ, korvalin.compare.MappedComparison]"),
          "`DockQ` after matching chains by sequence and atoms by residue alignment.\n\n"
          "`components` is a Chemical Component Dictionary file giving each residue's sequence code and chemically "
          "equivalent atoms; `scoring` and `min_identity` state how chains correspond. Chains of equal identity "
          "(the halves of a homodimer) are resolved by scoring every assignment of the named pair, and "
          "`comparison.chain_assignments_tried` says how many there were.");
    // Takes the mapping inputs under the same names as mapped_dockq and the default contact
    // distance of qs_score, so a call can be moved between them with few changes.
    m.def("mapped_qs_score", &mapped_qs_score, nb::arg("model"), nb::arg("native"), nb::kw_only(),
          nb::arg("first_chain"), nb::arg("second_chain"), nb::arg("components"), nb::arg("components_version"),
          nb::arg("scoring"), nb::arg("min_identity"), nb::arg("automorphism_limit"),
          nb::arg("contact_distance") = 12.0, nb::arg("chain_names") = "label",
          nb::sig("def mapped_qs_score(model: korvalin.Structure, native: korvalin.Structure, *, "
                  "first_chain: str, second_chain: str, components: str | os.PathLike[str], components_version: str, "
                  "scoring: korvalin.sequence.Scoring, min_identity: float, automorphism_limit: int, contact_distance: "
                  "float = 12.0, chain_names: str = \"label\") -> tuple[float, korvalin.compare.MappedComparison]"),
          "QS score after matching chains by sequence and atoms by residue alignment.");
}

}  // namespace korvalin::python::compare_bindings
