// korvalin.analysis: the direct (not policy-governed) hydrogen-bond
// searches, hydrogen_bond_candidates with its options class and
// heavy_atom_hydrogen_bonds. Arguments are converted in signature order on
// the calling thread (role tables are chosen and read there too); the search
// runs on one worker thread per call and its table is copied once into a
// Table of read-only columns.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "analysis/interaction/hbond_candidates.hpp"
#include "analysis/interaction/heavy_hbonds.hpp"
#include "analysis/interaction/heavy_role_table.hpp"
#include "chem/tables/table_store.hpp"
#include "spatial/model/types.hpp"
#include "python/common/arguments.hpp"
#include "python/common/backend.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/common/governed.hpp"
#include "python/root/policy.hpp"
#include "python/analysis/fillers.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/structure.hpp"
#include "python/root/table.hpp"

namespace nb = nanobind;

namespace korvalin::python::hbond_direct {
namespace {

using analysis::HydrogenBondCandidateOptions;
using korvalin::spatial::SpatialBackend;

// HydrogenBondCandidateOptions: one immutable options record.
struct PyCandidateOptions {
    // Filled once by `__init__`, after the checks have passed, and bound without a property or
    // setter, so Python code cannot change it later.
    HydrogenBondCandidateOptions options;
};

// The class text and the `__init__` signature below repeat this number as plain text, so a new
// default has to be written there too.
constexpr std::uint64_t k_default_maximum_candidates = 2'000'000;
// This is 2^32 - 1, the largest unsigned 32-bit value. The count is read as 64 bits, so 4294967296
// arrives intact and is refused by check_options instead of wrapping to 0.
constexpr std::uint64_t k_largest_maximum = 4'294'967'295ULL;

// The cast goes by numeric value, so the result of backend::parse and SpatialBackend must keep the
// same numbering; reordering one of them would silently pick another backend.
SpatialBackend parsed_backend(const std::string& word) { return static_cast<SpatialBackend>(backend::parse(word)); }

// The option checks of the constructor (the search makes them again).
void check_options(const HydrogenBondCandidateOptions& o) {
    // The comparison with 0 already turns away NaN, zero and negative distances; isfinite is what
    // stops positive infinity.
    const bool distance_ok = std::isfinite(o.max_distance) && o.max_distance > 0.0f;
    const bool count_ok = o.maximum_candidates >= 1 && o.maximum_candidates <= k_largest_maximum;
    if (!distance_ok || !count_ok) {
        // A bad distance and a bad count give the same error kind, so the error does not tell
        // which of the two failed.
        throw error::kernel(analysis::HydrogenBondError::of(analysis::HydrogenBondError::Kind::InvalidOptions));
    }
}

// The values are positional: distance, count, backend, in the order of the struct's fields. They
// must match the keyword defaults of `__init__`, so that passing no options equals passing a
// default-built object.
HydrogenBondCandidateOptions default_options() { return {3.5f, k_default_maximum_candidates, parsed_backend("auto")}; }

template <class T>
std::span<const T> all(const std::vector<T>& values) {
    // The span borrows the vector's memory, so the vector has to live until the table has been
    // built. The callers below pass columns of `found`, a local that outlives the builder chain.
    return values;
}

nb::object candidates(nb::handle structure, nb::handle start, nb::handle end, nb::handle options, nb::handle context) {
    const PyStructure& s = arguments::instance<PyStructure>(structure, "Structure", "structure");
    // The results of these two calls are dropped: they run here so that a bad `start` or `end` is
    // reported before a bad `options` or `context`. The points themselves are taken further down.
    geometry::float32_matrix(start, "start");
    geometry::float32_matrix(end, "end");
    const PyCandidateOptions* given = nullptr;
    if (!options.is_none())
        given = &arguments::instance<PyCandidateOptions>(options, "HydrogenBondCandidateOptions", "options");
    // Also called only for its error, so a wrong context is reported before the search is set up;
    // the same handle goes to execution::run later.
    execution::context_from(context);
    const core::Structure handle = s.handle;
    // The arrays are read in place, so `from` and `to` must stay alive as named locals until the
    // search has returned.
    const geometry::Points from = geometry::coordinates(start);
    const geometry::Points to = geometry::coordinates(end);
    // The options are copied out of the Python object, so the worker reads a local value and not
    // the caller's object.
    const HydrogenBondCandidateOptions chosen = given != nullptr ? given->options : default_options();
    // The lambda captures locals by reference and runs on a worker thread. That holds because
    // execution::run hands back the finished result, so this frame is still there while the search
    // reads them.
    auto found = execution::run(context, [&](core::ExecutionContext& ctx) {
        return analysis::hydrogen_bond_candidates_over_segment(handle, from.points(), to.points(), chosen, ctx);
    });
    if (!found) throw error::kernel(found.error());
    // The row count is fixed first, and each of the three columns must have that many entries; row
    // i of all three together is one candidate.
    return TableBuilder(found->size())
        .indices("donor", all(found->donor))
        .indices("hydrogen", all(found->hydrogen))
        .indices("acceptor", all(found->acceptor))
        .finish();
}

// The role table of a call and its identity text.
chem::SharedTable<analysis::HeavyRoleTable> role_table(const std::optional<std::string>& text,
                                                       const std::optional<std::string>& file) {
    // The test is on presence, not content: an empty `role_table` string given along with a
    // `role_file` still counts as both.
    if (text && file) throw error::plain("KorvalinValueError", "give role_table or role_file, not both");
    // An empty string is present too, so it goes to the decoder and does not fall back to the
    // profile's table.
    if (text) {
        // This identity is what `Table.applied["roles"]` shows for a table passed as text: the
        // argument's name and "python argument" as its source, with dashes for version and
        // licence.
        chem::TableIdentity identity = chem::TableIdentity::supplied("role_table", "-", "python argument", "-");
        auto decoded = analysis::HeavyRoleTable::decode(*text, identity);
        if (!decoded) throw error::plain("KorvalinValueError", decoded.error().display());
        // Moved only after decoding, because decode is given the same identity; moving it earlier
        // would hand decode an emptied one.
        decoded->identity = std::move(identity);
        // Wrapped in the same shared type the store returns, so the caller handles both routes
        // alike. This table belongs to the call and is not put in the store.
        return std::make_shared<const chem::Provided<analysis::HeavyRoleTable>>(std::move(*decoded));
    }
    // With no file the store receives nullopt and picks the table the profile names. The
    // string_view borrows from `file`, which the caller keeps alive during the call.
    auto selected = chem::TableStore::global()->select<analysis::HeavyRoleTable>(
        file ? std::optional<std::string_view>(*file) : std::nullopt, analysis::HeavyRoleTable::file_option);
    if (!selected) throw error::kernel(selected.error());
    return std::move(selected->table);
}

std::optional<std::string> optional_text(nb::handle value, const char* name) {
    // None becomes an absent value while "" stays a present one, a difference that role_table
    // relies on.
    if (value.is_none()) return std::nullopt;
    return arguments::text(value, name);
}

nb::object heavy_atom_bonds(nb::handle structure, nb::handle max_distance, nb::handle min_distance,
                            nb::handle min_acceptor_angle, nb::handle covalent_distance,
                            nb::handle include_same_residue, nb::handle include_sulfur, nb::handle role_text,
                            nb::handle role_file, nb::handle backend, nb::handle context) {
    const PyStructure& s = arguments::instance<PyStructure>(structure, "Structure", "structure");
    analysis::HeavyAtomHydrogenBondOptions options;
    // The three distances pass through governed::single on their way into the options; the angle
    // below is stored as arguments::real returns it.
    options.max_distance = governed::single(arguments::real(max_distance, "max_distance"));
    options.min_distance = governed::single(arguments::real(min_distance, "min_distance"));
    // None leaves the field as the options struct initialises it, which turns the angle test off.
    // The usual 90.0 comes from the binding's keyword default, not from here.
    if (!min_acceptor_angle.is_none())
        options.min_acceptor_angle = arguments::real(min_acceptor_angle, "min_acceptor_angle");
    options.covalent_distance = governed::single(arguments::real(covalent_distance, "covalent_distance"));
    options.include_same_residue = arguments::boolean(include_same_residue, "include_same_residue");
    options.include_sulfur = arguments::boolean(include_sulfur, "include_sulfur");
    const std::optional<std::string> text = optional_text(role_text, "role_table");
    std::optional<std::string> file;
    if (!role_file.is_none()) file = arguments::text_path(role_file, "role_file");
    const std::string word = arguments::text(backend, "backend");
    execution::context_from(context);
    // The word was converted to text before the context check but is parsed after it, so when both
    // are wrong the context error is the one raised.
    options.backend = parsed_backend(word);
    // Chosen after all other arguments are converted, so a bad argument fails before a table is
    // decoded or looked up. The local shared pointer keeps the table alive while the worker reads
    // it.
    const chem::SharedTable<analysis::HeavyRoleTable> table = role_table(text, file);
    // Taken from the table actually used, whichever way it was chosen, and later moved into the
    // result, so the output names its own roles.
    std::string applied = table->identity.display();
    const core::Structure handle = s.handle;
    auto found = execution::run(context, [&](core::ExecutionContext& ctx) {
        return analysis::heavy_atom_hydrogen_bonds(handle, table->table, options, ctx);
    });
    if (!found) throw error::kernel(found.error());
    // Distances are written as single-precision and angles as double-precision columns. An
    // acceptor without a covalent neighbour keeps its row with NaN as the angle, so readers must
    // not compare that column blindly.
    return TableBuilder(found->size())
        .indices("donor", all(found->donor))
        .indices("acceptor", all(found->acceptor))
        .singles("distance", all(found->distance))
        .doubles("acceptor_angle", all(found->acceptor_angle))
        .applied("roles", std::move(applied))
        .finish();
}

}  // namespace
}  // namespace korvalin::python::hbond_direct

namespace korvalin::python {

void bind_hbond_candidates(nb::module_& m) {
    using namespace hbond_direct;
    nb::class_<PyCandidateOptions> cls(
        declared_scope("korvalin.analysis"), "HydrogenBondCandidateOptions",
        "HydrogenBondCandidateOptions(*, max_distance=3.5, maximum_candidates=2000000, backend=\"auto\")");
    cls.def(
        "__init__",
        [](PyCandidateOptions* self, nb::handle max_distance, nb::handle maximum_candidates, nb::handle backend) {
            HydrogenBondCandidateOptions options;
            options.max_distance = governed::single(arguments::real(max_distance, "max_distance"));
            options.maximum_candidates = arguments::unsigned64(maximum_candidates, "maximum_candidates");
            const std::string word = arguments::text(backend, "backend");
            // Parsed before check_options, so an unknown backend word is reported ahead of a
            // distance or count out of range.
            options.backend = parsed_backend(word);
            check_options(options);
            // nanobind supplies raw storage for `self`, and the object is built in it only as the
            // last step. A conversion or check that throws earlier leaves no half-made options
            // object behind.
            new (self) PyCandidateOptions{options};
        },
        nb::kw_only(), nb::arg("max_distance") = 3.5, nb::arg("maximum_candidates") = k_default_maximum_candidates,
        nb::arg("backend") = "auto",
        nb::sig("def __init__(self, *, max_distance: float = 3.5, maximum_candidates: int = "
                "2000000, backend: str = 'auto') -> None"));
    cls.def("__repr__", [](const PyCandidateOptions& self) {
        const HydrogenBondCandidateOptions& o = self.options;
        return "HydrogenBondCandidateOptions(max_distance=" + repr_text::number(o.max_distance) +
               ", maximum_candidates=" + std::to_string(o.maximum_candidates) +
               ", backend=" + policy::snake(korvalin::spatial::backend_name(o.backend)) + ")";
    });
    attach(m, cls);

    // `options` and `context` accept None, and None for `options` selects default_options(). The
    // other three lack `.none()`, so nanobind refuses None for them before `candidates` runs.
    m.def("hydrogen_bond_candidates", &candidates, nb::arg("structure"), nb::arg("start"), nb::arg("end"),
          nb::kw_only(), nb::arg("options").none() = nb::none(), nb::arg("context").none() = nb::none(),
          nb::sig("def hydrogen_bond_candidates(structure: korvalin.Structure, start: "
                  "numpy.typing.NDArray[numpy.float32], end: numpy.typing.NDArray[numpy.float32], *, options: "
                  "korvalin.analysis.HydrogenBondCandidateOptions | None = None, context: korvalin.ExecutionContext | "
                  "None = None) -> korvalin.Table"),
          "Donor-hydrogen-acceptor triples whose donor and acceptor come within `max_distance` of each other\n"
          "while every atom moves on a straight line from `start` to `end`.\n\n"
          "`start` and `end` are borrowed C-contiguous float32 (n, 3) coordinate arrays, one row per atom of\n"
          "`structure`, read in place; donors and acceptors are the structure's existing CCD roles. Atom\n"
          "indices are the structure's own rows: no conformer is removed and nothing is reindexed. Each\n"
          "candidate still needs instantaneous geometric filtering (angles, hydrogen distances).");
}

void bind_hbond_heavy(nb::module_& m) {
    using namespace hbond_direct;
    const auto none = nb::none();
    // The text in nb::sig replaces the generated signature, so each default stands both here and
    // there and must be changed in both. With these defaults a pair at 3.0 with an acceptor angle
    // of 120 qualifies, while one at 2.1, or at 3.0 with 85 degrees, does not.
    m.def("heavy_atom_hydrogen_bonds", &heavy_atom_bonds, nb::arg("structure"), nb::kw_only(),
          nb::arg("max_distance") = 3.5, nb::arg("min_distance") = 2.2, nb::arg("min_acceptor_angle").none() = 90.0,
          nb::arg("covalent_distance") = 1.9, nb::arg("include_same_residue") = false,
          nb::arg("include_sulfur") = false, nb::arg("role_table").none() = none, nb::arg("role_file").none() = none,
          nb::arg("backend") = "auto", nb::arg("context").none() = none,
          nb::sig("def heavy_atom_hydrogen_bonds(structure: korvalin.Structure, *, max_distance: "
                  "float = 3.5, min_distance: float = 2.2, min_acceptor_angle: float | None = 90.0, covalent_distance: "
                  "float = 1.9, include_same_residue: bool = False, include_sulfur: bool = False, role_table: str | "
                  "None = None, role_file: str | os.PathLike[str] | None = None, backend: str = \"auto\", context: "
                  "korvalin.ExecutionContext | None = None) -> korvalin.Table"),
          "Hydrogen bonds judged from heavy atoms alone, for structures without modelled hydrogens.\n\n"
          "Donor and acceptor roles come from residue and atom names through a role table, not from\n"
          "hydrogens; a bond needs a donor-acceptor distance in [min_distance, max_distance] and, unless\n"
          "`min_acceptor_angle` is None, an angle at the acceptor of at least that many degrees (90.0 by\n"
          "default). Rows are sorted by `(donor, acceptor)`; `acceptor_angle` is NaN when the acceptor has\n"
          "no covalent neighbour. Periodic images are not supported.\n\n"
          "`role_table` (the table text) or `role_file` (a path or a table name) supplies the typing table;\n"
          "without either the table the profile names is used and none is built in (a missing one raises a\n"
          "coded error that says how to supply it). The text is parsed and validated natively.\n"
          "`Table.applied[\"roles\"]` names the table that applied: name, version, source and licence.");
}

}  // namespace korvalin::python
