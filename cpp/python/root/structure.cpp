// The Python Structure: counts, repr, the zero-copy coordinate view, the
// per-atom column copies, the per-residue secondary-structure columns and the
// hierarchy views.
#include "python/root/structure.hpp"

#include <algorithm>
#include <array>
#include <vector>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/root/hierarchy.hpp"
#include "python/interop/atom_tables.hpp"
#include "python/root/native_source.hpp"
#include "python/root/fillers.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/secondary.hpp"
#include "python/root/table.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// The base object of a coordinate view: keeps the payload alive.
struct SnapshotOwner {
    // Shares the payload with the Structure it came from, so a NumPy view stays valid after the
    // Python Structure is gone.
    core::Structure handle;
};

// Both type handles are filled in by `bind_structure`. `wrap` and `coordinates` allocate instances
// from them, so neither may run before the binding has.
nb::handle structure_type;
nb::handle owner_type;

// Reads the coordinate table directly and has no ragged case: the shell of a ragged ensemble still
// knows how many models it has, which is why the `model_count` property skips the ragged check the
// other counts go through.
std::uint64_t model_count(const core::StructureData& d) { return d.coordinates.model_count(); }

// An array of `n` values of T owning its memory, filled by `fill(row)`.
template <class T, class Fill>
nb::object column(std::uint32_t n, Fill fill) {
    // With no rows one element is still allocated, so the array has a real pointer behind its
    // shape of (0,).
    auto* values = new T[n == 0 ? 1 : n];
    // The capsule takes ownership before the loop runs, so the buffer is freed if `fill` throws.
    // Afterwards the array refers to the capsule, and the buffer lives as long as the last array
    // that uses it.
    nb::capsule owner(values, [](void* p) noexcept { delete[] static_cast<T*>(p); });
    for (std::uint32_t row = 0; row < n; ++row) values[row] = fill(row);
    std::size_t shape[1] = {n};
    // Passing `owner` is what lets NumPy use `values` in place; the capsule's deleter must match
    // the `new T[]` above.
    return nb::cast(nb::ndarray<nb::numpy, T, nb::ndim<1>>(values, 1, shape, owner));
}

// True when the models do not share one atom axis; the shell then holds its models as separate
// structures in `ragged_models()`.
bool ragged(const core::StructureData& d) { return d.coordinates.is_ragged(); }

// This count and the three below give 0 for a ragged shell. Properties do not show that 0, because
// they pass through the `data` check in `bind_structure` first, which raises for such a shell.
std::uint32_t atom_count(const core::StructureData& d) { return ragged(d) ? 0 : d.atom_count(); }
std::uint64_t residue_count(const core::StructureData& d) { return ragged(d) ? 0 : d.topology.residues.size(); }
std::uint64_t chain_count(const core::StructureData& d) { return ragged(d) ? 0 : d.topology.chains.size(); }
std::uint64_t bond_count(const core::StructureData& d) { return ragged(d) ? 0 : d.bonds.size(); }

// A ragged ensemble's shell holds no atoms itself: its models' counts are
// listed instead, so that the shell does not read as an empty structure.
std::string ragged_repr(const core::StructureData& d) {
    // One entry per model in model order, so position i of each of the three lists describes the
    // same model.
    std::vector<std::uint64_t> chains, residues, atoms;
    for (const core::Structure& model : d.coordinates.ragged_models()) {
        chains.push_back(chain_count(model.data()));
        residues.push_back(residue_count(model.data()));
        atoms.push_back(atom_count(model.data()));
    }
    // Two models of 10 and 12 atoms give models=2 and an atom list holding 10 and 12, not a sum.
    return "Structure(models=" + std::to_string(model_count(d)) + ", ragged=True, chains=" + repr_text::list(chains) +
           ", residues=" + repr_text::list(residues) + ", atoms=" + repr_text::list(atoms) + ")";
}

// Does not raise on a ragged ensemble, unlike the count properties, so such a structure can still
// be printed in a session or a traceback.
std::string repr(const core::StructureData& d) {
    if (ragged(d)) return ragged_repr(d);
    return "Structure(models=" + std::to_string(model_count(d)) + ", chains=" + std::to_string(chain_count(d)) +
           ", residues=" + std::to_string(residue_count(d)) + ", atoms=" + std::to_string(atom_count(d)) + ")";
}

// Builds the view in three steps: resolve the structure to one atom axis, wrap a handle to it in a
// Python owner object, then point a NumPy array at the positions with that owner as its base. A
// ragged ensemble raises in the first step.
nb::object coordinates(const PyStructure& self) {
    core::Structure resolved = PyStructure::require_resolved(self);
    nb::object owner = nb::inst_alloc(owner_type);
    // The handle is constructed in place in the memory nanobind allocated. It has to be a handle
    // of its own, since `resolved` is a local that ends with this call while the array goes on
    // reading the payload.
    new (nb::inst_ptr<SnapshotOwner>(owner)) SnapshotOwner{resolved};
    // Marks the instance as constructed, so nanobind runs the destructor, and with it releases the
    // payload, when the last array drops the owner.
    nb::inst_mark_ready(owner);
    // Stands in as the data pointer when there are no atoms. It is static because the returned
    // array keeps the address, though its shape of (0, 3) means no element is read.
    static const float empty[3] = {0, 0, 0};
    std::span<const core::Vec3f> positions = resolved.positions();
    // The view treats the positions as one flat run of floats, three per atom, starting at the
    // first atom's x. That holds only while `Vec3f` is exactly three packed floats.
    const float* data = positions.empty() ? empty : positions.front().data();
    std::size_t shape[2] = {positions.size(), 3};
    // The `const float` element type is what makes the array read-only in Python; a plain `float`
    // would let callers write into the shared snapshot.
    return nb::cast(nb::ndarray<nb::numpy, const float, nb::ndim<2>>(data, 2, shape, owner));
}

template <class Read>
nb::object float_column(const core::StructureData& d, Read read) {
    // `d` only has to outlive this call: `column` reads every row before it returns and the array
    // holds copies.
    const core::StructureData* data = &d;
    return column<float>(atom_count(d), [&](std::uint32_t row) {
        // `read` returns an optional, and an absent value becomes NaN rather than 0, which would
        // pass for a recorded occupancy or B-factor.
        std::optional<float> v = read(core::AtomRef(*data, core::AtomIndex(row)));
        return v ? *v : std::numeric_limits<float>::quiet_NaN();
    });
}

// One row per atom with parameters: "atom", then U11, U22, U33, U12, U13, U23.
nb::object anisotropy(const core::StructureData& d) {
    // Turns the per-atom tensors into one column per component. The table has its own rows, one
    // per atom with parameters, so a row number here is not an atom row; the "atom" column gives
    // that.
    const core::AnisotropyTable& table = d.anisotropy;
    // Not available means nothing is known, and gives None. An available table without rows goes
    // on and gives a table of zero rows.
    if (!table.available()) return nb::none();
    // Limits the rows to those that have both an atom and a tensor, so neither span is read past
    // its end.
    const std::size_t n = std::min(table.atoms().size(), table.tensors().size());
    std::vector<std::uint32_t> atoms(n);
    std::array<std::vector<float>, 6> u;
    for (auto& column : u) column.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        atoms[i] = table.atoms()[i].value();
        // Transposes: `u[k]` collects component k of all rows. With two rows, `u[0]` holds the u11
        // of both and `u[5]` the u23 of both, in the order of `names` below.
        for (std::size_t k = 0; k < 6; ++k) u[k][i] = table.tensors()[i][k];
    }
    // The builder is told the row count up front, and the columns added below all have this
    // length.
    TableBuilder builder(n);
    builder.indices("atom", atoms);
    static constexpr const char* names[6] = {"u11", "u22", "u33", "u12", "u13", "u23"};
    for (std::size_t k = 0; k < 6; ++k) builder.singles(names[k], u[k]);
    return builder.finish();
}

// Payloads of at most this many atoms, in one model, are dropped later
// without the lock: a few hundred kilobytes kept at most per thread.
constexpr std::uint32_t k_dropped_later_atoms = 4096;

}  // namespace

// Decides where the payload is released. Small payloads without a budget reservation are handed to
// `keep_to_drop`; for all others the body does nothing and the `handle` member releases its
// reference right after it, on this thread. The body runs before the members are destroyed, so
// `handle` is still usable here.
PyStructure::~PyStructure() {
    const auto& data = handle.shared_data();
    // A payload charged to a memory budget is let go at once, so that the
    // budget sees its bytes back when the Python object goes.
    if (data && !data->reservation && data->atom_count() <= k_dropped_later_atoms &&
        data->coordinates.model_count() <= 1) {
        // The limits are inclusive: a single model of 4096 atoms is kept for later, one of 4097
        // atoms or a structure with two models is not. A handle without a payload is skipped by
        // the null test above.
        execution::keep_to_drop(handle);
    }
}

// Allocates the Python object first and constructs the C++ part inside it, so the structure is
// moved straight into place. `smarts_target` starts out null.
nb::object PyStructure::wrap(core::Structure structure) {
    nb::object object = nb::inst_alloc(structure_type);
    new (nb::inst_ptr<PyStructure>(object)) PyStructure{std::move(structure)};
    // Without this nanobind would treat the instance as unconstructed: methods could not use it
    // and the destructor would not run.
    nb::inst_mark_ready(object);
    return object;
}

// Forwards to the overload on the core structure, so both raise the same error.
core::Structure PyStructure::require_resolved(const PyStructure& object) { return require_resolved(object.handle); }

core::Structure PyStructure::require_resolved(const core::Structure& structure) {
    // Returns a result that holds either the structure or a diagnostic. The diagnostic is turned
    // into the Python exception here, so callers may use the returned structure without a check.
    auto resolved = structure.require_resolved_model();
    if (!resolved) throw error::from_diagnostic(resolved.error());
    return std::move(*resolved);
}

// Registers the view owner and the Structure class, fills in the two type handles and adds the
// members. The members fall into two groups: those that read atoms, residues, chains or bonds go
// through the `data` lambda, while `model_count`, `cell`, `metadata` and `__repr__` read the
// handle directly and so work on a ragged ensemble too.
void bind_structure(nb::module_& m) {
    nb::class_<SnapshotOwner> owner(declared_scope("korvalin"), "SnapshotOwner");
    owner_type = owner;
    // Returned only: not an attribute of the module.

    nb::class_<PyStructure> cls(declared_scope("korvalin"), "Structure",
                                "An immutable snapshot of a molecular structure: its models, chains, residues and "
                                "atoms,\nwith the atom columns as NumPy arrays (`coordinates` without a copy). Made by "
                                "`read`;\nedits (`edit()`) give new structures.");
    // From here on `wrap` can create Structures.
    structure_type = cls;
    // The shell of a ragged ensemble has no atom axis of its own: every member
    // that reads atoms, residues, chains or bonds raises the error that names
    // `ragged_models` instead of answering as if the structure were empty.
    auto data = [](const PyStructure& s) -> const core::StructureData& {
        // Called only for the exception it raises; the result is dropped. An ordinary structure
        // skips the call and its data is returned as it is.
        if (ragged(s.handle.data())) (void)PyStructure::require_resolved(s);
        return s.handle.data();
    };
    // The lambdas below capture `data` by value, since they outlive this function. `data` itself
    // captures nothing, so the copies cannot dangle.
    cls.def_prop_ro(
           "atom_count", [=](const PyStructure& s) { return atom_count(data(s)); },
           "The number of atoms; a ragged ensemble raises an error naming `ragged_models`.")
        .def_prop_ro(
            "bond_count", [=](const PyStructure& s) { return bond_count(data(s)); },
            "The number of bonds; a ragged ensemble raises an error naming `ragged_models`.")
        .def_prop_ro(
            "chain_count", [=](const PyStructure& s) { return chain_count(data(s)); },
            "The number of chains; a ragged ensemble raises an error naming `ragged_models`.")
        .def_prop_ro(
            "residue_count", [=](const PyStructure& s) { return residue_count(data(s)); },
            "The number of residues; a ragged ensemble raises an error naming `ragged_models`.")
        .def_prop_ro(
            "model_count", [](const PyStructure& s) { return model_count(s.handle.data()); },
            nb::sig("def model_count(self, /) -> int"), "The number of models.")
        .def("__repr__", [](const PyStructure& s) { return repr(s.handle.data()); })
        .def_prop_ro(
            "bonds",
            [=](const PyStructure& s) {
                (void)data(s);
                // `data(s)` on the line before is there only for its ragged check; the table is
                // built from the handle. `annotations` and `entities` below use the same pattern,
                // and without it they would answer from the empty shell.
                return bond_table(s.handle);
            },
            "The chemical bonds as an Arrow table (a new BondTable on each access).",
            nb::sig("def bonds(self, /) -> korvalin.BondTable"))
        .def_prop_ro(
            "atoms",
            [=](const PyStructure& s) { return hierarchy::atoms(s.handle.shared_data(), 0, atom_count(data(s))); },
            nb::sig("def atoms(self, /) -> korvalin.Atoms"),
            "The atoms in row order; a ragged ensemble raises an error naming `ragged_models`.")
        .def_prop_ro(
            "residues",
            [=](const PyStructure& s) {
                // The view is given the shared payload and the full row range from 0, not the
                // Python Structure, so it does not depend on that object staying alive.
                return hierarchy::residues(s.handle.shared_data(), 0, residue_count(data(s)));
            },
            nb::sig("def residues(self, /) -> korvalin.Residues"),
            "The residues in row order; a ragged ensemble raises an error naming `ragged_models`.")
        .def_prop_ro(
            "chains",
            [=](const PyStructure& s) { return hierarchy::chains(s.handle.shared_data(), 0, chain_count(data(s))); },
            nb::sig("def chains(self, /) -> korvalin.Chains"),
            "The chains in row order; a ragged ensemble raises an error naming `ragged_models`.")
        .def_prop_ro(
            "cell",
            [](const PyStructure& s) -> nb::object {
                const auto& cell = s.handle.data().cell;
                // The first test must come first, as an absent cell cannot be asked whether it is
                // a placeholder. Both cases look the same from Python.
                if (!cell || cell->is_placeholder()) return nb::none();
                return crystal::unit_cell(*cell);
            },
            "The crystallographic cell, or `None` when the file defines none; the placeholder\n"
            "unit cube some files write is not reported as a cell.",
            nb::sig("def cell(self, /) -> korvalin.crystal.UnitCell | None"))
        .def_prop_ro(
            "anisotropy", [=](const PyStructure& s) { return anisotropy(data(s)); },
            "Anisotropic displacement (U11 .. U23, square angstrom), one row per atom that has\n"
            "parameters; `None` when the file did not say whether any exist, an empty table\n"
            "when it said there are none.",
            nb::sig("def anisotropy(self, /) -> korvalin.Table | None"))
        .def_prop_ro(
            "metadata", [](const PyStructure& s) { return hierarchy::metadata(s.handle.shared_data()); },
            "Entry-level facts: identifier, title, method, resolution.",
            nb::sig("def metadata(self, /) -> korvalin.EntryMetadata"))
        .def_prop_ro(
            "annotations",
            [=](const PyStructure& s) {
                (void)data(s);
                return hierarchy::annotations(s.handle.shared_data());
            },
            "Custom per-atom columns, such as partial charges or confidence scores.",
            nb::sig("def annotations(self, /) -> korvalin.Annotations"))
        .def_prop_ro(
            "entities",
            [=](const PyStructure& s) {
                (void)data(s);
                return hierarchy::entities(s.handle.shared_data());
            },
            "The distinct chemical species of the structure.", nb::sig("def entities(self, /) -> korvalin.Entities"))
        .def_prop_ro("coordinates", &coordinates,
                     "The atom positions as a read-only float32 (atoms, 3) view of the snapshot; nothing is copied.",
                     nb::sig("def coordinates(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "elements",
            [=](const PyStructure& s) {
                const core::StructureData& d = data(s);
                // 0 is free to mean unknown because atomic numbers start at 1: carbon gives 6, an
                // atom without an element gives 0.
                return column<std::uint8_t>(atom_count(d), [&](std::uint32_t row) -> std::uint8_t {
                    auto e = core::AtomRef(d, core::AtomIndex(row)).element();
                    return e ? e->atomic_number() : 0;
                });
            },
            "The atomic number of every atom, 0 for an unknown element (a new array).",
            nb::sig("def elements(self, /) -> numpy.typing.NDArray[numpy.uint8]"))
        .def_prop_ro(
            "occupancies",
            [=](const PyStructure& s) {
                return float_column(data(s), [](const core::AtomRef& a) { return a.occupancy(); });
            },
            "The occupancy of every atom, NaN where the file records none (a new array); of the\n"
            "first model of an ensemble (`model_occupancies` gives every model's).",
            nb::sig("def occupancies(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "b_factors",
            [=](const PyStructure& s) {
                return float_column(data(s), [](const core::AtomRef& a) { return a.b_factor(); });
            },
            "The temperature factor of every atom, NaN where the file records none (a new array);\n"
            "of the first model of an ensemble (`model_b_factors` gives every model's).",
            nb::sig("def b_factors(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "secondary_structure",
            [=](const PyStructure& s) {
                // One entry per stored code, so the list is as long as the secondary-structure
                // column. Stored codes are not the public ones and pass through
                // `structure_member_from_stored` first.
                nb::list out;
                for (auto code : data(s).secondary.structure().span()) {
                    out.append(secondary::structure_member_from_stored(static_cast<std::uint8_t>(code)));
                }
                return out;
            },
            "Per-residue secondary-structure states in topology order, deposited assignments included.",
            nb::sig("def secondary_structure(self, /) -> list[korvalin.SecondaryStructure]"))
        .def_prop_ro(
            "secondary_source",
            [=](const PyStructure& s) {
                nb::list out;
                for (auto code : data(s).secondary.source().span()) {
                    // Unlike the structure codes, source codes are used as stored, without a
                    // mapping step.
                    out.append(secondary::source_member(static_cast<std::uint8_t>(code)));
                }
                return out;
            },
            "Which assigner produced each residue's secondary-structure state.",
            nb::sig("def secondary_source(self, /) -> list[korvalin.SecondarySource]"))
        .def("_korvalin_secondary_structure",
             [=](const PyStructure& s) {
                 // The same states as `secondary_structure`, but as one byte per residue, which
                 // spares a Python object for each.
                 std::string bytes;
                 for (auto code : data(s).secondary.structure().span()) {
                     bytes.push_back(
                         static_cast<char>(secondary::structure_value_from_stored(static_cast<std::uint8_t>(code))));
                 }
                 // The length is passed explicitly, since a code of 0 is a valid byte and would
                 // otherwise end the string.
                 return nb::bytes(bytes.data(), bytes.size());
             })
        .def(
            "_korvalin_source_v2", [](const PyStructure& s) { return native_source::capsule_of(s.handle); }, "")
        .def("_korvalin_secondary_source", [=](const PyStructure& s) {
            // One byte per residue as well, in the order of the structure bytes, here with the
            // stored code unchanged.
            std::string bytes;
            for (auto code : data(s).secondary.source().span()) bytes.push_back(static_cast<char>(code));
            return nb::bytes(bytes.data(), bytes.size());
        });
    // The next two calls add the members that are defined beside their own concerns to this same
    // class object, so a new name must not clash with theirs.
    add_model_members(cls);
    add_structure_operations(cls);
    attach(m, cls);
}

}  // namespace korvalin::python
