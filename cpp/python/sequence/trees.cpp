// korvalin.sequence, second half: substitution matrices from the table
// store, Newick trees, the tree builders and the multiple alignment.
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>

#include "chem/tables/table_store.hpp"
#include "core/util/float_format.hpp"
#include "python/common/arguments.hpp"
#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "python/root/execution.hpp"
#include "python/sequence/sequence.hpp"
#include "seq/diagnostics.hpp"
#include "seq/matrix/load.hpp"
#include "seq/msa/algorithm.hpp"
#include "seq/nj/algorithm.hpp"
#include "seq/upgma/algorithm.hpp"

namespace nb = nanobind;

namespace korvalin::python::sequence {
namespace {

// Converts Python arguments to plain C++ values, calls the seq library with them, and wraps the
// result as a Python object or raises its error. Both tree builders take the same path: texts for
// the labels, flat_matrix for the distances, the computation with the GIL released, then
// built_tree. msa instead picks its thread from the total number of residues.
// register_matrices_and_trees is the way in from the rest of the module.
const char* const k_module = "korvalin.sequence";

// Up to this many residues in all a multiple alignment runs on the calling
// thread (20 sequences of 300, 8 ms; the work grows with the square of the
// residues), where a hand-over to a worker would cost more than the wait for
// Ctrl-C it saves.
constexpr std::uint64_t k_msa_here_residues = 8'000;

struct PySubstitutionMatrix {
    seq::SubstitutionMatrix value;
};

// No method bound here writes `value`: ladderize and reroot_at_leaf wrap a new Tree, so two Python
// variables that share an object cannot see it change.
struct PyTree {
    seq::Tree value;
};

nb::object wrap_tree(seq::Tree tree) { return nb::cast(PyTree{std::move(tree)}, nb::rv_policy::move); }

// Builds owned strings, which the tree builders can go on reading once the GIL is released. `name`
// is passed on unchanged for the items, so an item is checked under the whole argument's name,
// without its index.
std::vector<std::string> texts(nb::handle value, const char* name) {
    std::vector<std::string> out;
    for (const nb::object& item : arguments::sequence(value, name)) out.push_back(arguments::text(item, name));
    return out;
}

// A float64 matrix copied in memory order under a read hold: its entries,
// row count and row width (no entries when either is zero).
struct FlatMatrix {
    std::vector<double> values;
    std::size_t rows = 0;
    std::size_t width = 0;
};

// The `distances` argument: a float64 matrix, copied once under a read hold.
FlatMatrix flat_matrix(nb::handle distances) {
    geometry::argument("distances", [&] { array::check<double, 2>(distances); });
    // The hold ends when this function returns. From then on the builders work on the copy in
    // `out`, so a later write to the array by another thread cannot reach them.
    geometry::Borrow borrow(distances);
    const Py_buffer& view = borrow.view();
    FlatMatrix out;
    // A shape with a zero in it, such as 0 by 5, comes back as 0 rows of width 0: the nonzero size
    // is not kept. Leaving here also means the address of an empty buffer is not tested below.
    if (view.ndim != 2 || view.shape[0] == 0 || view.shape[1] == 0) return out;
    // The entries are read through a double pointer, which must be aligned; an array cut out of
    // packed bytes may not be. Without gaps between entries one range copy takes them all, 9
    // doubles for a 3 by 3 matrix.
    const bool aligned = reinterpret_cast<std::uintptr_t>(view.buf) % alignof(double) == 0;
    if (!aligned || PyBuffer_IsContiguous(&view, 'A') == 0) {
        throw error::plain("KorvalinValueError", "distances must be C-contiguous; call numpy.ascontiguousarray");
    }
    out.rows = static_cast<std::size_t>(view.shape[0]);
    out.width = static_cast<std::size_t>(view.shape[1]);
    const auto* values = static_cast<const double*>(view.buf);
    out.values.assign(values, values + out.rows * out.width);
    return out;
}

// Rows of a float64 matrix.
seq::DistanceRows distance_rows(const FlatMatrix& flat) {
    seq::DistanceRows rows;
    // Cuts the flat copy every `width` entries: {0, 5, 5, 0} with width 2 gives {0, 5} at 0 and
    // {5, 0} at 2. An empty matrix has width 0 too, but its size of 0 stops the loop before a step
    // of 0 could repeat forever.
    for (std::size_t at = 0; at < flat.values.size(); at += flat.width) {
        rows.emplace_back(flat.values.begin() + static_cast<std::ptrdiff_t>(at),
                          flat.values.begin() + static_cast<std::ptrdiff_t>(at + flat.width));
    }
    return rows;
}

// A tree builder's result; a refused matrix raises KorvalinValueError naming
// the problem and its cell.
nb::object built_tree(std::expected<seq::Tree, seq::DistanceMatrixError> tree, std::size_t labels,
                      const FlatMatrix& matrix, seq::InfiniteDistances infinite) {
    // The text is made from the same entries and sizes the builder was given, so the caller has to
    // keep its FlatMatrix until here. `infinite` must state the rule that builder follows, or the
    // message would judge an infinite cell by the other builder's rule.
    if (!tree) {
        const std::string text = seq::message(tree.error(), labels, matrix.rows, matrix.width, matrix.values, infinite);
        throw error::plain("KorvalinValueError", text);
    }
    return wrap_tree(std::move(*tree));
}

nb::object load_matrix(nb::handle name) {
    auto request = name.is_none() ? chem::TableRequest<seq::ScoreMatrix>::profile()
                                  : chem::TableRequest<seq::ScoreMatrix>::text(arguments::text(name, "name"));
    auto loaded = seq::load_matrix(request, *chem::TableStore::global());
    if (!loaded) throw error::kernel(loaded.error().to_diagnostic());
    return nb::cast(PySubstitutionMatrix{std::move(*loaded)}, nb::rv_policy::move);
}

nb::object from_newick(nb::handle text_arg) {
    const std::string text = arguments::text(text_arg, "text");
    std::optional<double> root_length;
    auto tree = seq::read_newick(text, &root_length);
    if (!tree) throw error::from_diagnostic(seq::to_diagnostic(tree.error()));
    // `(A:1,B:2):0.5;` sets 0.5 and warns. A length of 0 is dropped silently, because nothing is
    // lost with it.
    if (root_length && *root_length != 0.0) {
        std::string value;
        core::append_float(value, *root_length);
        const core::Diagnostic finding =
            core::Diagnostic(core::Code::warning(1003))
                .with_message("the root's branch length " + value + " was dropped: a tree's root has no branch");
        const std::string shown = finding.to_string();
        // PyErr_WarnEx returns nonzero when the user's warning filter turns the warning into an
        // exception. That exception is already set, so it is thrown on as it stands and no Tree is
        // returned. The stack level decides which Python line the warning is shown for.
        if (PyErr_WarnEx(PyExc_UserWarning, shown.c_str(), error::caller_stack_level()) != 0) throw nb::python_error();
    }
    return wrap_tree(std::move(*tree));
}

void register_matrix(nb::module_& m) {
    nb::class_<PySubstitutionMatrix> cls(declared_scope(k_module), "SubstitutionMatrix",
                                         "A residue substitution matrix with the identity of its published source.");
    cls.def_static("load", &load_matrix, nb::arg("name").none() = nb::none(),
                   nb::sig("def load(name: str | None = None) -> korvalin.sequence.SubstitutionMatrix"),
                   "The matrix `name` selects: a cache entry name or a file path, or the\n"
                   "table the profile names as its `score-matrix` when `name` is omitted.")
        .def(
            "score",
            [](const PySubstitutionMatrix& self, nb::handle first_arg, nb::handle second_arg) {
                const std::string first = arguments::text(first_arg, "first");
                const std::string second = arguments::text(second_arg, "second");
                // The size is in bytes, so this refuses more than long words: an empty str has 0
                // and `é` has 2 in UTF-8. What passes is a single ASCII character.
                if (first.size() != 1 || second.size() != 1) {
                    throw error::plain("KorvalinValueError", "score takes two single-letter residues");
                }
                return self.value.score(static_cast<unsigned char>(first[0]), static_cast<unsigned char>(second[0]));
            },
            nb::arg("first"), nb::arg("second"), nb::sig("def score(self, first: str, second: str) -> int"),
            "The score of aligning residue `first` with residue `second`.")
        .def_prop_ro(
            "name", [](const PySubstitutionMatrix& s) { return s.value.name(); },
            "The matrix's name, for example `blosum62`.")
        .def_prop_ro(
            "version", [](const PySubstitutionMatrix& s) { return s.value.version(); },
            "The version of the published table.")
        .def_prop_ro(
            "source", [](const PySubstitutionMatrix& s) { return s.value.source(); },
            "Where the table was retrieved from.")
        .def("__repr__", [](const PySubstitutionMatrix& s) { return "SubstitutionMatrix(" + s.value.name() + ")"; });
    attach(m, cls);
}

void register_tree(nb::module_& m) {
    nb::class_<PyTree> cls(declared_scope(k_module), "Tree",
                           "A rooted tree with named leaves, optional internal labels and branch lengths.");
    cls.def_static("from_newick", &from_newick, nb::arg("text"),
                   nb::sig("def from_newick(text: str) -> korvalin.sequence.Tree"),
                   "Reads a Newick string: names bare or single-quoted (`'Bos taurus'`, a quote\n"
                   "inside written twice), comments in square brackets skipped. A branch length on\n"
                   "the root (`(A:1,B:2):0.5;`) is read and dropped, the tree having no root branch;\n"
                   "a UserWarning (KORVALIN-W1003) says so when it is not 0. Every internal node\n"
                   "needs two or more children and every leaf a name. A bare name is one line: a text\n"
                   "of several lines with no tree punctuation (FASTA, an alignment) is refused.")
        .def(
            "newick", [](const PyTree& t) { return t.value.newick(); }, nb::sig("def newick(self) -> str"),
            "The tree as a Newick string; a name holding a blank, a quote or one of `(),:;[]`\n"
            "is written single-quoted.")
        .def_prop_ro(
            "leaf_count", [](const PyTree& t) { return t.value.leaf_count(); }, "The number of leaves.")
        .def(
            "leaves",
            [](const PyTree& t) {
                const std::vector<std::string_view> names = seq::leaf_names(t.value);
                // PyList_New leaves the slots null, and the list must not reach Python code until
                // they are filled. Should decoding throw halfway, dropping the list copes with
                // null slots.
                nb::list out = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(names.size())));
                if (!out.is_valid()) throw nb::python_error();
                for (std::size_t i = 0; i < names.size(); ++i) {
                    // PyList_SET_ITEM takes over the reference without counting it. release()
                    // gives it up on this side; otherwise the str would be released twice.
                    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), decode_lossy(names[i]).release().ptr());
                }
                return out;
            },
            nb::sig("def leaves(self) -> list[str]"), "The leaf names, in the order a depth-first walk reaches them.")
        .def(
            "ladderize",
            [](const PyTree& t, nb::handle direction_arg) {
                const std::string direction = arguments::text(direction_arg, "direction");
                // The flag passed below is just a comparison with "descending", so without this
                // test a misspelt word, or `Descending`, would quietly sort ascending.
                if (direction != "ascending" && direction != "descending") {
                    throw error::plain("KorvalinValueError", "direction must be 'ascending' or 'descending'");
                }
                seq::Tree copy = t.value;
                copy.ladderize(direction == "descending");
                return wrap_tree(std::move(copy));
            },
            nb::arg("direction"), nb::sig("def ladderize(self, direction: str) -> korvalin.sequence.Tree"),
            "A copy with every clade's children put in a canonical order: smaller\n"
            "clades first for \"ascending\", larger clades first for \"descending\".")
        .def(
            "reroot_at_leaf",
            [](const PyTree& t, nb::handle leaf_arg, nb::handle fraction_arg) {
                const std::string leaf = arguments::text(leaf_arg, "leaf");
                if (PyUnicode_Check(fraction_arg.ptr())) arguments::raise_type(fraction_arg, "float", "fraction");
                const double fraction = arguments::real(fraction_arg, "fraction");
                // Neither the leaf's name nor the range of `fraction` is tested here; whatever
                // reroot_at_leaf refuses is raised as its diagnostic. On a branch of length 4, a
                // fraction of 0.25 puts the root 1 from the leaf and 3 from its old parent.
                auto rerooted = t.value.reroot_at_leaf(leaf, fraction);
                if (!rerooted) throw error::from_diagnostic(seq::to_diagnostic(rerooted.error()));
                return wrap_tree(std::move(*rerooted));
            },
            nb::arg("leaf"), nb::arg("fraction"),
            nb::sig("def reroot_at_leaf(self, leaf: str, fraction: float) -> korvalin.sequence.Tree"),
            "A copy rerooted on the branch above `leaf`, `fraction` of the way up\n"
            "from the leaf (`0` at the leaf, `1` at its parent).")
        .def("__repr__", [](const PyTree& t) { return "Tree(leaves=" + std::to_string(t.value.leaf_count()) + ")"; });
    attach(m, cls);
}

// The lambdas take bare handles and convert them in signature order, so with several bad arguments
// the error is for the first of them.
void register_functions(nb::module_& m) {
    m.def(
        "msa",
        [](nb::handle sequences_arg, nb::handle scoring_arg, nb::handle passes_arg, nb::handle limit_arg,
           nb::handle context) {
            const std::vector<std::string> sequences = texts(sequences_arg, "sequences");
            // The index goes into the name, so a bad character in the second sequence is reported
            // for `sequences[1]`. The test also makes bytes and residues the same number, which
            // the sum below counts on.
            for (std::size_t k = 0; k < sequences.size(); ++k) {
                require_ascii(sequences[k], "sequences[" + std::to_string(k) + "]");
            }
            seq::MsaOptions options;
            options.scoring = scoring_argument(scoring_arg, "scoring");
            options.refinement_passes = arguments::unsigned64(passes_arg, "refinement_passes");
            // value_or fills in for a missing limit; an explicit 0 stays 0. The same default is
            // written out in the remedy text below and must change with it.
            options.memory_limit = arguments::optional_unsigned64(limit_arg, "memory_limit").value_or(100'000'000);
            execution::CallRun run(execution::context_from(context));
            std::expected<std::vector<std::string>, seq::MsaError> rows;
            // `body` works on `options`, `sequences` and `rows` by reference. `rows` is read right
            // after the run, so the run must have finished `body` before it returns, on either
            // path. The cancellation pointer is set inside because the run supplies the context
            // there.
            const auto body = [&](core::ExecutionContext& ctx) {
                options.cancellation = &ctx.cancellation();
                rows = seq::progressive_msa(sequences, options);
            };
            std::uint64_t residues = 0;
            for (const std::string& sequence : sequences) residues += sequence.size();
            // 30 sequences of 300 make 9,000 and go to a worker; a total of exactly 8,000 stays on
            // this thread.
            if (residues > k_msa_here_residues) {
                run.on_worker(body);
            } else {
                run.here(body);
            }
            if (!rows) {
                core::Diagnostic failure = seq::to_diagnostic(rows.error());
                // The limit is the call's own argument, not the memory budget.
                if (rows.error().kind == seq::MsaError::Kind::MemoryLimitExceeded) {
                    failure.with_context(error::kRemedyLabel,
                                         "pass a larger memory_limit= (in bytes; 100000000 when not given)");
                }
                throw error::from_diagnostic(failure);
            }
            nb::list out = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(rows->size())));
            if (!out.is_valid()) throw nb::python_error();
            for (std::size_t i = 0; i < rows->size(); ++i) {
                PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), decode_lossy((*rows)[i]).release().ptr());
            }
            return out;
        },
        nb::arg("sequences"), nb::kw_only(), nb::arg("scoring").none(), nb::arg("refinement_passes") = 0,
        nb::arg("memory_limit").none() = nb::none(), nb::arg("context").none() = nb::none(),
        nb::sig("def msa(sequences: typing.Sequence[str], *, scoring: korvalin.sequence.Scoring, "
                "refinement_passes: int = 0, memory_limit: int | None = None, context: korvalin.ExecutionContext "
                "| None = None) -> list[str]"),
        "A progressive multiple alignment of `sequences` (ASCII text, one character a\n"
        "residue), as equal-length rows with `-` in the gaps. `refinement_passes` is the\n"
        "number of deterministic leave-one-out refinement passes; `memory_limit` bounds,\n"
        "in bytes, the workspace the alignment may use. A large alignment runs under\n"
        "`context` and stops on Ctrl-C or `context.cancel()`.");
    m.def(
        "neighbor_joining",
        [](nb::handle labels_arg, nb::handle distances) {
            const std::vector<std::string> labels = texts(labels_arg, "labels");
            const FlatMatrix matrix = flat_matrix(distances);
            std::expected<seq::Tree, seq::DistanceMatrixError> tree;
            {
                // Labels and distances are C++ copies by now, so this block touches no Python
                // object and other Python threads can run. It has to close before built_tree,
                // which creates an object or raises and needs the GIL back.
                nb::gil_scoped_release unlocked;
                tree = seq::neighbor_joining_with(labels, distance_rows(matrix), false);
            }
            return built_tree(std::move(tree), labels.size(), matrix, seq::InfiniteDistances::Refused);
        },
        nb::arg("labels"), nb::arg("distances"),
        nb::sig("def neighbor_joining(labels: typing.Sequence[str], distances: "
                "numpy.typing.NDArray[numpy.float64]) -> korvalin.sequence.Tree"),
        "Builds a neighbour-joining tree from taxon labels and a symmetric distance matrix:\n"
        "finite distances of zero or more and a zero diagonal. KorvalinValueError names\n"
        "the first cell that is not.");
    m.def(
        "upgma",
        [](nb::handle labels, nb::handle distances) {
            const std::vector<std::string> names = texts(labels, "labels");
            FlatMatrix matrix = flat_matrix(distances);
            std::expected<seq::Tree, seq::DistanceMatrixError> tree;
            {
                nb::gil_scoped_release unlocked;
                // Takes the flat entries with their sizes, so they need not be split into rows
                // first. The number of names is not compared with the rows beforehand; both go to
                // the builder.
                tree = seq::upgma(names, matrix.values, matrix.rows, matrix.width);
            }
            return built_tree(std::move(tree), names.size(), matrix, seq::InfiniteDistances::Allowed);
        },
        nb::arg("labels"), nb::arg("distances"),
        nb::sig("def upgma(labels: typing.Sequence[str], distances: "
                "numpy.typing.NDArray[numpy.float64]) -> korvalin.sequence.Tree"),
        "Builds a UPGMA tree from taxon labels and a symmetric distance matrix:\n"
        "distances of zero or more (inf for taxa that share nothing, which join last on\n"
        "infinite branches) and a zero diagonal. KorvalinValueError names the first cell\n"
        "that is not.");
}

}  // namespace

// The result refers into the Python object behind `value`, not to a copy, so the caller must hold
// that object for as long as it uses the matrix, also while the GIL is released.
const seq::SubstitutionMatrix& matrix_argument(nb::handle value, const char* name) {
    return arguments::instance<PySubstitutionMatrix>(value, "SubstitutionMatrix", name).value;
}

void register_matrices_and_trees(nb::module_& m) {
    register_matrix(m);
    register_tree(m);
    register_functions(m);
}

}  // namespace korvalin::python::sequence
