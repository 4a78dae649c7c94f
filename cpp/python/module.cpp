// Entry point of the korvalin._native extension module.
//
// CPython calls PyInit__native, which only hands back the module definition
// (multi-phase initialisation); the exec step below fills each module object:
// the version, the root classes and functions, the 18 submodules, the private
// test submodule and finally the check against the operation catalogue. A
// failing step makes the import fail with that step's own Python error,
// unchanged. Every registration function is called here by name, so a binding
// source left out of the build fails the link.
#include <string>

#include <nanobind/nanobind.h>

#include "python/bindings.hpp"
#include "python/catalog.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

using Filler = void (*)(nb::module_&);

// One submodule: its word under the root, what fills it and its docstring
// (nullptr where the filler writes its own).
struct Submodule {
    // Serves twice: "geometry" names the module object korvalin.geometry and is also the attribute
    // under which the root holds it. The two uses must agree, or the path shown by help() would
    // not lead to the object.
    const char* word;
    // Called once per module object, after name and docstring are in place and before the
    // submodule is attached to the root. exec_module also compares this pointer with bind_analysis
    // to find the row that receives the ContactTable alias, so wrapping that filler in another
    // function would lose the alias.
    Filler fill;
    // Not owned; the rows below point at string literals, which live as long as the process. With
    // nullptr the module keeps the None that PyModule_New puts in __doc__ until something sets it.
    const char* doc;
};

// Filled from top to bottom after the root, so a filler can count on the root's names and on the
// rows above it, but not on the rows below. The row order is therefore part of the behaviour as
// soon as one filler looks up another submodule.
constexpr Submodule k_submodules[] = {
    {"geometry", bind_geometry,
     "Coordinate geometry on arrays and structures.\n\n"
     "Distances, angles and dihedrals, distance matrices (whole or in blocks), centroids,\n"
     "moments and gyration, planes, superposition and RMSD, RMSF, backbone torsions and\n"
     "internal coordinates. Functions take (n, 3) float32 arrays, such as\n"
     "`Structure.coordinates`; start with `distances`, `superpose` or `rmsd_after_fit`."},
    {"analysis", bind_analysis,
     "Analyses of a structure (or of every model of an ensemble).\n\n"
     "Interactions (contacts, hydrogen bonds, salt bridges, stacking, cation-pi, water\n"
     "bridges), interfaces and exposure, membranes, radial distributions, densities, pore\n"
     "profiles, solvent accessibility (`sasa`, `residue_sasa`) and secondary structure\n"
     "(`dssp`). Most take an `AnalysisPolicy` and return an `Analysis` whose `value` holds\n"
     "the table and whose status, coverage and provenance say how it was computed."},
    {"sel", bind_sel,
     "Selection builders: the query language as Python objects.\n\n"
     "Each function returns a `Query` that combines with `&`, `|` and `~` and is evaluated\n"
     "by `Structure.select`; for example `sel.protein() & sel.backbone()` is the query text\n"
     "\"protein and backbone\"."},
    {"query", bind_query,
     "Help for writing query texts: `complete` proposes the words that may follow at a\n"
     "cursor, from the language's registry and, given a structure, from its own values."},
    {"crystal", bind_crystal,
     "Crystallography: unit cells and space groups, symmetry operations, cell reduction,\n"
     "biological assemblies and NCS, MTZ reflections, MRC/CCP4 maps, resolution bins and\n"
     "structure factors. Start with `space_group`, `assemblies` or `read_mtz`."},
    {"compare", bind_compare,
     "Structure comparison: TM-score, GDT, RMSD, lDDT, DockQ, QS-score, CAD score and\n"
     "contact similarity, CE alignment, chain assignment and the mapping of a sequence\n"
     "onto a structure. Start with `tm_score` or `lddt`."},
    {"surface", bind_surface,
     "Molecular surfaces on coordinate arrays and radii: accessible areas (Shrake-Rupley,\n"
     "Lee-Richards), surface points, solvent-excluded meshes, buried surfaces, cavities,\n"
     "curvature, atom depth and external surface programs. For a structure under a policy\n"
     "use `analysis.sasa`."},
    {"sequence", bind_sequence,
     "Sequences: pairwise and multiple alignment with substitution matrices, FASTA\n"
     "reading and writing, k-mer counts and guide trees (neighbour joining, UPGMA) as\n"
     "Newick text. Start with `align`."},
    {"chemistry", bind_chemistry,
     "Chemistry of structures and small molecules: elements and radii, component\n"
     "annotation from a chemical component dictionary (`annotate`), polymer atom roles,\n"
     "carbohydrates, partial charges, MOL/SDF molecules and SMARTS matching."},
    {"data", bind_data, nullptr},
    {"validation", bind_validation,
     "Validation of a structure: clashes and clashscore, bond lengths, planarity, valence,\n"
     "cis peptides, completeness, altloc occupancies, B-factors, ligand geometry, and\n"
     "geometry and conformation scores against reference tables."},
    {"spatial", bind_spatial,
     "Neighbour search on coordinate arrays: all pairs within a cutoff (`neighbor_pairs`,\n"
     "whole or in chunks), pairs across two sets and k nearest neighbours, with or without\n"
     "a periodic cell."},
    {"trajectory", bind_trajectory,
     "Trajectories: `read` (or `read_chunks`) any of the supported formats into a\n"
     "`Trajectory`, streamed analyses over frames (RMSD, RMSF, contact counts, SASA) and\n"
     "ensemble analyses (pairwise RMSD, PCA, clustering, diffusion maps, MSD,\n"
     "convergence and similarity)."},
    {"motif", bind_motif,
     "Functional motifs: a motif document (TOML or JSON) of components, sites,\n"
     "constraints and rules, matched against a structure. Start with `evaluate`, or\n"
     "`iter_matches` to stream the matches."},
    {"audit", bind_audit,
     "Robustness audits: how an analysis result moves across a space of analysis\n"
     "decisions (`PolicySpace`, `AuditPlan`, `run`), with effects, interactions and\n"
     "Shapley shares, and an RO-Crate certificate of the run."},
    {"interop", bind_interop,
     "Exchange with other tools: atom tables as Arrow IPC or Parquet files, DLPack\n"
     "coordinate tensors, molecular graphs with node and edge features, and datasets of\n"
     "structures with manifests and splits.\n"
     "\n"
     "The Arrow tables (the `__arrow_c_stream__` of `Structure.atoms`, `residues`,\n"
     "`chains` and `bonds`, and the files of `write_atoms_ipc` and `write_atoms_parquet`)\n"
     "mark some columns with Arrow extension types (korvalin.atom_index,\n"
     "korvalin.coordinates3f, korvalin.validity, ...): the row indices (`atom_index`,\n"
     "`residue_index`, `chain_index`, a bond's `atom_a` and `atom_b`), `coordinates`,\n"
     "`element`, the `*_unknown` flags and the residues' symbol columns.\n"
     "pyarrow, pandas and duckdb read them as their plain storage. polars keeps them as\n"
     "extension columns, which it cannot sum or cast until their storage is taken, in one\n"
     "line for the whole frame:\n"
     "\n"
     "    df = df.with_columns(pl.col(n).ext.storage() for n, t in df.schema.items() if t.is_extension())"},
    {"formats", bind_formats,
     "Writing structures: `write` to a file by its extension (mmCIF, PDB, BinaryCIF, ...),\n"
     "`to_mmcif`, `to_pdb` and `to_bcif` to text or bytes, and `preserve_mmcif` to copy a\n"
     "document category for category. Reading is `korvalin.read`."},
    {"modelcif", bind_modelcif,
     "Predicted models: per-residue pLDDT bands and their colours, and predicted aligned\n"
     "error matrices read from the model file (`pae`) or from a PAE JSON file."},
};

// Kept out of the table because _testing is filled after the public rows, in a step of its own.
constexpr const char* k_testing_doc =
    "Private helpers of korvalin's own test suite (fixtures, probes, the catalogue).\n"
    "Not part of the public API: names here change without notice.";

// A submodule object named "korvalin.<word>", so that help(), pickling and
// stub generators see a real module path. The package enters it into
// sys.modules under that name.
nb::module_ new_submodule(const char* word, const char* doc) {
    // PyModule_New builds its own Python string from this text, so the buffer may die when the
    // function returns.
    const std::string name = std::string("korvalin.") + word;
    // The call returns a new reference, which steal takes over without raising the count; borrow
    // would leave one reference that nobody releases. On failure the result is null with a Python
    // error set, and the python_error thrown next picks up that pending error.
    nb::module_ sub = nb::steal<nb::module_>(PyModule_New(name.c_str()));
    if (!sub.is_valid()) throw nb::python_error();
    // Set before the filler runs, so a filler that writes __doc__ itself has the last word.
    if (doc != nullptr) sub.attr("__doc__") = doc;
    return sub;
}

// Reports failure by throwing; native_exec turns the exception into a pending Python error and a
// result of -1. Names set on m before the throw are not rolled back, as the failed import discards
// the module anyway.
void exec_module(nb::module_ m) {
    // Enumeration members, type objects and their scopes live for the
    // process by design; do not report them at exit.
    nb::set_leak_warnings(false);
    m.attr("__version__") = KORVALIN_VERSION;
    // Must precede the loop: the analysis row reads ContactTable from m, and that lookup would
    // raise AttributeError if the root classes were not there yet.
    bind_root(m);
    for (const Submodule& s : k_submodules) {
        nb::module_ sub = new_submodule(s.word, s.doc);
        s.fill(sub);
        // One class object under two names: analysis.ContactTable is the
        // root's ContactTable.
        if (s.fill == bind_analysis) sub.attr("ContactTable") = m.attr("ContactTable");
        // Attached after filling, so a filler that throws leaves no half-filled submodule on the
        // root. The root takes its own reference, and the local one goes at the end of the pass.
        m.attr(s.word) = sub;
    }
    nb::module_ testing = new_submodule("_testing", k_testing_doc);
    bind_testing(testing);
    m.attr("_testing") = testing;
    // Stays last so that the check receives the root with every table row and _testing attached.
    // Anything bound after this call would not be seen by it.
    catalog::validate_registration(m);
}

// Follows CPython's contract for an exec slot: 0 for success, -1 with a Python error set for
// failure. It runs for each module object created from the definition, not once per process.
int native_exec(PyObject* m) {
    if (!PyModule_Check(m)) {
        PyErr_SetString(PyExc_TypeError, "the exec step expects a module object");
        return -1;
    }
    // The bindings made in exec_module go through this state, so it has to be in place first. A
    // null result ends the step before any binding runs.
    nb::detail::internals = NB_CALL(nb_module_init)(NB_DOMAIN_STR, m);
    if (nb::detail::internals == nullptr) return -1;
    // No C++ exception may unwind into the interpreter's C frames, so the handlers translate them
    // here. Their order matters: python_error also derives from std::exception, and with the
    // general handler first a TypeError raised by a filler would surface as an ImportError.
    try {
        // The interpreter keeps ownership of m; borrow adds a reference for the duration of the
        // call and gives it back.
        exec_module(nb::borrow<nb::module_>(m));
        return 0;
    } catch (nb::python_error& e) {
        e.restore();  // the step's own error becomes the import error
    } catch (const nb::builtin_exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return -1;
}

// Shared by all calls of the init function. It stays null until a definition has been created, so
// a failed creation is tried again on the next call.
PyObject* module_definition = nullptr;

}  // namespace
}  // namespace korvalin::python

// The symbol must be PyInit_ followed by the module's last name, here _native, because the import
// system looks it up by that spelling. A null return makes the import fail.
extern "C" NB_EXPORT PyObject* PyInit__native(void) {
    nb::detail::init_singletons();
    if (!nb::detail::nb_backend_init("_native")) return nullptr;
    // A second import in the same process, for instance after the module was dropped from
    // sys.modules, gets the same definition back, and native_exec then fills the new module
    // object.
    if (korvalin::python::module_definition == nullptr) {
        korvalin::python::module_definition = NB_CALL(module_new)(
            "_native", "", reinterpret_cast<void*>(&korvalin::python::native_exec), NB_ABI_MINOR_TAG);
    }
    return korvalin::python::module_definition;
}
