// korvalin.compare on bare arrays: combinatorial-extension alignment of guide
// atoms, residue contact areas, the CAD score of two contact-area tables and
// the overlap of two contact maps.
#include <cstdio>
#include <cstring>

#include <nanobind/stl/string.h>
#include <utility>
#include <vector>

#include "compare/alignment/combinatorial_extension.hpp"
#include "compare/scoring/contact_area_difference.hpp"
#include "compare/scoring/contact_overlap.hpp"
#include "python/common/arguments.hpp"
#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/compare/compare.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/table.hpp"

namespace nb = nanobind;

namespace korvalin::python::compare_bindings {
namespace {

const char* const k_module = "korvalin.compare";

// The three wrapper structs hold their result by value, so a Python object stays usable after the
// arrays or tables it was computed from are gone.
struct PyCeAlignment {
    compare::CeAlignment value;
};

struct PyCadScore {
    compare::CadResult value;
};

struct PyContactSimilarity {
    compare::ContactOverlap value;
};

// The elements of a one-dimensional array in index order, whatever its strides.
template <class T>
std::vector<T> elements(nb::handle array) {
    // The caller must have checked the element type and the single dimension with array::check,
    // since shape[0], strides[0] and sizeof(T) are used here without a test. The view belongs to
    // held, which therefore has to live until the copy is done.
    const geometry::Borrow held(array);
    const Py_buffer& view = held.view();
    std::vector<T> out(static_cast<std::size_t>(view.shape[0]));
    const char* base = static_cast<const char*>(view.buf);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Stepping by the stride handles slices: every second element of a uint32 array has stride
        // 8, so the copies start at bytes 0, 8 and 16. The signed index lets a reversed array,
        // whose stride is negative, step backwards from buf. memcpy is used because an element
        // need not be aligned for T.
        std::memcpy(&out[i], base + static_cast<Py_ssize_t>(i) * view.strides[0], sizeof(T));
    }
    return out;
}

nb::object item(nb::handle table, const char* name) {
    // Goes through Python's own indexing, so a korvalin Table and a plain mapping of arrays both
    // work.
    nb::object value = nb::steal(PyObject_GetItem(table.ptr(), nb::str(name).ptr()));
    // A null result means Python has already set an exception, for instance KeyError for a missing
    // column; python_error carries that one on unchanged.
    if (!value.is_valid()) throw nb::python_error();
    return value;
}

std::vector<std::uint32_t> column(nb::handle table, const char* name) {
    // The object is kept in a local because the table may hand out a fresh array that nothing else
    // keeps alive while its elements are copied.
    nb::object value = item(table, name);
    array::check<std::uint32_t, 1>(value);
    return elements<std::uint32_t>(value);
}

// Reads the three columns by name, so their order in the table and any further columns do not
// matter. The result is a plain copy that can be used without the interpreter lock.
std::vector<compare::ContactArea> areas(nb::handle table) {
    const std::vector<std::uint32_t> first = column(table, "first");
    const std::vector<std::uint32_t> second = column(table, "second");
    nb::object area_column = item(table, "area");
    array::check<double, 1>(area_column);
    const std::vector<double> area = elements<double>(area_column);
    // The loop below uses one index for all three vectors, so lengths of 3, 3 and 2 must stop
    // here, before area[2] is read past the end.
    if (first.size() != second.size() || first.size() != area.size()) {
        throw error::plain("KorvalinValueError", "first, second and area must have the same length");
    }
    std::vector<compare::ContactArea> out(first.size());
    // The braces follow the member order of ContactArea, area first, which is not the column order
    // of the table.
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = {area[k], first[k], second[k]};
    return out;
}

// The rows of an (n, 2) uint32 contact map.
std::vector<compare::ResiduePair> contact_map(nb::handle array) {
    // Expects contact_similarity to have checked for a two-dimensional uint32 array; the number of
    // columns is tested only here.
    const geometry::Borrow held(array);
    const Py_buffer& view = held.view();
    // Applies to an empty map as well: shape (0, 2) gives no pairs, while (0, 3) is refused.
    if (view.shape[1] != 2) throw error::plain("KorvalinValueError", "a contact map must have two columns");
    std::vector<compare::ResiduePair> pairs(static_cast<std::size_t>(view.shape[0]));
    const char* base = static_cast<const char*>(view.buf);
    for (std::size_t r = 0; r < pairs.size(); ++r) {
        const char* row = base + static_cast<Py_ssize_t>(r) * view.strides[0];
        std::memcpy(&pairs[r].first, row, sizeof(std::uint32_t));
        // The two cells of a row need not be neighbours in memory. In a column-ordered map of 5
        // rows strides[0] is 4 and strides[1] is 20, so the second value of row 1 is at byte 24.
        std::memcpy(&pairs[r].second, row + view.strides[1], sizeof(std::uint32_t));
    }
    return pairs;
}

// A one-dimensional float32 or uint32 array read in place; refused unless
// contiguous and aligned (an empty array passes).
template <class T>
std::span<const T> contiguous_vector(const geometry::Borrow& held, const char* message) {
    // Unlike elements, this copies nothing: the span points into the buffer of held, so held must
    // outlive every use of the span.
    const Py_buffer& view = held.view();
    // Returns before the layout test, so an empty array is accepted whatever its strides or
    // address.
    if (view.shape[0] == 0) return {};
    if (!held.contiguous(alignof(T), true)) throw error::plain("KorvalinValueError", message);
    return {static_cast<const T*>(view.buf), static_cast<std::size_t>(view.shape[0])};
}

// All Python arguments are checked and converted here on the calling thread, and the worker sees
// only C++ values. They are read in a fixed order, so when several are wrong the first one is
// reported.
nb::object ce_align(nb::handle reference, nb::handle mobile, nb::handle window, nb::handle gap, nb::handle paths,
                    nb::handle fragment_threshold, nb::handle path_threshold, nb::handle significance,
                    nb::handle memory_limit, nb::handle context) {
    geometry::float32_matrix(reference, "reference");
    geometry::float32_matrix(mobile, "mobile");
    compare::CeOptions options;
    options.window_size = arguments::unsigned64(window, "window_size");
    options.max_gap = arguments::unsigned64(gap, "max_gap");
    options.max_paths = arguments::unsigned64(paths, "max_paths");
    options.fragment_threshold = geometry::number(fragment_threshold, "fragment_threshold");
    options.path_threshold = geometry::number(path_threshold, "path_threshold");
    options.significance = arguments::boolean(significance, "significance");
    options.memory_limit = arguments::unsigned64(memory_limit, "memory_limit");
    geometry::context_argument(context, "context");
    // The points are borrowed only after every option has been read. Both objects stay in this
    // frame until execution::run returns, which the worker's references to them rely on.
    const geometry::Points r = geometry::coordinates(reference);
    const geometry::Points m = geometry::coordinates(mobile);
    // On the worker thread, so that Ctrl-C and cancel() stop the search.
    auto found = execution::run(context, [&](core::ExecutionContext& ctx) {
        // The token belongs to the context of this run, so its address goes into a copy that ends
        // with the worker body; options itself never holds a pointer that outlives the run.
        compare::CeOptions under = options;
        under.cancellation = &ctx.cancellation();
        return compare::ce_alignments(r.points(), m.points(), under);
    });
    if (!found) throw error::kernel(found.error());
    nb::list out;
    // Each alignment is moved into its Python object to avoid copying the index vectors, and the
    // list keeps the order of the search. No alignments give an empty list, not an error.
    for (compare::CeAlignment& a : *found) out.append(nb::cast(PyCeAlignment{std::move(a)}, nb::rv_policy::move));
    return out;
}

// Positions, radii and residues are read in place, without a copy, while the worker runs. A
// failure of the kernel comes back as a value and is thrown only on the calling thread.
nb::object contact_areas(nb::handle positions, nb::handle radii, nb::handle residues, nb::handle probe_arg,
                         nb::handle density_arg, nb::handle context) {
    geometry::float32_matrix(positions, "positions");
    geometry::argument("radii", [&] { array::check<float, 1>(radii); });
    geometry::argument("residues", [&] { array::check<std::uint32_t, 1>(residues); });
    // Narrowed to the 32-bit type of the coordinates: the default 1.4 reaches the kernel as about
    // 1.39999998.
    const auto probe = static_cast<float>(geometry::number(probe_arg, "probe"));
    const auto density = static_cast<float>(geometry::number(density_arg, "density"));
    execution::context_from(context);
    const geometry::Points points = geometry::coordinates(positions);
    // Named locals and not temporaries, because the two spans below point into these buffers until
    // the run has returned.
    const geometry::Borrow radii_held(radii);
    const geometry::Borrow residues_held(residues);
    const auto radius_values = contiguous_vector<float>(radii_held, "radii must be C-contiguous");
    const auto residue_values = contiguous_vector<std::uint32_t>(residues_held, "residues must be C-contiguous");
    auto found = execution::run(context, [&](core::ExecutionContext& ctx) {
        return compare::cad_contact_areas(points.points(), radius_values, residue_values, probe, density, ctx);
    });
    if (!found) throw error::kernel(found.error());
    const std::size_t n = found->size();
    // The kernel returns one record per contact and the table wants one vector per column. All
    // three are sized to n beforehand, since the loop assigns by index.
    std::vector<std::uint32_t> first(n), second(n);
    std::vector<double> area(n);
    for (std::size_t k = 0; k < n; ++k) {
        first[k] = (*found)[k].first;
        second[k] = (*found)[k].second;
        area[k] = (*found)[k].area;
    }
    // These are the column names that areas() looks up, so the table can be passed to cad_score as
    // it is.
    return TableBuilder(n).indices("first", first).indices("second", second).doubles("area", area).finish();
}

// Takes no execution context and computes on the calling thread, so the call has no cancellation
// of its own.
nb::object cad_score(nb::handle reference, nb::handle model) {
    const std::vector<compare::ContactArea> r = areas(reference);
    const std::vector<compare::ContactArea> m = areas(model);
    // Declared outside the block so that it survives the end of the unlocked part.
    std::expected<compare::CadResult, compare::CadError> result;
    {
        // Other Python threads may run during the computation, which touches only the two copied
        // vectors. The block must close before the error is thrown or the result is cast, as both
        // need the interpreter lock again.
        nb::gil_scoped_release unlocked;
        result = compare::cad_score(r, m);
    }
    if (!result) throw error::kernel(result.error());
    return nb::cast(PyCadScore{std::move(*result)}, nb::rv_policy::move);
}

nb::object contact_similarity(nb::handle first, nb::handle second) {
    // Checks the element type and the two dimensions, on which contact_map relies when it reads
    // shape[1] and strides[1].
    geometry::argument("first", [&] { array::check<std::uint32_t, 2>(first); });
    geometry::argument("second", [&] { array::check<std::uint32_t, 2>(second); });
    const std::vector<compare::ResiduePair> a = contact_map(first);
    const std::vector<compare::ResiduePair> b = contact_map(second);
    compare::ContactOverlap overlap;
    {
        nb::gil_scoped_release unlocked;
        // The overlap comes back as a plain value, so there is no error branch here as there is in
        // cad_score.
        overlap = compare::contact_map_similarity(a, b);
    }
    return nb::cast(PyContactSimilarity{overlap}, nb::rv_policy::move);
}

nb::object index_array(const std::vector<std::size_t>& indices) {
    // Converted to uint64 so that the NumPy type is the same on every platform, whatever the width
    // of size_t. Each property access makes a new array, and writing to it leaves the alignment
    // unchanged.
    std::vector<std::uint64_t> copy(indices.begin(), indices.end());
    // Taken before the move: the order in which arguments are evaluated is not fixed, and copy
    // could already be empty when its size is read.
    const std::size_t n = copy.size();
    return geometry::owned_array(std::move(copy), {n});
}

// Turns the contact records into parallel columns, each growing by one per record, so all of them
// match the row count given to TableBuilder. The table is built anew on every call, and no
// contacts give a table of zero rows.
nb::object cad_contacts(const PyCadScore& s) {
    const auto& rows = s.value.contacts;
    std::vector<std::uint32_t> first, second;
    std::vector<double> reference, model, lost;
    for (const compare::CadContact& c : rows) {
        first.push_back(c.first);
        second.push_back(c.second);
        reference.push_back(c.reference_area);
        model.push_back(c.model_area);
        lost.push_back(c.lost_area);
    }
    return TableBuilder(rows.size())
        .indices("first", first)
        .indices("second", second)
        .doubles("reference_area", reference)
        .doubles("model_area", model)
        .doubles("lost_area", lost)
        .finish();
}

// Works like cad_contacts, but over the per-residue records, with one row for each.
nb::object cad_local(const PyCadScore& s) {
    const auto& rows = s.value.local;
    std::vector<std::uint32_t> residue;
    std::vector<double> reference, lost, score;
    for (const compare::CadResidueScore& r : rows) {
        residue.push_back(r.residue);
        reference.push_back(r.reference_area);
        lost.push_back(r.lost_area);
        score.push_back(r.score);
    }
    return TableBuilder(rows.size())
        .indices("residue", residue)
        .doubles("reference_area", reference)
        .doubles("lost_area", lost)
        .doubles("score", score)
        .finish();
}

// The scalar properties read fields of the stored result and recompute nothing; the index arrays
// and tables are built on request.
void register_classes(nb::module_& m) {
    nb::class_<PyCeAlignment> ce(declared_scope(k_module), "CeAlignment",
                                 "One combinatorial-extension correspondence between two sets of guide atoms.");
    ce.def_prop_ro(
          "reference_indices", [](const PyCeAlignment& a) { return index_array(a.value.reference_indices); },
          "Indices into the reference guide atoms.",
          nb::sig("def reference_indices(self, /) -> numpy.typing.NDArray[numpy.uint64]"))
        .def_prop_ro(
            "mobile_indices", [](const PyCeAlignment& a) { return index_array(a.value.mobile_indices); },
            "The matching indices into the mobile guide atoms.",
            nb::sig("def mobile_indices(self, /) -> numpy.typing.NDArray[numpy.uint64]"))
        .def_prop_ro(
            "fragment_count", [](const PyCeAlignment& a) { return a.value.fragment_count; },
            "Aligned fragment pairs before they are expanded to guide atoms.")
        .def_prop_ro(
            "similarity", [](const PyCeAlignment& a) { return a.value.score; },
            "The path similarity; values nearer zero are better.")
        .def_prop_ro(
            "z_score",
            [](const PyCeAlignment& a) -> nb::object {
                // A missing score becomes None, which a caller can tell from a real score of zero.
                // The declared return type is needed because the two branches return different
                // Python types.
                if (!a.value.z_score) return nb::none();
                return nb::float_(*a.value.z_score);
            },
            "The empirical significance estimate, when a calibration profile was chosen.",
            nb::sig("def z_score(self, /) -> float | None"))
        .def_prop_ro(
            "rmsd", [](const PyCeAlignment& a) { return a.value.rmsd; },
            "RMSD of the correspondence after one shared rigid fit.")
        .def("__len__", [](const PyCeAlignment& a) { return a.value.reference_indices.size(); })
        .def("__repr__", [](const PyCeAlignment& a) {
            char rmsd[64];
            // Three decimals: 120 aligned atoms with an RMSD of 1.23456 print as
            // CeAlignment(aligned=120, rmsd=1.235).
            std::snprintf(rmsd, sizeof rmsd, "%.3f", a.value.rmsd);
            return "CeAlignment(aligned=" + std::to_string(a.value.reference_indices.size()) + ", rmsd=" + rmsd + ")";
        });
    attach(m, ce);

    nb::class_<PyCadScore> cad(declared_scope(k_module), "CadScore",
                               "The contact-area difference score of a model against a reference.");
    cad.def_prop_ro(
           "score", [](const PyCadScore& s) { return s.value.score; }, "The global score in `[0, 1]`.")
        .def_prop_ro(
            "reference_area", [](const PyCadScore& s) { return s.value.reference_area; },
            "The reference area, the global denominator.")
        .def_prop_ro(
            "lost_area", [](const PyCadScore& s) { return s.value.lost_area; },
            "The capped area difference, the global numerator.")
        .def("contacts", &cad_contacts, nb::sig("def contacts(self) -> korvalin.Table"),
             "Every reference contact and its contribution. Columns: `first`, `second`, `reference_area`, "
             "`model_area`, `lost_area`.")
        .def("local", &cad_local, nb::sig("def local(self) -> korvalin.Table"),
             "The score of each residue. Columns: `residue`, `reference_area`, `lost_area`, `score`.")
        .def("__repr__", [](const PyCadScore& s) {
            // Rounded for display only, so a score of 0.81234 shows as 0.8123 while the property
            // returns the full double.
            return "CadScore(score=" + repr_text::fixed(s.value.score, 4) +
                   ", reference_area=" + repr_text::fixed(s.value.reference_area, 3) +
                   ", lost_area=" + repr_text::fixed(s.value.lost_area, 3) + ")";
        });
    attach(m, cad);

    nb::class_<PyContactSimilarity> similarity(declared_scope(k_module), "ContactSimilarity",
                                               "Overlap of two residue contact maps.");
    similarity
        .def_prop_ro(
            "shared", [](const PyContactSimilarity& s) { return s.value.shared; }, "Contacts present in both maps.")
        .def_prop_ro(
            "union", [](const PyContactSimilarity& s) { return s.value.union_; }, "Contacts present in either.")
        .def_prop_ro(
            "jaccard", [](const PyContactSimilarity& s) { return s.value.jaccard; },
            "`shared / union`; one when both maps are empty.")
        .def("__repr__", [](const PyContactSimilarity& s) {
            // The C++ field is union_ because union is a keyword; Python sees the plain name. Two
            // maps of two contacts with one in common print shared=1, union=3, jaccard=0.3333.
            return "ContactSimilarity(shared=" + std::to_string(s.value.shared) +
                   ", union=" + std::to_string(s.value.union_) + ", jaccard=" + repr_text::fixed(s.value.jaccard, 4) +
                   ")";
        });
    attach(m, similarity);
}

}  // namespace

void register_alignment_and_contacts(nb::module_& m) {
    // nb::cast can wrap only registered types, so the result classes have to be registered before
    // any of the functions below is called.
    register_classes(m);
    // Each default is written twice, in nb::arg, which takes effect, and in the nb::sig text,
    // which is only shown to users; a change has to be made in both, and here in the docstring
    // too. Arguments after kw_only must be named by the caller, and .none() lets context be passed
    // as None.
    m.def("ce_align", &ce_align, nb::arg("reference"), nb::arg("mobile"), nb::kw_only(), nb::arg("window_size") = 8,
          nb::arg("max_gap") = 30, nb::arg("max_paths") = 20, nb::arg("fragment_threshold") = -3.0,
          nb::arg("path_threshold") = -4.0, nb::arg("significance") = true, nb::arg("memory_limit") = 100000000,
          nb::arg("context").none() = nb::none(),
          nb::sig("def ce_align(reference: numpy.typing.NDArray[numpy.float32], mobile: "
                  "numpy.typing.NDArray[numpy.float32], *, window_size: int = 8, max_gap: int = 30, max_paths: int = "
                  "20, fragment_threshold: float = -3.0, path_threshold: float = -4.0, significance: bool = True, "
                  "memory_limit: int = 100000000, context: korvalin.ExecutionContext | None = None) -> "
                  "list[korvalin.compare.CeAlignment]"),
          "Combinatorial-extension alignments of two sets of guide atoms (for instance C-alpha), best first: the "
          "most atoms aligned, then the least RMSD.\n\n"
          "The defaults are the original CE search: eight-atom fragments, gaps up to 30, 20 paths, fragment and "
          "path similarity thresholds of -3 and -4, and the original window-eight significance calibration. "
          "`significance=False` reports no z-score. `memory_limit` bounds the search workspace in bytes.");
    m.def("contact_areas", &contact_areas, nb::arg("positions"), nb::arg("radii"), nb::arg("residues"), nb::kw_only(),
          nb::arg("probe") = 1.4, nb::arg("density") = 4.0, nb::arg("context").none() = nb::none(),
          nb::sig("def contact_areas(positions: numpy.typing.NDArray[numpy.float32], radii: "
                  "numpy.typing.NDArray[numpy.float32], residues: numpy.typing.NDArray[numpy.uint32], *, probe: float "
                  "= 1.4, density: float = 4.0, context: korvalin.ExecutionContext | None = None) -> korvalin.Table"),
          "Contact areas between residues: the surface area on each atom's solvent-expanded sphere that lies "
          "inside a neighbouring atom's, summed by residue pair.\n\n"
          "`residues` gives each atom's residue identifier (an integer you choose so that two structures to be "
          "compared use the same ones). Columns: `first`, `second`, `area`.");
    // The signature names a table or a mapping, but the arguments arrive as bare handles, so a
    // wrong type shows up only when areas() looks up a column.
    m.def("cad_score", &cad_score, nb::arg("reference"), nb::arg("model"),
          nb::sig("def cad_score(reference: korvalin.Table | typing.Mapping[str, "
                  "numpy.typing.NDArray[typing.Any]], model: korvalin.Table | typing.Mapping[str, "
                  "numpy.typing.NDArray[typing.Any]]) -> korvalin.compare.CadScore"),
          "CAD score of a model's contact areas against a reference's.\n\n"
          "Each argument has columns `first`, `second` and `area` (as `contact_areas` returns), with residue "
          "identifiers that mean the same residue in both.");
    m.def("contact_similarity", &contact_similarity, nb::arg("first"), nb::arg("second"),
          nb::sig("def contact_similarity(first: numpy.typing.NDArray[numpy.uint32], second: "
                  "numpy.typing.NDArray[numpy.uint32]) -> korvalin.compare.ContactSimilarity"),
          "Jaccard overlap of two contact maps, each an `(n, 2)` array of residue pairs; the order within a pair "
          "does not matter.");
}

}  // namespace korvalin::python::compare_bindings
