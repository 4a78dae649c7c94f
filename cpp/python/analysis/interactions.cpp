// korvalin.analysis: the nine policy-governed interaction analyses, and the
// direct atom contacts of a structure or a selection.
//
// The governed front ends validate no number: they convert their arguments
// in signature order (angles stay 64-bit, other float options become the
// nearest 32-bit float), parse the backend word, build the kernel and hand
// it with a private copy of the policy to governed::run. Every result table
// is copied once into read-only columns, except the ContactTable of
// `contacts`, which is shared without a copy.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "analysis/governed/definition.hpp"
#include "analysis/governed/interactions.hpp"
#include "analysis/interaction/contact_table.hpp"
#include "chem/radii/atom_vectors.hpp"
#include "chem/tables/table_store.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure_data.hpp"
#include "python/common/arguments.hpp"
#include "python/common/backend.hpp"
#include "python/root/contact_table.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/governed.hpp"
#include "python/root/policy.hpp"
#include "python/analysis/fillers.hpp"
#include "python/root/selection.hpp"
#include "python/root/structure.hpp"
#include "python/root/table.hpp"
#include "python/common/radius_tables.hpp"

namespace nb = nanobind;

namespace korvalin::python::governed {
namespace {

namespace kernels = analysis::governed;
using korvalin::spatial::SpatialBackend;

}  // namespace

// Kept outside the unnamed namespace, like the two helpers below, because other binding files
// share it: the leaflet and radial front ends call it too. The result refers to the C++ object
// inside the Python Structure, which the caller's argument keeps alive for the length of the call;
// don't store it beyond that.
const PyStructure& structure_argument(nb::handle value, const char* name) {
    return arguments::instance<PyStructure>(value, "Structure", name);
}

// Reads the argument as a double first and narrows it afterwards, so 0.2 reaches the kernel as
// about 0.200000003 while 3.5 and 4.0 stay exact. It also serves areas and surface densities, so
// nothing in it may assume a length.
float distance_option(nb::handle value, const char* name) { return single(arguments::real(value, name)); }

// The order of steps decides which error a caller sees first. The backend must be text before the
// policy and context are converted, but the word itself is parsed last, so a bad policy is
// reported ahead of an unknown backend name.
Tail read_tail(std::optional<nb::handle> backend, nb::handle policy, nb::handle context) {
    // An empty optional means that the front end has no backend to read here. The text is copied
    // out now because it is parsed only after the other two arguments.
    std::optional<std::string> word;
    if (backend) word = arguments::text(*backend, "backend");
    // Auto is the value that remains when no backend was handed in, as for the ring analyses. The
    // context is stored as the borrowed handle, so a Tail must not outlive the call that made it.
    Tail out{SpatialBackend::Auto, policy::from_argument(policy), context};
    // The result is dropped on purpose: the call is made so that an error in converting the
    // context comes up here, before the backend word is parsed and before a kernel is built.
    execution::context_from(context);
    // The cast carries the parsed value over by number, so what backend::parse returns and
    // SpatialBackend must keep the same numbering. Reordering one of them alone would pick a
    // different backend without an error.
    if (word) out.backend = static_cast<SpatialBackend>(backend::parse(*word));
    return out;
}

namespace {

// Deduces the element type from the column, so a builder call needs no explicit span type. A const
// vector goes in and a view comes out: the vector must live until the builder has copied the
// column.
template <class T>
std::span<const T> all(const std::vector<T>& values) {
    return values;
}

// The table is taken by value, so its vectors live until finish() has returned and the views given
// to the builder stay valid. The column names are what Python callers index by, so renaming one
// changes the interface.
nb::object salt_bridge_table(analysis::SaltBridgeTable t) {
    return TableBuilder(t.size())
        .indices("anion", all(t.anion))
        .indices("cation", all(t.cation))
        .singles("distance", all(t.distance))
        .finish();
}

// The three atom columns of a row belong together, so the builder must get them from the same
// table in unchanged order. The angle is the one 64-bit column; the two distances are 32-bit like
// the options they are compared with.
nb::object hydrogen_bond_table(analysis::HydrogenBondTable t) {
    return TableBuilder(t.size())
        .indices("donor", all(t.donor))
        .indices("hydrogen", all(t.hydrogen))
        .indices("acceptor", all(t.acceptor))
        .singles("donor_acceptor_distance", all(t.donor_acceptor_distance))
        .singles("hydrogen_acceptor_distance", all(t.hydrogen_acceptor_distance))
        .doubles("angle_degrees", all(t.angle_degrees))
        .finish();
}

// Rows are made per ring, but only the ring's residue is a column. A residue with two aromatic
// rings, such as tryptophan, can therefore appear twice with the same cation residue, so the
// residue pair is not a unique key.
nb::object cation_pi_table(analysis::CationPiTable t) {
    return TableBuilder(t.size())
        .indices("cation_residue", all(t.cation_residue))
        .indices("ring_residue", all(t.ring_residue))
        .singles("distance", all(t.distance))
        .finish();
}

nb::object contact_map_table(analysis::ContactMap map) {
    // Only the contact list of the map becomes a table. The reference points into the by-value
    // parameter, which outlives the builder chain below.
    const analysis::ResidueContactTable& t = map.contacts;
    return TableBuilder(t.size())
        .indices("first_residue", all(t.first_residue))
        .indices("second_residue", all(t.second_residue))
        .singles("min_distance", all(t.min_distance))
        .finish();
}

nb::object pi_stacking_table(analysis::PiStackingTable t) {
    // The stacking kind is an enumeration, while an indices column takes 32-bit unsigned numbers,
    // so it is converted into a vector of its own. That vector must be declared before the builder
    // chain, which holds a view of it.
    std::vector<std::uint32_t> kind(t.kind.size());
    // The enumerator's number goes to Python as it is: a parallel pair gives 0 and a T-shaped pair
    // gives 1, as the docstring of pi_stacking promises. Renumbering the enumeration would change
    // the meaning of the column.
    for (std::size_t k = 0; k < kind.size(); ++k) kind[k] = static_cast<std::uint32_t>(t.kind[k]);
    return TableBuilder(t.size())
        .indices("first_residue", all(t.first_residue))
        .indices("second_residue", all(t.second_residue))
        .singles("centre_distance", all(t.centre_distance))
        .doubles("angle_degrees", all(t.angle_degrees))
        .singles("plane_distance", all(t.plane_distance))
        .singles("offset", all(t.offset))
        .indices("kind", all(kind))
        .finish();
}

// A row names the water and the two atoms it joins, with no distance or angle; a caller who needs
// the geometry of the two hydrogen bonds has to take it from another analysis.
nb::object water_bridge_table(analysis::WaterBridgeTable t) {
    return TableBuilder(t.size())
        .indices("water", all(t.water))
        .indices("first", all(t.first))
        .indices("second", all(t.second))
        .finish();
}

// Takes a reference because it has two uses: as the converter of contacts_by_definition, and as
// the last step of surface_contact_table with a temporary. It makes a plain Table with copied
// columns, so neither result depends on the ContactTable afterwards.
nb::object contact_columns(const analysis::ContactTable& t) {
    return TableBuilder(t.size())
        .indices("first", all(t.first))
        .indices("second", all(t.second))
        .singles("distance", all(t.distance))
        .finish();
}

// The surface kernel returns one record per contact, so the records are first turned into columns.
// The temporary table lives until contact_columns has returned, which is long enough for the
// builder to copy from it.
nb::object surface_contact_table(std::vector<analysis::Contact> contacts) {
    return contact_columns(analysis::contact_table_from(contacts));
}

// Moving the table hands its column buffers to the shared object, so the cost does not grow with
// the number of rows. The pointee is const because the Python side shares these same buffers and
// no holder may change them through the pointer.
nb::object shared_contacts(analysis::ContactTable t) {
    return contact_table::from_shared(std::make_shared<const analysis::ContactTable>(std::move(t)));
}

// hydrogen_bonds and water_bridges: the hydrogen-bond options (never
// periodic), the tail, then the kernel `make` builds from them.
template <class Make, class Convert>
nb::object hydrogen_bond_front(nb::handle structure, nb::handle max_distance, nb::handle min_angle, nb::handle backend,
                               nb::handle policy, nb::handle context, Make make, Convert convert) {
    // Both hydrogen-bond analyses run through this body, so they convert and report their
    // arguments in the same way and differ only in the kernel factory `make` and the table writer
    // `convert`. A change to the options here affects both.
    const PyStructure& s = structure_argument(structure);
    analysis::HydrogenBondGeometry options;
    options.maximum_donor_acceptor_distance = distance_option(max_distance, "max_distance");
    // Read without narrowing, unlike the distance above: the option is a double, so a limit such
    // as 120.1 is compared as the caller wrote it.
    options.minimum_angle_degrees = arguments::real(min_angle, "min_angle");
    // Set explicitly, so that the result does not hang on the default of the options type.
    options.periodic = false;
    Tail tail = read_tail(backend, policy, context);
    // The backend is known only once the tail has been read, and it has to be in the options
    // before `make` builds the kernel from them on the next line.
    options.spatial_backend = tail.backend;
    const auto kernel = make(options);
    return run(s, tail.policy, kernel, tail.context, convert);
}

// atom_contacts: every atom pair of a structure or a selection within the
// cutoff, as a shared ContactTable.
nb::object atom_contacts(nb::handle value, nb::handle cutoff, nb::handle backend, nb::handle context) {
    // The value comes first in the signature but is looked at last here, so a bad cutoff, backend
    // or context is raised before the type of the value is tested or a structure resolved.
    const double wide = arguments::real(cutoff, "cutoff");
    const std::string word = arguments::text(backend, "backend");
    execution::context_from(context);
    const auto chosen = static_cast<SpatialBackend>(backend::parse(word));
    const float narrow = single(wide);
    // Filled by both branches that go on; the remaining one throws, so the default-constructed
    // handle is never dereferenced.
    core::Structure structure;
    // Absent means the whole structure, which is not the same as present but empty: a Selection of
    // no atoms must search no atoms rather than fall back to all of them. Test the optional, not
    // the length of the list.
    std::optional<std::vector<std::uint32_t>> indices;
    if (nb::isinstance<PyStructure>(value)) {
        structure = PyStructure::require_resolved(nb::cast<const PyStructure&>(value));
    } else if (nb::isinstance<PySelection>(value)) {
        const auto& selection = nb::cast<const PySelection&>(value);
        // The structure is taken from the selection's own evaluated state, so the indices are used
        // with the atoms they were chosen from. Failure comes back as a value here and is raised
        // as a Python error on the next line.
        auto resolved = selection.evaluated.require_resolved_model();
        if (!resolved) throw error::from_diagnostic(resolved.error());
        structure = std::move(*resolved);
        // Copied, since the Selection belongs to the caller and may be used again; the search
        // below moves this copy away.
        indices = selection.indices;
    } else {
        // A Query or a query text ends here as well: with no structure attached there is nothing
        // to evaluate it on.
        throw error::plain("KorvalinTypeError", "value must be a Structure or structure-bound Selection");
    }
    // The body reads only the C++ values prepared above and touches no Python object; keep it so,
    // and do further argument conversion before this point. It captures by reference, so it has to
    // finish before this function returns.
    auto found = execution::run(context, [&](core::ExecutionContext& ctx) {
        // from_sorted relies on ascending indices, which the Selection supplies. The move empties
        // the list, so the body may run only once: a repeat would still find the optional set, but
        // with its list gone.
        const core::AtomSelection atoms = indices ? core::AtomSelection::from_sorted(std::move(*indices))
                                                  : core::AtomSelection::all(structure->atom_count());
        // The same group is given on both sides, which makes this a search within one set of
        // atoms. Separate groups would need two selections here.
        return analysis::collect_contacts(structure, atoms, atoms, chosen, nullptr, narrow, ctx);
    });
    // Search errors travel back as a value and become a Python exception only here, outside the
    // body passed to the runner.
    if (!found) throw error::kernel(found.error());
    return shared_contacts(std::move(*found));
}

}  // namespace
}  // namespace korvalin::python::governed

namespace korvalin::python {

// The four interaction front ends that the structural analyses' registration
// adds before its own: contact_map, pi_stacking, cation_pi, water_bridges.
void bind_interaction_maps(nb::module_& m) {
    using namespace governed;
    // One None object serves as the default of every policy and context below.
    const auto none = nb::none();

    // Cutoff and separation have no default, so a caller must state what counts as a contact; the
    // same holds for the other three analyses registered here, whereas salt_bridges and
    // hydrogen_bonds do supply defaults.
    m.def(
        "contact_map",
        [](nb::handle structure, nb::handle cutoff, nb::handle min_separation, nb::handle backend, nb::handle policy,
           nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            const float distance = distance_option(cutoff, "cutoff");
            // An unsigned conversion, because the value is compared with a difference between
            // residue rows, which has no sign.
            const std::uint32_t separation = arguments::unsigned32(min_separation, "min_separation");
            Tail tail = read_tail(backend, policy, context);
            // Built only when every argument has been converted, so a wrong type never reaches the
            // kernel. Bad numbers do get this far, as nothing above checks a range.
            const auto kernel = kernels::contact_map_kernel(distance, separation, tail.backend);
            return run(s, tail.policy, kernel, tail.context, contact_map_table);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("cutoff"), nb::arg("min_separation"), nb::arg("backend") = "auto",
        nb::arg("policy").none() = none, nb::arg("context").none() = none,
        nb::sig("def contact_map(structure: korvalin.Structure, *, cutoff: float, "
                "min_separation: int, backend: str = \"auto\", policy: korvalin.AnalysisPolicy | None = None, "
                "context: korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.Table]"),
        "Residue pairs within `cutoff` ångström of each other, with their closest atom distance.\n\n"
        "Two residues of one chain are kept only when their positions in the structure's residue order differ by\n"
        "more than `min_separation`: 0 keeps neighbours (i, i+1), 3 leaves out (i, i+3) and keeps (i, i+4). The\n"
        "positions are residue rows, not residue numbers. Residues of different chains are always kept, and two\n"
        "atoms of one residue never make a contact. The table has the columns `first_residue` (the smaller\n"
        "residue row), `second_residue` and `min_distance`.");

    m.def(
        "pi_stacking",
        [](nb::handle structure, nb::handle max_centre_distance, nb::handle max_parallel_angle,
           nb::handle min_perpendicular_angle, nb::handle policy, nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            analysis::PiStackingOptions options;
            options.maximum_centre_distance = distance_option(max_centre_distance, "max_centre_distance");
            // The two angle limits are separate and can leave a gap: with 30 and 60 degrees, a
            // ring pair at 45 degrees is neither parallel nor T-shaped and gives no row.
            options.maximum_parallel_angle = arguments::real(max_parallel_angle, "max_parallel_angle");
            options.minimum_perpendicular_angle = arguments::real(min_perpendicular_angle, "min_perpendicular_angle");
            // There is no backend keyword, so none is read; the backend in the tail stays at Auto
            // and is not passed to the kernel.
            Tail tail = read_tail(std::nullopt, policy, context);
            const auto kernel = kernels::pi_stacking_kernel(options);
            return run(s, tail.policy, kernel, tail.context, pi_stacking_table);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("max_centre_distance"), nb::arg("max_parallel_angle"),
        nb::arg("min_perpendicular_angle"), nb::arg("policy").none() = none, nb::arg("context").none() = none,
        nb::sig("def pi_stacking(structure: korvalin.Structure, *, max_centre_distance: float, "
                "max_parallel_angle: float, min_perpendicular_angle: float, policy: korvalin.AnalysisPolicy | None = "
                "None, context: korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.Table]"),
        "Ring-ring stacking between aromatic residues of CCD-annotated chemistry.\n\n"
        "Two rings of different residues are a pair when their centroids are at most `max_centre_distance`\n"
        "apart and one of two geometries holds:\n\n"
        "- parallel (`kind` 0): the angle between the ring planes is at most `max_parallel_angle`, the plane\n"
        "  distance (the mean of the two centroids' distances from the other ring's plane) is 3.0 to 4.5\n"
        "  angstrom, and the offset (the centre line's component within the planes) is at most 3.5 angstrom;\n"
        "- T-shaped (`kind` 1): the angle is at least `min_perpendicular_angle`, and the centre line is within\n"
        "  40 degrees of the nearer ring normal; the plane distance is then the larger of the two centroids'\n"
        "  distances from the other plane.\n\n"
        "The four fixed criteria are named in the provenance (`minimum_plane_distance`,\n"
        "`maximum_plane_distance`, `maximum_offset`, `maximum_t_face_angle`) beside the three arguments. The\n"
        "table has the columns `first_residue`, `second_residue`, `centre_distance`, `angle_degrees`,\n"
        "`plane_distance`, `offset` and `kind`. Plane fits use the named standard small-matrix eigensolver\n"
        "profile.");

    m.def(
        "cation_pi",
        [](nb::handle structure, nb::handle max_distance, nb::handle max_face_angle, nb::handle policy,
           nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            analysis::CationPiOptions options;
            options.maximum_distance = distance_option(max_distance, "max_distance");
            // Measured from the ring normal, so a smaller limit is stricter: with 30 degrees, a
            // cation 20 degrees off the normal can pair and one at 50 degrees cannot, however
            // close it is.
            options.maximum_face_angle = arguments::real(max_face_angle, "max_face_angle");
            // As in pi_stacking, the tail supplies just the policy and the context.
            Tail tail = read_tail(std::nullopt, policy, context);
            const auto kernel = kernels::cation_pi_kernel(options);
            return run(s, tail.policy, kernel, tail.context, cation_pi_table);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("max_distance"), nb::arg("max_face_angle"),
        nb::arg("policy").none() = none, nb::arg("context").none() = none,
        nb::sig("def cation_pi(structure: korvalin.Structure, *, max_distance: float, "
                "max_face_angle: float, policy: korvalin.AnalysisPolicy | None = None, context: "
                "korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.Table]"),
        "Cations over the face of an aromatic ring of another residue, from CCD-annotated chemistry.\n\n"
        "A cation is an atom of a residue whose annotated formal charge (`chemistry.annotate`) is\n"
        "positive, histidine atoms excepted (Lys NZ, Arg's guanidinium, a charged terminus, metal\n"
        "ions). A ring is an aromatic ring of the annotated chemistry, its centroid and plane fitted\n"
        "to its atoms. A cation and a ring pair when the distance from the cation to the ring\n"
        "centroid is at most `max_distance` angstrom and the line from the centroid to the cation\n"
        "lies within `max_face_angle` degrees of the ring normal (0 is straight over the face, 90\n"
        "in the ring's plane). Each (cation residue, ring) keeps its closest cation atom. The table\n"
        "has the columns `cation_residue` and `ring_residue` (residue rows of the policy's analysed\n"
        "system) and `distance` (angstrom, float32), ordered by cation residue, then ring residue\n"
        "and ring. Plane fits use the named standard small-matrix eigensolver profile.");

    m.def(
        "water_bridges",
        [](nb::handle structure, nb::handle max_distance, nb::handle min_angle, nb::handle backend, nb::handle policy,
           nb::handle context) {
            // The distance and angle limits describe the single hydrogen bonds from which a bridge
            // is made, not the separation of the two bridged atoms.
            return hydrogen_bond_front(structure, max_distance, min_angle, backend, policy, context,
                                       kernels::water_bridges_kernel, water_bridge_table);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("max_distance"), nb::arg("min_angle"), nb::arg("backend") = "auto",
        nb::arg("policy").none() = none, nb::arg("context").none() = none,
        nb::sig("def water_bridges(structure: korvalin.Structure, *, max_distance: float, "
                "min_angle: float, backend: str = \"auto\", policy: korvalin.AnalysisPolicy | None = None, context: "
                "korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.Table]"),
        "Pairs of non-solvent atoms bridged by one water, from hydrogen bonds.");
}

// Three of the four functions registered here take a policy and return an Analysis; atom_contacts
// takes none and returns the bare ContactTable.
void bind_governed_interactions(nb::module_& m) {
    using namespace governed;
    const auto none = nb::none();

    // The default distance is written twice, in the argument list and in the signature text. The
    // text replaces the one nanobind would generate and is not checked against the arguments, so
    // change both together; this goes for every default in these registrations.
    m.def(
        "salt_bridges",
        [](nb::handle structure, nb::handle max_distance, nb::handle backend, nb::handle policy, nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            const float distance = distance_option(max_distance, "max_distance");
            Tail tail = read_tail(backend, policy, context);
            const auto kernel = kernels::salt_bridges_kernel(distance, tail.backend);
            return run(s, tail.policy, kernel, tail.context, salt_bridge_table);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("max_distance") = 4.0, nb::arg("backend") = "auto",
        nb::arg("policy").none() = none, nb::arg("context").none() = none,
        nb::sig("def salt_bridges(structure: korvalin.Structure, *, max_distance: float = 4.0, backend: str = "
                "\"auto\", policy: korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = "
                "None) -> korvalin.Analysis[korvalin.Table]"),
        "Salt bridges between oppositely charged CCD atoms, under a policy.\n"
        "\n"
        "The value is a `Table` with one row per bridge: `anion` and `cation` (atom\n"
        "indices, uint32) and `distance` (angstrom, float32).");

    m.def(
        "hydrogen_bonds",
        [](nb::handle structure, nb::handle max_distance, nb::handle min_angle, nb::handle backend, nb::handle policy,
           nb::handle context) {
            // Calls the same front end as water_bridges, but with a factory and a table writer
            // that keep the single bonds as rows.
            return hydrogen_bond_front(structure, max_distance, min_angle, backend, policy, context,
                                       kernels::hydrogen_bonds_kernel, hydrogen_bond_table);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("max_distance") = 3.5, nb::arg("min_angle") = 120.0,
        nb::arg("backend") = "auto", nb::arg("policy").none() = none, nb::arg("context").none() = none,
        nb::sig("def hydrogen_bonds(structure: korvalin.Structure, *, max_distance: float = 3.5, min_angle: float = "
                "120.0, backend: str = \"auto\", policy: korvalin.AnalysisPolicy | None = None, context: "
                "korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.Table]"),
        "Hydrogen bonds from CCD donor and acceptor annotations, under a policy.\n"
        "\n"
        "The value is a `Table` with one row per bond: `donor`, `hydrogen` and `acceptor`\n"
        "(atom indices, uint32), `donor_acceptor_distance` and `hydrogen_acceptor_distance`\n"
        "(angstrom, float32) and `angle_degrees` (the donor-hydrogen-acceptor angle, float64).\n"
        "\n"
        "Roles come from `chemistry.annotate`: heavy atoms it left without a role (a component\n"
        "without a definition, such as a water model, or a name the definition lacks) are counted\n"
        "as missing, with one warning naming them, so such a result is partial. The atom indices\n"
        "index the system the policy analyses (its model, alternate locations and hydrogens), not\n"
        "`structure.atoms`: `Analysis.atom_origin` maps them to the structure's atom rows.");

    // The keyword-only marker stands after the cutoff, so `contacts(s, 5.0)` is valid, while
    // contact_map requires `cutoff=`. Moving the marker would break positional callers.
    m.def(
        "contacts",
        [](nb::handle structure, nb::handle cutoff, nb::handle backend, nb::handle policy, nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            const float distance = distance_option(cutoff, "cutoff");
            Tail tail = read_tail(backend, policy, context);
            const auto kernel = kernels::contacts_kernel(distance, tail.backend);
            // The converter decides the Python type of the value: shared_contacts gives a
            // ContactTable, where contact_columns would give a Table with the same three columns
            // but access by name in brackets.
            return run(s, tail.policy, kernel, tail.context, shared_contacts);
        },
        nb::arg("structure"), nb::arg("cutoff"), nb::kw_only(), nb::arg("backend") = "auto",
        nb::arg("policy").none() = none, nb::arg("context").none() = none,
        nb::sig("def contacts(structure: korvalin.Structure, cutoff: float, *, backend: str = \"auto\", policy: "
                "korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = None) -> "
                "korvalin.Analysis[korvalin.ContactTable]"),
        "Atom contacts under an explicit policy, with status, coverage and provenance.\n"
        "\n"
        "The value is a `ContactTable` with one row per pair of atoms within `cutoff`\n"
        "angstrom. Its columns are attributes (`value.first`, not `value[\"first\"]` as of\n"
        "a `Table`): `first` and `second` (atom indices, uint32, `first` < `second`) and\n"
        "`distance` (angstrom, float32).");

    // Bound by address, since its four handle parameters match the Python arguments one for one.
    // The argument names must follow the order of the C++ parameters, because nanobind pairs them
    // by position.
    m.def("atom_contacts", &atom_contacts, nb::arg("value"), nb::arg("cutoff"), nb::kw_only(),
          nb::arg("backend") = "auto", nb::arg("context").none() = none,
          nb::sig("def atom_contacts(value: korvalin.Structure | korvalin.Selection, cutoff: float, *, backend: str = "
                  "\"auto\", context: korvalin.ExecutionContext | None = None) -> korvalin.ContactTable"),
          "The `ContactTable` of every pair of atoms of a structure, or of a `Selection`, within\n"
          "`cutoff` ångström of each other, without a policy. Its columns are the attributes\n"
          "`first`, `second` and `distance` (`table.first`, not `table[\"first\"]` as of a `Table`).");
}

// The two functions differ in where the radii come from: surface_contacts settles one radius per
// atom before its kernel is built, while contacts_by_definition gives its kernel the table store
// and leaves the choice to the policy.
void bind_surface_contact_fronts(nb::module_& m) {
    using namespace governed;
    const auto none = nb::none();

    m.def(
        "surface_contacts",
        [](nb::handle structure, nb::handle tolerance, nb::handle probe, nb::handle surface_density,
           nb::handle minimum_area, nb::handle radii, nb::handle backend, nb::handle policy, nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            analysis::SurfaceContactOptions options;
            // Added to the sum of two radii: for radii of 1.7 and 1.5 and a tolerance of 0.5,
            // atoms up to 3.7 ångström apart pass the distance test, and the exposed-area test
            // then applies.
            options.tolerance = distance_option(tolerance, "tolerance");
            options.probe = distance_option(probe, "probe");
            options.surface_density = distance_option(surface_density, "surface_density");
            options.minimum_area = distance_option(minimum_area, "minimum_area");
            // Stays empty when the caller gave None, so that a radius choice left out can be told
            // from one that was named. The text is read before the tail to keep the order of the
            // signature.
            std::optional<std::string> radius_text;
            if (!radii.is_none()) radius_text = arguments::text(radii, "radii");
            Tail tail = read_tail(backend, policy, context);
            // The pointer is null when the caller gave no policy, although the tail holds a policy
            // value even then. Passing the tail's policy in both cases would hide from the radius
            // lookup whether the caller had chosen one.
            const tables::VdwUnderPolicy table =
                tables::radii_under(radius_text, policy.is_none() ? nullptr : &tail.policy);
            // An atom of unknown element has no radius, which the surface refuses.
            error::require_known_elements(s.handle.data());
            // Gives one radius per atom of the structure as it was passed in, so it depends on the
            // element check above having let every atom through.
            const std::vector<float> per_atom = chem::atom_radii(s.handle, table.table->table);
            // Filled in after the other options because the backend is parsed with the tail; it
            // must be set before the kernel is built from the options.
            options.backend = tail.backend;
            const auto kernel = kernels::surface_contacts_kernel(per_atom, options);
            return run(s, tail.policy, kernel, tail.context, surface_contact_table);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("tolerance"), nb::arg("probe"), nb::arg("surface_density"),
        nb::arg("minimum_area"), nb::arg("radii").none() = none, nb::arg("backend") = "auto",
        nb::arg("policy").none() = none, nb::arg("context").none() = none,
        nb::sig("def surface_contacts(structure: korvalin.Structure, *, tolerance: float, probe: "
                "float, surface_density: float, minimum_area: float, radii: str | None = None, backend: str = "
                "\"auto\", policy: korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None "
                "= None) -> korvalin.Analysis[korvalin.Table]"),
        "Atom pairs within `tolerance` ångström of touching whose facing surfaces are both exposed: the distance "
        "is at most the sum of the two radii plus `tolerance` and each atom keeps at least `minimum_area` Å² of "
        "solvent-accessible surface (probe `probe`, `surface_density` points per Å²); columns `first`, `second`, "
        "`distance`.");

    m.def(
        "contacts_by_definition",
        [](nb::handle structure, nb::handle backend, nb::handle surface_tolerance, nb::handle surface_density,
           nb::handle surface_minimum_area, nb::handle policy, nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            // The backend comes second in this signature, ahead of the surface settings, so its
            // text is read here instead of in read_tail. Only the type is checked now; the word is
            // parsed further down.
            const std::string word = arguments::text(backend, "backend");
            // These settings matter only when the policy defines contacts by surface; under a
            // distance definition they are still converted, so a wrong type is an error either
            // way.
            kernels::SurfaceSettings surface;
            surface.tolerance = distance_option(surface_tolerance, "surface_tolerance");
            surface.density = distance_option(surface_density, "surface_density");
            surface.minimum_area = distance_option(surface_minimum_area, "surface_minimum_area");
            // The backend is left out because its text has already been read; passing it again
            // would check it twice.
            Tail tail = read_tail(std::nullopt, policy, context);
            // Replaces the Auto that the tail was given. Parsing after the tail keeps the usual
            // order of errors: policy and context first, then an unknown backend word.
            tail.backend = static_cast<SpatialBackend>(backend::parse(word));
            // The kernel gets the process-wide table store rather than finished radii, because the
            // policy names the radius table and the kind of contact.
            const auto kernel = kernels::definition_contacts_kernel(tail.backend, surface, chem::TableStore::global());
            // The same column writer finishes surface_contacts, so both give a Table with `first`,
            // `second` and `distance`, and a caller can swap one for the other without touching
            // the code that reads the result.
            return run(s, tail.policy, kernel, tail.context, contact_columns);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("backend") = "auto", nb::arg("surface_tolerance") = 0.2,
        nb::arg("surface_density") = 4.0, nb::arg("surface_minimum_area") = 0.25, nb::arg("policy").none() = none,
        nb::arg("context").none() = none,
        nb::sig("def contacts_by_definition(structure: korvalin.Structure, *, backend: str = "
                "\"auto\", surface_tolerance: float = 0.2, surface_density: float = 4.0, surface_minimum_area: float "
                "= 0.25, policy: korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = "
                "None) -> korvalin.Analysis[korvalin.Table]"),
        "Atom contacts under the policy's `contact_def` and `vdw_radii`; with `distance:` and a tolerance, two "
        "atoms are in contact when their distance is at most the sum of their radii plus the tolerance and an "
        "atom whose element has no radius is missing coverage; with `surface:` and a probe, when their expanded "
        "surfaces touch and both keep an exposed patch; the three `surface_*` keywords only tune that surface "
        "test; columns `first`, `second`, `distance`.");
}

}  // namespace korvalin::python
