// korvalin.analysis: the policy-governed field analyses over per-atom side
// inputs: the density map (with its DensityGrid result class), the linear
// density profile, the pore profile, and the per-atom accessible area
// (`sasa`) with the six surface-area keywords every governed area operation
// shares (governed_field.hpp).
//
// The front ends read their arguments in signature order, prepare one weight
// or radius per atom of the structure, build the kernel and hand it to
// governed::run. Grid, bin and sampling settings are judged by the analyses
// during the run, so a bad one fails there with its own code.
#include "python/analysis/density_and_sasa.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include "analysis/governed/physical_kernels.hpp"
#include "analysis/governed/surface_area.hpp"
#include "chem/radii/atom_vectors.hpp"
#include "chem/tables/table_store.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/governed.hpp"
#include "python/analysis/physical.hpp"
#include "python/root/policy.hpp"
#include "python/analysis/fillers.hpp"
#include "python/root/structure.hpp"
#include "python/root/table.hpp"
#include "python/common/radius_tables.hpp"

namespace nb = nanobind;

namespace korvalin::python::governed {
namespace {

// None becomes an empty optional, which lets later code tell "not given" from a word the caller
// wrote.
std::optional<std::string> optional_word(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return arguments::text(value, name);
}

// Accepts what fits in 16 unsigned bits, 0 to 65535. Zero passes here and is left for the options
// or the analysis to judge.
std::optional<std::uint16_t> optional_count(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    // The type is tested first, so a float such as 960.0 gets a TypeError and is not silently
    // converted. The code after each raise_with_note call relies on that call not returning.
    if (!arguments::is_integer(value)) {
        PyErr_Format(PyExc_TypeError, "argument '%s' must be int, not %s", name, Py_TYPE(value.ptr())->tp_name);
        arguments::raise_with_note(name);
    }
    int overflow = 0;
    // This call returns -1 in three situations: a real -1, a failed conversion and a number too
    // large for long long. Only the failed conversion leaves a Python error set, which is why the
    // next test asks for both; 2**70 leaves no error but sets `overflow` to 1, and -1 is caught by
    // the sign test.
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (number == -1 && PyErr_Occurred()) arguments::raise_with_note(name);
    if (overflow != 0 || number < 0 || number > 65535) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        arguments::raise_with_note(name);
    }
    return static_cast<std::uint16_t>(number);
}

// The view points into the caller's string, so the optional must outlive it. sasa_options meets
// this because its SasaKeywords argument lives through the whole call.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

}  // namespace

// Keywords are converted in parameter order, so the first bad one decides the error. The count is
// reported as `n_points`, its Python name, although the parameter is called `points`.
SasaKeywords SasaKeywords::read(nb::handle probe, nb::handle method, nb::handle points, nb::handle hetero,
                                nb::handle metals, nb::handle radii) {
    SasaKeywords out;
    // An omitted probe stays empty, leaving the default to SasaOptions; a given one is narrowed to
    // 32 bits.
    if (!probe.is_none()) out.probe = single(arguments::real(probe, "probe"));
    out.method = optional_word(method, "method");
    out.points = optional_count(points, "n_points");
    out.hetero = optional_word(hetero, "hetero");
    out.metals = optional_word(metals, "metals");
    out.radii = optional_word(radii, "radii");
    return out;
}

SasaSetup sasa_options(const SasaKeywords& words, const core::AnalysisPolicy* given) {
    // The radius table is settled before the other words are parsed, so a table problem raised
    // here comes ahead of a misspelt method. `given` is null when the caller passed no policy.
    tables::VdwUnderPolicy radii = tables::radii_under(words.radii, given);
    auto options = surface::SasaOptions::from_words(
        view(words.method), words.points, words.probe, view(words.hetero), view(words.metals),
        chem::TableRequest<chem::VdwRadii>::supplied(radii.table), *chem::TableStore::global());
    if (!options) {
        // A table failure keeps its own diagnostic, while the remaining option failures become
        // KorvalinValueError with the message text.
        if (const auto* table = options.error().as<chem::TableError>()) throw error::kernel(*table);
        throw error::plain("KorvalinValueError", options.error().message());
    }
    // The radii travel with the options because the options were built from that same table;
    // pairing them with another selection would make the result name a table that was not used.
    return SasaSetup{std::move(radii), std::move(*options)};
}

namespace {

// The vector dies when this function returns, so the span is valid only during the readonly_array
// call.
nb::object area_array(std::vector<double> areas) { return readonly_array(std::span<const double>(areas)); }

nb::object sasa(nb::handle structure, nb::handle probe, nb::handle method, nb::handle points, nb::handle hetero,
                nb::handle metals, nb::handle radii, nb::handle policy, nb::handle context) {
    // The structure is checked before the keywords, the policy and the context, and the radius
    // table is looked up only after all of these have been read.
    const PyStructure& s = structure_argument(structure);
    const SasaKeywords words = SasaKeywords::read(probe, method, points, hetero, metals, radii);
    const core::AnalysisPolicy run_policy = policy::from_argument(policy);
    // The returned context is dropped: the call reads the argument ahead of the table lookup, so
    // that a bad context is reported first. `run` receives the original handle.
    execution::context_from(context);
    // run_policy exists even when the argument is None, so the null pointer is what tells the
    // table lookup that no policy was given. Passing &run_policy unconditionally would lose that
    // difference.
    SasaSetup setup = sasa_options(words, policy.is_none() ? nullptr : &run_policy);
    // The options and the selection are moved out, so those parts of `setup` must not be read
    // afterwards. The rest of `setup` stays alive until `run` has returned.
    const auto kernel = analysis::governed::sasa_kernel(std::move(setup.options), std::move(setup.radii.selection));
    return run(s, run_policy, kernel, context, area_array);
}

constexpr const char* k_sasa_doc =
    "Per-atom solvent-accessible surface area under the policy's radii.\n"
    "\n"
    "Every option is optional; a missing one takes the surface library's default,\n"
    "the one the facade uses too: Shrake-Rupley with 960 points, a 1.4 Å probe,\n"
    "the polymer alone and the van der Waals metal fallback.\n"
    "\n"
    "`method` is \"shrake-rupley\" (the default; `n_points` test points per atom) or\n"
    "\"lee-richards\"; `hetero` says which heteroatom residues are measured: \"none\",\n"
    "\"solute\", \"all\", or a comma-separated list of the classes \"waters\", \"ligands\"\n"
    "and \"ions\"; `metals` the radius of a metal the table lacks: \"none\", \"vdw\" (the\n"
    "default) or \"ionic\". `probe` is the probe radius in angstrom.\n"
    "\n"
    "The radii are the policy's `vdw_radii`, the hydrogens that count are the\n"
    "policy's `hydrogens`, and under the symmetry decision `crystal:<radius>` the\n"
    "area is that of the atom among its symmetry mates.\n"
    "\n"
    "The value is an array with one area (square ångström) per analysed atom,\n"
    "`NaN` where an atom is left out, tied to the input through `atom_origin`.\n"
    "\n"
    "`radii` names the radius table, a cache entry name or a file path. Unset, the\n"
    "table is the one the policy's `vdw_radii` names, found by that name in the\n"
    "table cache (a missing one raises `E7102`, never a quiet fall back to the\n"
    "profile), and with no policy either the profile's `vdw-radii` line. A `radii`\n"
    "that names another table than the policy raises `E7103`. The table is\n"
    "resolved and validated natively, and a table that cannot be supplied raises\n"
    "`E7102` or `E2201` naming how to supply it.\n"
    "\n"
    "The result's `vdw_radii` assumption and its `radii_table` parameter name the\n"
    "table that applied, by name, version, source and licence.";

namespace kernels = analysis::governed;

// Owns the grid by value. The property getters hand out lists or array copies, so Python code
// cannot alter it.
struct PyDensityGrid {
    analysis::DensityGrid grid;
};

// Three numbers, each narrowed to the nearest 32-bit float.
std::array<float, 3> three_singles(nb::handle value, const char* name) {
    // The values are read as doubles and then rounded: 0.1 becomes about 0.1000000015. Grid edges
    // computed from these numbers can therefore differ slightly from the same sum done in Python.
    const std::array<double, 3> wide = crystal::three_vector(value, name);
    return {single(wide[0]), single(wide[1]), single(wide[2])};
}

// The shortest text that reads back to `value`, without exponent.
std::string shortest(double value) {
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest ones need more than 320 decimals. 512 characters hold both with a sign, so the
    // fallback below is not reached for lack of room.
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "nan";
    return {buffer, end};
}

nb::list float_list(const std::array<float, 3>& values) {
    return crystal::float_list({values[0], values[1], values[2]});
}

nb::object density_values(const analysis::DensityGrid& g) {
    // NumPy needs the extents as size_t, and their product must equal the number of stored values,
    // because the array is built from a bare pointer without a length.
    const std::size_t shape[3] = {static_cast<std::size_t>(g.shape[0]), static_cast<std::size_t>(g.shape[1]),
                                  static_cast<std::size_t>(g.shape[2])};
    // Each read copies the grid, so the array stays valid after the DensityGrid is gone. At eight
    // bytes per voxel, a 200 x 200 x 200 grid costs 64 MB per read.
    auto* copy = new std::vector<double>(g.values);
    // The capsule takes over the copy and deletes it when the last array referring to it is
    // released; nothing else may free that vector.
    nb::capsule owner(copy, [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
    // The last axis varies fastest: voxel (i, j, k) is at (i * ny + j) * nz + k. With shape (2, 3,
    // 4), voxel (1, 2, 3) is at 23, the last of 24. The const element type makes the NumPy array
    // read-only.
    nb::ndarray<nb::numpy, const double, nb::ndim<3>, nb::c_contig> array(copy->data(), 3, shape, owner);
    // The reference policy avoids a second copy of the data; the memory stays alive through
    // `owner`.
    return nb::cast(array, nb::rv_policy::reference);
}

// Serves as the converter that density_map hands to `run`, turning the kernel's result into a
// Python object.
nb::object density_grid(analysis::DensityGrid grid) { return nb::cast(PyDensityGrid{std::move(grid)}); }

// Splits the bins into one vector per column, keeping their order as the row order. The edges stay
// 32-bit, as the options hold them, while the sums stay 64-bit. No bins gives a table without
// rows.
nb::object linear_table(std::vector<analysis::LinearDensityBin> bins) {
    std::vector<float> lower, upper;
    std::vector<double> weight, density;
    for (const analysis::LinearDensityBin& b : bins) {
        lower.push_back(b.lower);
        upper.push_back(b.upper);
        weight.push_back(b.weight);
        density.push_back(b.density);
    }
    // The row count given here has to match the length of the columns added after it; the loop
    // ensures that by pushing one entry to each vector per bin.
    return TableBuilder(bins.size())
        .singles("lower", std::span<const float>(lower))
        .singles("upper", std::span<const float>(upper))
        .doubles("weight", std::span<const double>(weight))
        .doubles("density", std::span<const double>(density))
        .finish();
}

nb::object pore_table(std::vector<analysis::PoreSample> samples) {
    // Column k here is labelled by names[k] below, so the push order and the name list must change
    // together. Swapping two entries in only one of them would mislabel data without an error.
    std::array<std::vector<float>, 5> c;
    for (const analysis::PoreSample& s : samples) {
        c[0].push_back(s.axial_coordinate);
        c[1].push_back(s.centre_x);
        c[2].push_back(s.centre_y);
        c[3].push_back(s.centre_z);
        c[4].push_back(s.radius);
    }
    TableBuilder table(samples.size());
    const char* names[] = {"axial_coordinate", "centre_x", "centre_y", "centre_z", "radius"};
    for (std::size_t k = 0; k < c.size(); ++k) table.singles(names[k], std::span<const float>(c[k]));
    return table.finish();
}

}  // namespace
}  // namespace korvalin::python::governed

namespace korvalin::python {

void bind_governed_field(nb::module_& m) {
    using namespace governed;
    // One None object serves as the default of the optional arguments below; their `.none()` mark
    // lets a caller pass None explicitly as well.
    const auto none = nb::none();

    // DensityGrid has to be registered before density_map runs, because density_grid casts its
    // result to this class.
    nb::class_<PyDensityGrid> grid(declared_scope("korvalin.analysis"), "DensityGrid",
                                   "A weighted density on a rectilinear grid.");
    grid.def_prop_ro(
            "origin", [](const PyDensityGrid& g) { return float_list(g.grid.origin); },
            "The world position of the first voxel in angstroms.", nb::sig("def origin(self, /) -> list[float]"))
        .def_prop_ro(
            "spacing", [](const PyDensityGrid& g) { return float_list(g.grid.spacing); },
            "The voxel edge along each axis in angstroms.", nb::sig("def spacing(self, /) -> list[float]"))
        .def_prop_ro(
            "shape",
            [](const PyDensityGrid& g) {
                // A new list is built per read, so changing it does not reshape the grid.
                nb::list out;
                for (std::uint64_t n : g.grid.shape) out.append(nb::int_(n));
                return out;
            },
            "The number of voxels along each axis.", nb::sig("def shape(self, /) -> list[int]"))
        .def_prop_ro(
            "excluded_weight", [](const PyDensityGrid& g) { return g.grid.excluded_weight; },
            "The weight of the atoms that fell outside the grid.")
        .def_prop_ro(
            "values", [](const PyDensityGrid& g) { return density_values(g.grid); },
            "Weight per unit volume, shape `(nx, ny, nz)`; voxel `(i, j, k)` spans\n"
            "`origin + spacing * (i, j, k)` to the next voxel corner.",
            nb::sig("def values(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def("__repr__", [](const PyDensityGrid& g) {
            // Only the shape and the excluded weight are printed, which avoids the array copy that
            // reading `values` makes.
            const auto& s = g.grid.shape;
            return "DensityGrid(shape=[" + std::to_string(s[0]) + ", " + std::to_string(s[1]) + ", " +
                   std::to_string(s[2]) + "], excluded_weight=" + shortest(g.grid.excluded_weight) + ")";
        });
    attach(m, grid);

    m.def(
        "linear_density",
        [](nb::handle structure, nb::handle axis, nb::handle minimum, nb::handle maximum, nb::handle bins,
           nb::handle weights, nb::handle policy, nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            // The axis is only read as text here and is parsed after the policy, context and
            // weights, so an unreadable weight is reported before an unknown axis word.
            const std::string word = arguments::text(axis, "axis");
            const double low = arguments::real(minimum, "minimum");
            const double high = arguments::real(maximum, "maximum");
            const std::uint64_t count = arguments::unsigned64(bins, "bins");
            const Tail settled = read_tail(std::nullopt, policy, context);
            // Weights are resolved against this structure, giving one number per atom, so they
            // cannot be prepared before the structure argument is known.
            const std::vector<double> per_atom = weights_of(s, weights);
            auto parsed = analysis::parse_axis(word);
            if (!parsed) throw error::kernel(parsed.error());
            analysis::LinearDensityOptions options;
            options.axis = *parsed;
            // The limits are narrowed only now, so the bins are laid out between the rounded
            // 32-bit values and not between the doubles the caller wrote.
            options.minimum = single(low);
            options.maximum = single(high);
            options.bins = count;
            // per_atom is a named local, so it lives until `run` has returned, whichever way the
            // kernel holds it. Keep it that way and do not pass a temporary.
            const auto kernel = kernels::linear_density_kernel(per_atom, options);
            // linear_table is passed as the last step of the run: it receives the finished bins
            // and builds the Python table.
            return run(s, settled.policy, kernel, settled.context, linear_table);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("axis"), nb::arg("minimum"), nb::arg("maximum"), nb::arg("bins"),
        nb::arg("weights").none() = none, nb::arg("policy").none() = none, nb::arg("context").none() = none,
        nb::sig("def linear_density(structure: korvalin.Structure, *, axis: str, minimum: float, "
                "maximum: float, bins: int, weights: str | typing.Sequence[float] | None = None, policy: "
                "korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = None) -> "
                "korvalin.Analysis[korvalin.Table]"),
        "A weighted density profile along one Cartesian axis.\n\n"
        "`weights` is `\"count\"`, `\"mass\"` or one value per atom (charge, occupancy,\n"
        "...): no unit is inferred. Bins are half-open `[lower, upper)`. Columns:\n"
        "`lower`, `upper`, `weight`, `density` (weight per ångström).");

    m.def(
        "density_map",
        [](nb::handle structure, nb::handle origin, nb::handle spacing, nb::handle shape, nb::handle weights,
           nb::handle policy, nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            analysis::DensityGridSpec spec;
            // The three geometry arguments are converted before the policy, context and weights,
            // so a malformed origin is reported first.
            spec.origin = three_singles(origin, "origin");
            spec.spacing = three_singles(spacing, "spacing");
            // The limits passed are 0 and the long long maximum, so the casts to unsigned cannot
            // turn a negative count into a huge one.
            const auto counts = crystal::three_integers(shape, "shape", 0, std::numeric_limits<long long>::max());
            for (std::size_t k = 0; k < 3; ++k) spec.shape[k] = static_cast<std::uint64_t>(counts[k]);
            const Tail settled = read_tail(std::nullopt, policy, context);
            const std::vector<double> per_atom = weights_of(s, weights);
            const auto kernel = kernels::density_map_kernel(per_atom, spec);
            return run(s, settled.policy, kernel, settled.context, density_grid);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("origin"), nb::arg("spacing"), nb::arg("shape"),
        nb::arg("weights").none() = none, nb::arg("policy").none() = none, nb::arg("context").none() = none,
        nb::sig("def density_map(structure: korvalin.Structure, *, origin: "
                "typing.Sequence[float], spacing: typing.Sequence[float], shape: typing.Sequence[int], weights: str "
                "| typing.Sequence[float] | None = None, policy: korvalin.AnalysisPolicy | None = None, context: "
                "korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.analysis.DensityGrid]"),
        "A weighted density on the grid with lower corner `origin`, voxel edges\n"
        "`spacing` (Å) and `shape` voxels; weight outside the grid is reported as\n"
        "`excluded_weight`, never dropped silently.");

    m.def(
        "pore_profile",
        [](nb::handle structure, nb::handle axis_origin, nb::handle axis_direction, nb::handle start, nb::handle end,
           nb::handle samples, nb::handle search_radius, nb::handle grid_spacing, nb::handle probe_radius,
           nb::handle radii, nb::handle memory_limit_bytes, nb::handle policy, nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            analysis::PoreProfileOptions options;
            // The direction is passed on as given, only narrowed to 32 bits; it is not normalised
            // in this function.
            options.axis_origin = three_singles(axis_origin, "axis_origin");
            options.axis_direction = three_singles(axis_direction, "axis_direction");
            options.start = single(arguments::real(start, "start"));
            options.end = single(arguments::real(end, "end"));
            options.samples = arguments::unsigned64(samples, "samples");
            options.search_radius = single(arguments::real(search_radius, "search_radius"));
            options.grid_spacing = single(arguments::real(grid_spacing, "grid_spacing"));
            options.probe_radius = single(arguments::real(probe_radius, "probe_radius"));
            // Only the text is read at this point, to keep the argument order. The table it names
            // is looked up further down, once the policy it must agree with is known.
            std::optional<std::string> radius_text;
            if (!radii.is_none()) radius_text = arguments::text(radii, "radii");
            options.memory_limit_bytes = arguments::unsigned64(memory_limit_bytes, "memory_limit_bytes");
            const Tail settled = read_tail(std::nullopt, policy, context);
            // As in `sasa`, None turns into a null policy for the table lookup, although
            // settled.policy is still the one used for the run.
            const tables::VdwUnderPolicy table =
                tables::radii_under(radius_text, policy.is_none() ? nullptr : &settled.policy);
            // The table is reduced to one radius per atom here, and the kernel receives only those
            // numbers. This differs from `sasa`, whose kernel also takes the table selection.
            const std::vector<float> per_atom = chem::atom_radii(s.handle, table.table->table);
            const auto kernel = kernels::pore_profile_kernel(per_atom, options);
            return run(s, settled.policy, kernel, settled.context, pore_table);
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("axis_origin"), nb::arg("axis_direction"), nb::arg("start"),
        nb::arg("end"), nb::arg("samples"), nb::arg("search_radius"), nb::arg("grid_spacing"),
        nb::arg("probe_radius") = 0.0, nb::arg("radii").none() = none,
        nb::arg("memory_limit_bytes") = std::uint64_t{100'000'000}, nb::arg("policy").none() = none,
        nb::arg("context").none() = none,
        nb::sig("def pore_profile(structure: korvalin.Structure, *, axis_origin: "
                "typing.Sequence[float], axis_direction: typing.Sequence[float], start: float, end: float, samples: "
                "int, search_radius: float, grid_spacing: float, probe_radius: float = 0.0, radii: str | None = "
                "None, memory_limit_bytes: int = 100000000, policy: korvalin.AnalysisPolicy | None = None, context: "
                "korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.Table]"),
        "The largest probe radius that fits at each of `samples` slices along an axis.\n\n"
        "The axis passes through `axis_origin` along `axis_direction`; slices are\n"
        "evenly spaced from `start` to `end` along it. At each slice a transverse\n"
        "grid of spacing `grid_spacing` out to `search_radius` is searched for the\n"
        "centre with the greatest clearance, from which `probe_radius` is\n"
        "subtracted. Columns: `axial_coordinate`, `centre_x`, `centre_y`,\n"
        "`centre_z`, `radius`.");

    bind_surface_contact_fronts(m);
    // The names are matched to the parameters of governed::sasa by position, with `n_points`
    // filling `points`. All the parameters are plain handles, so swapping two entries would still
    // compile and would send values to the wrong option.
    m.def("sasa", &governed::sasa, nb::arg("structure"), nb::kw_only(), nb::arg("probe").none() = none,
          nb::arg("method").none() = none, nb::arg("n_points").none() = none, nb::arg("hetero").none() = none,
          nb::arg("metals").none() = none, nb::arg("radii").none() = none, nb::arg("policy").none() = none,
          nb::arg("context").none() = none,
          nb::sig("def sasa(structure: korvalin.Structure, *, probe: float | None = None, method: str | None = None, "
                  "n_points: int | None = None, hetero: str | None = None, metals: str | None = None, radii: str | "
                  "None = None, policy: korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | "
                  "None = None) -> korvalin.Analysis[numpy.typing.NDArray[numpy.float64]]"),
          governed::k_sasa_doc);
}

}  // namespace korvalin::python
