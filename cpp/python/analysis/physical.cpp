// korvalin.analysis: the policy-governed physical analyses of atom groups
// (membrane leaflets, radial distribution, coordination numbers), with the
// converters of their atom-group and weights arguments.
//
// Every front end reads its arguments in signature order, settles the
// policy, turns the atom groups into selections (a query is evaluated here,
// under the call's policy), then parses the backend word, builds the kernel
// and hands it to governed::run. The kernels check their own settings on the
// first frame, so a bad number fails in the run, not here.
#include "python/analysis/physical.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "analysis/governed/payload_cache.hpp"
#include "analysis/governed/physical_kernels.hpp"
#include "chem/radii/atom_vectors.hpp"
#include "core/structure/unknown_elements.hpp"
#include "python/common/arguments.hpp"
#include "python/common/backend.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/common/governed.hpp"
#include "python/root/policy.hpp"
#include "python/analysis/fillers.hpp"
#include "python/root/selection.hpp"
#include "python/root/structure.hpp"
#include "python/root/table.hpp"

namespace nb = nanobind;

namespace korvalin::python::governed {

namespace {

// The atoms a query text selects, with the findings to warn of on each use.
struct TextGroup {
    core::AtomSelection atoms;
    std::vector<core::Diagnostic> warnings;
};

// The groups of the last few query texts, by structure, text and policy.
using TextGroups = analysis::governed::PayloadCache<std::pair<std::string, core::AnalysisPolicy>, TextGroup, 8>;

TextGroups& text_groups() {
    static auto* groups = new TextGroups();  // never destroyed: calls may end during exit
    return *groups;
}

// What a Selection made from the text would hold, as the group's atoms.
core::AtomSelection text_atoms(const PyStructure& structure, std::string text, const core::AnalysisPolicy& policy) {
    std::pair<std::string, core::AnalysisPolicy> key{std::move(text), policy};
    std::shared_ptr<const TextGroup> group = text_groups().find(structure.handle, key);
    if (!group) {
        const query::Query compiled = selection::compile(key.first);
        const core::Structure resolved = PyStructure::require_resolved(structure);
        auto [atoms, warnings] = selection::evaluate_compiled_in(resolved, compiled, policy, nb::none());
        std::vector<std::uint32_t> indices = atoms.to_vector();
        indices.erase(std::lower_bound(indices.begin(), indices.end(), resolved->atom_count()), indices.end());
        group = std::make_shared<const TextGroup>(
            TextGroup{core::AtomSelection::from_sorted(std::move(indices)), std::move(warnings)});
        text_groups().keep(structure.handle, key, group);
    }
    selection::issue_warnings(group->warnings, key.first);
    return group->atoms;
}

}  // namespace

core::AtomSelection atoms_of(const PyStructure& structure, nb::handle group, const core::AnalysisPolicy& policy) {
    const std::uint32_t n = structure.handle->atom_count();
    std::vector<std::uint32_t> indices;
    auto evaluate = [&](const query::Query& query) {
        nb::object selected = selection::select_compiled_in(structure, query, policy, nb::none());
        indices = nb::cast<const PySelection&>(selected).indices;
    };
    if (nb::isinstance<PySelection>(group)) {
        indices = nb::cast<const PySelection&>(group).indices;
    } else if (nb::isinstance<PyQuery>(group)) {
        evaluate(nb::cast<const PyQuery&>(group).query);
    } else if (PyUnicode_Check(group.ptr())) {
        return text_atoms(structure, nb::cast<std::string>(group), policy);
    } else {
        throw error::plain("KorvalinTypeError", "a selection must be query text, a Query or a Selection");
    }
    for (std::uint32_t index : indices) {
        if (index >= n) throw error::plain("KorvalinValueError", "the selection belongs to a different structure");
    }
    return core::AtomSelection::from_sorted(std::move(indices));
}

std::vector<double> weights_of(const PyStructure& structure, nb::handle weights) {
    const std::size_t n = structure.handle->atom_count();
    if (!weights.is_valid() || weights.is_none()) return std::vector<double>(n, 1.0);
    if (PyUnicode_Check(weights.ptr())) {
        const std::string word = nb::cast<std::string>(weights);
        if (word == "count") return std::vector<double>(n, 1.0);
        if (word != "mass") {
            throw error::plain("KorvalinValueError",
                               "weights must be \"count\", \"mass\" or an array, not " + crystal::debug_quoted(word));
        }
        std::vector<double> masses = chem::atom_masses(structure.handle);
        std::size_t unknown = 0;
        for (double m : masses) unknown += std::isnan(m) ? 1 : 0;
        if (unknown > 0) {
            throw error::plain("KorvalinValueError", std::to_string(unknown) +
                                                         " atom(s) have an unknown element, so no atomic weight; " +
                                                         std::string(core::kInferElementsRemedy));
        }
        return masses;
    }
    std::vector<double> out;
    for (const nb::object& item : arguments::sequence(weights, "weights")) {
        const double value = PyFloat_AsDouble(item.ptr());
        if (value == -1.0 && PyErr_Occurred()) arguments::raise_with_note("weights");
        out.push_back(value);
    }
    return out;
}

namespace {

namespace kernels = analysis::governed;
using korvalin::spatial::SpatialBackend;

// The arguments every front end here ends with, read in signature order;
// the backend word is parsed only after the atom groups are converted.
struct GroupTail {
    std::string backend;
    core::AnalysisPolicy policy;
    nb::handle context;

    SpatialBackend parsed_backend() const { return static_cast<SpatialBackend>(backend::parse(backend)); }
};

GroupTail read_group_tail(nb::handle backend, nb::handle policy, nb::handle context) {
    GroupTail out{arguments::text(backend, "backend"), policy::from_argument(policy), context};
    execution::context_from(context);
    return out;
}

// Starts the step crew of the call's frame body on the calling thread while
// the runner thread wakes, then stands in for its members that have not come
// yet (governed::run's `meanwhile`).
execution::Meanwhile crew_warmer(nb::handle context) {
    const PyExecutionContext* py = execution::context_from(context);
    return [workers = py != nullptr ? py->workers : std::nullopt](const std::function<bool()>& stop) {
        analysis::governed::warm_frame_crew(workers, stop);
    };
}

// Columns made here are handed to their arrays, not copied again.
nb::object leaflet_table(std::vector<analysis::Leaflet> leaflets) {
    std::size_t sites = 0;
    for (const analysis::Leaflet& leaflet : leaflets) sites += leaflet.sites.size();
    std::vector<std::uint32_t> site;
    std::vector<std::uint32_t> number;
    site.reserve(sites);
    number.reserve(sites);
    for (std::size_t k = 0; k < leaflets.size(); ++k) {
        site.insert(site.end(), leaflets[k].sites.begin(), leaflets[k].sites.end());
        number.insert(number.end(), leaflets[k].sites.size(), static_cast<std::uint32_t>(k));
    }
    return TableBuilder(sites)
        .column("site", geometry::owned_readonly_array(std::move(site), {sites}))
        .column("leaflet", geometry::owned_readonly_array(std::move(number), {sites}))
        .finish();
}

nb::object radial_table(std::vector<analysis::RadialBin> bins) {
    std::vector<float> lower, upper;
    std::vector<std::uint64_t> count;
    std::vector<double> value;
    for (const analysis::RadialBin& b : bins) {
        lower.push_back(b.lower);
        upper.push_back(b.upper);
        count.push_back(b.count);
        value.push_back(b.distribution);
    }
    return TableBuilder(bins.size())
        .singles("lower", std::span<const float>(lower))
        .singles("upper", std::span<const float>(upper))
        .column("count", readonly_array(std::span<const std::uint64_t>(count)))
        .doubles("distribution", std::span<const double>(value))
        .finish();
}

// The atom groups of a two-group front end, `first` then `second`.
std::pair<core::AtomSelection, core::AtomSelection> two_groups(const PyStructure& s, nb::handle first,
                                                               nb::handle second, const GroupTail& tail) {
    core::AtomSelection a = atoms_of(s, first, tail.policy);
    // One group given twice (one object, or equal query texts) is read once.
    const bool texts = PyUnicode_Check(first.ptr()) && PyUnicode_Check(second.ptr());
    if (first.is(second) || (texts && PyUnicode_Compare(first.ptr(), second.ptr()) == 0)) return {a, a};
    return {std::move(a), atoms_of(s, second, tail.policy)};
}

}  // namespace
}  // namespace korvalin::python::governed

namespace korvalin::python {

// How a group given as a query is chosen on an ensemble.
#define GROUP_MODELS                                                                   \
    "A group given as query text or a Query is chosen on the model the policy names\n" \
    "by position (its positions, B-factors and occupancies); under \"all\" or\n"       \
    "\"ensemble\" it is chosen once, on the first model, and analysed in every model."

void bind_governed_physical(nb::module_& m) {
    using namespace governed;
    const auto none = nb::none();

    m.def(
        "leaflets",
        [](nb::handle structure, nb::handle sites, nb::handle connection_distance, nb::handle backend,
           nb::handle policy, nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            const double cutoff = arguments::real(connection_distance, "connection_distance");
            GroupTail tail = read_group_tail(backend, policy, context);
            const core::AtomSelection atoms = atoms_of(s, sites, tail.policy);
            const auto kernel = kernels::leaflets_kernel(atoms, single(cutoff), tail.parsed_backend());
            return run(s, tail.policy, kernel, tail.context, leaflet_table, NoStep{}, crew_warmer(tail.context));
        },
        nb::arg("structure"), nb::arg("sites"), nb::kw_only(), nb::arg("connection_distance"),
        nb::arg("backend") = "auto", nb::arg("policy").none() = none, nb::arg("context").none() = none,
        nb::sig("def leaflets(structure: korvalin.Structure, sites: str | korvalin.Query | "
                "korvalin.Selection, *, connection_distance: float, backend: str = \"auto\", policy: "
                "korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = None) -> "
                "korvalin.Analysis[korvalin.Table]"),
        "Connected membrane leaflets of the selected representative sites.\n\n"
        "Two sites are connected when they lie within `connection_distance` ångström;\n"
        "a leaflet is a connected component. Which atom represents a lipid is the\n"
        "caller's choice, so the selection is explicit. Columns: `site`, `leaflet`.\n\n" GROUP_MODELS);

    m.def(
        "radial_distribution",
        [](nb::handle structure, nb::handle first, nb::handle second, nb::handle minimum_distance,
           nb::handle maximum_distance, nb::handle bins, nb::handle volume, nb::handle backend, nb::handle policy,
           nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            const double minimum = arguments::real(minimum_distance, "minimum_distance");
            const double maximum = arguments::real(maximum_distance, "maximum_distance");
            const std::uint64_t count = arguments::unsigned64(bins, "bins");
            const double box = arguments::real(volume, "volume");
            GroupTail tail = read_group_tail(backend, policy, context);
            const auto [a, b] = two_groups(s, first, second, tail);
            analysis::RadialOptions options{count, box, single(minimum), single(maximum), tail.parsed_backend()};
            const auto kernel = kernels::radial_distribution_kernel(a, b, options);
            return run(s, tail.policy, kernel, tail.context, radial_table, NoStep{}, crew_warmer(tail.context));
        },
        nb::arg("structure"), nb::arg("first"), nb::arg("second"), nb::kw_only(), nb::arg("minimum_distance"),
        nb::arg("maximum_distance"), nb::arg("bins"), nb::arg("volume"), nb::arg("backend") = "auto",
        nb::arg("policy").none() = none, nb::arg("context").none() = none,
        nb::sig("def radial_distribution(structure: korvalin.Structure, first: str | "
                "korvalin.Query | korvalin.Selection, second: str | korvalin.Query | korvalin.Selection, *, "
                "minimum_distance: float, maximum_distance: float, bins: int, volume: float, backend: str = "
                "\"auto\", policy: korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None "
                "= None) -> korvalin.Analysis[korvalin.Table]"),
        "The radial distribution function between two selections.\n\n"
        "`volume` (Å³) normalises the shell counts: the ideal population of a shell\n"
        "is `N_pairs * shell_volume / volume`, with `N(N-1)/2` pairs when the two\n"
        "selections are the same atoms. Columns: `lower`, `upper`, `count`,\n"
        "`distribution`.\n\n" GROUP_MODELS);

    m.def(
        "coordination_numbers",
        [](nb::handle structure, nb::handle first, nb::handle second, nb::handle minimum_distance,
           nb::handle maximum_distance, nb::handle backend, nb::handle policy, nb::handle context) {
            const PyStructure& s = structure_argument(structure);
            const double minimum = arguments::real(minimum_distance, "minimum_distance");
            const double maximum = arguments::real(maximum_distance, "maximum_distance");
            GroupTail tail = read_group_tail(backend, policy, context);
            const auto [a, b] = two_groups(s, first, second, tail);
            const auto kernel =
                kernels::coordination_numbers_kernel(a, b, single(minimum), single(maximum), tail.parsed_backend());
            // The atom column is listed on this thread while the runner
            // thread counts (the selection is only read by both), or else
            // once the counts are back. It is listed once this thread has
            // stood in for the members of the crew that have not come yet.
            std::vector<std::uint32_t> atoms;
            bool have_atoms = false;
            const execution::Meanwhile warm = crew_warmer(tail.context);
            const execution::Meanwhile meanwhile = [&](const std::function<bool()>& stop) {
                warm(stop);
                try {
                    atoms = a.to_vector();
                    have_atoms = true;
                } catch (...) {
                    // Listed again, and its error raised, with the table.
                }
            };
            // The one table of a single model takes the atom list over; the
            // tables of every model (one each) copy it.
            const bool one_table = !all_models(tail.policy);
            auto table = [&](std::vector<std::uint32_t> counts) {
                if (!have_atoms) {
                    atoms = a.to_vector();
                    have_atoms = true;
                }
                const std::size_t rows = counts.size();
                const std::size_t listed = atoms.size();
                nb::object atom_column = one_table ? geometry::owned_readonly_array(std::move(atoms), {listed})
                                                   : readonly_array(std::span<const std::uint32_t>(atoms));
                return TableBuilder(rows)
                    .column("atom", std::move(atom_column))
                    .column("count", geometry::owned_readonly_array(std::move(counts), {rows}))
                    .finish();
            };
            return run(s, tail.policy, kernel, tail.context, table, NoStep{}, meanwhile);
        },
        nb::arg("structure"), nb::arg("first"), nb::arg("second"), nb::kw_only(), nb::arg("minimum_distance"),
        nb::arg("maximum_distance"), nb::arg("backend") = "auto", nb::arg("policy").none() = none,
        nb::arg("context").none() = none,
        nb::sig("def coordination_numbers(structure: korvalin.Structure, first: str | "
                "korvalin.Query | korvalin.Selection, second: str | korvalin.Query | korvalin.Selection, *, "
                "minimum_distance: float, maximum_distance: float, backend: str = \"auto\", policy: "
                "korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = None) -> "
                "korvalin.Analysis[korvalin.Table]"),
        "Neighbours of every `first` atom among the `second` atoms in a distance\n"
        "shell `[minimum_distance, maximum_distance]`. Columns: `atom`, `count`.\n\n" GROUP_MODELS);
}

#undef GROUP_MODELS

}  // namespace korvalin::python
