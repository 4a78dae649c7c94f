// korvalin.motif streaming: the preparation every motif function shares,
// and count, first, matches and iter_matches over the prepared plan. Rows
// are reserved against the call's memory budget before any is produced.
#include "python/motif/stream.hpp"

#include <limits>
#include <mutex>
#include <utility>

#include <nanobind/stl/string.h>

#include "chem/provider/memory_provider.hpp"
#include "core/contract/policy_fields.hpp"
#include "engine/facade/component_dictionary.hpp"
#include "fx/config/document.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/root/policy.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python::motif {

// Converts the two leading arguments that all the motif functions share. The structure comes
// first, so it is the one reported when both are wrong.
Common common_head(nb::handle structure, nb::handle motif_file) {
    Common c;
    c.structure = structure_argument(structure);
    c.motif_file = motif_file_argument(motif_file);
    return c;
}

// Findings take precedence: when there are any, class_name and message are ignored, which is why
// prepare leaves them blank in those cases. The exception is returned, not thrown, so callers
// write `throw`. They do so after execution::run has returned.
nb::python_error Failure::raise() const {
    if (!findings.empty()) return error::findings_error(findings);
    return error::plain(class_name, message);
}

// Returns the core structure by value, so the worker steps read it from Common and do not go back
// to the Python object.
core::Structure structure_argument(nb::handle value) {
    return arguments::instance<PyStructure>(value, "Structure", "structure").handle;
}

std::string motif_file_argument(nb::handle value) { return arguments::text_path(value, "definition"); }

// Handles the middle of the signature. A None for components leaves the field empty, which later
// means a mapping without a component dictionary.
void finish_common(Common& common, nb::handle components, nb::handle version, nb::handle constrained) {
    if (!components.is_none()) common.components = arguments::text_path(components, "components");
    common.version = arguments::text(version, "version");
    common.constrained = arguments::boolean(constrained, "constrained");
}

// Separate from finish_common because `matches` has its `limit`, and evaluate its `constrained`,
// converted just before this step. Policy and context close every signature, so this call comes
// last.
void finish_common_tail(Common& common, nb::handle policy, nb::handle context) {
    common.policy = policy::from_argument(policy);
    execution::context_from(context);  // refuses anything but None or an ExecutionContext
    common.context = context;
}

// The single translation of mapping errors for evaluate, count, first, matches and the iterator,
// so the same cause raises the same Python class from each of them.
Failure mapping_failure(const fx::MappingError& error) {
    using Kind = fx::MappingError::Kind;
    switch (error.kind) {
        case Kind::Cancelled: return Failure::plain("Cancelled", "motif mapping was cancelled");
        case Kind::LimitExceeded:
            return Failure::plain("KorvalinValueError",
                                  "motif mapping exceeded the limit of " + std::to_string(error.limit) +
                                      " mappings; raise the mapping limit, or stream and count the mappings instead "
                                      "of materialising them");
        // Leaves the switch for the text built below, which needs the optional diagnostic.
        case Kind::Chemistry: break;
    }
    std::string text = "component chemistry could not be read: ";
    // The diagnostic may be absent; the message then ends after the general sentence.
    if (error.diagnostic) text += error.diagnostic->to_string();
    return Failure::plain("KorvalinValueError", std::move(text));
}

// Goes from file to plan in the order load, validate, read the dictionary, build. Each step needs
// the result of the one before, and the first failure is returned at once, so a bad motif file is
// reported before a large dictionary is read.
Outcome<Prepared> prepare(const Common& common, const core::ExecutionContext& ctx) {
    auto document = fx::load_motif_file(common.motif_file, ctx.cancellation());
    // The three tests on the document go from special to general. With the last one first, bounds
    // and read failures would lose their diagnostics and become plain value errors.
    if (!document && document.error().bounds) {
        // A file past the file limit, or a cancelled wait.
        return std::unexpected(Failure{"", "", {std::move(*document.error().bounds)}});
    }
    if (!document && document.error().kind == fx::MotifFileError::Kind::Io) {
        // A definition file that cannot be read is an I/O failure naming it.
        return std::unexpected(Failure{"",
                                       "",
                                       {core::Diagnostic(core::Code::error(7101))
                                            .with_message(document.error().message())
                                            .with_context("path", common.motif_file)}});
    }
    if (!document) return std::unexpected(Failure::plain("KorvalinValueError", document.error().message()));
    // Consumes the parsed document; from here on the definition is the object to use.
    auto definition = fx::validate(std::move(*document));
    if (!definition) return std::unexpected(Failure::plain("KorvalinValueError", definition.error().message()));
    // Stays null without a dictionary, and the plan builder then receives a null pointer.
    std::shared_ptr<const chem::CifProvider> provider;
    if (common.components) {
        auto dictionary = engine::read_component_dictionary(*common.components, common.version);
        if (!dictionary) return std::unexpected(Failure{"", "", std::move(dictionary.error().diagnostics)});
        provider = std::move(dictionary->provider);
    }
    // With constrained set, the profile decides which mappings the plan admits, so the filtering
    // happens while matches are found and not afterwards. count, matches and evaluate share this
    // choice and therefore speak of the same set of mappings.
    const fx::PlanAdmission admission =
        common.constrained ? fx::PlanAdmission::by_profile(definition->profile) : fx::PlanAdmission::all();
    auto plan =
        fx::MappingPlan::build_admitting(common.structure, definition->motif, provider.get(), common.policy, admission);
    if (!plan) return std::unexpected(mapping_failure(plan.error()));
    // The definition is moved out last because the admission and the plan above still read its
    // profile and motif. The plan becomes a shared constant so that streams and iterators can keep
    // it after this call.
    return Prepared{std::move(*definition), std::make_shared<const fx::MappingPlan>(std::move(*plan))};
}

// Prepares in a run of its own and keeps only the plan; the definition is dropped, since counting
// and streaming need no profile or constraints any more. The caller starts a second run for the
// actual work, with the same context.
std::shared_ptr<const fx::MappingPlan> plan_of(const Common& common) {
    auto prepared = execution::run(common.context, [&](core::ExecutionContext& ctx) { return prepare(common, ctx); });
    if (!prepared) throw prepared.error().raise();
    return std::move(prepared->plan);
}

// Bytes for rows of k four-byte indices: 65536 rows of 3 give 196608 cells and 786432 bytes. Zero
// rows give 0.
std::uint64_t rows_estimate(std::uint64_t rows, std::uint64_t k) noexcept {
    constexpr std::uint64_t k_refused = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t cells = 0;
    // Two overflows are caught: the product itself, and the later factor of 4, which passes 64
    // bits once cells reach 2^62. Either yields the largest value, so the reservation is asked for
    // far too much and not for a small wrapped amount.
    if (__builtin_mul_overflow(rows, k, &cells) || cells >= (std::uint64_t{1} << 62)) return k_refused;
    return cells * 4;
}

namespace {

const char* const k_module = "korvalin.motif";

// The subject opens the message. For first with n=10 and three components it reads "first(10)
// needs about 120 bytes", from 10 * 3 * 4.
Failure budget_refusal(const std::string& subject, std::uint64_t estimate, const core::ExecutionContext& ctx) {
    return Failure::plain(
        "MemoryBudgetError",
        subject + " needs about " + std::to_string(estimate) + " bytes, over the execution memory budget of " +
            std::to_string(ctx.memory_budget().bytes()) +
            " bytes; raise it with ExecutionContext(memory_budget=<bytes>) passed as context=, lower the number of "
            "matches requested, or stream with motif.iter_matches(...) and motif.count(...), which hold only one "
            "chunk at a time");
}

// At most `n` mappings of `k` residue indices, one after another.
std::expected<std::vector<std::uint32_t>, fx::MappingError> drain(std::size_t k, fx::MappingStream& stream,
                                                                  std::uint64_t n,
                                                                  const core::CancellationToken& token) {
    // Grows with the rows found and is not presized to n, so a large n on a motif with two matches
    // allocates for those two, though the budget reservation covers n.
    std::vector<std::uint32_t> out;
    // Returns before the stream is touched, so asking for nothing does not advance it.
    if (n == 0) return out;
    // One row buffer, overwritten by each step; its length k must equal the plan's number of
    // levels.
    std::vector<std::uint32_t> row(k, 0);
    for (std::uint64_t taken = 0; taken < n; ++taken) {
        auto more = stream.next_into(row, token);
        // An error discards the rows gathered in this call. The caller gets either a complete
        // result or a failure, with no partial batch.
        if (!more) return std::unexpected(more.error());
        // The stream has ended. The result then holds fewer than n rows, and an empty result is
        // how next_chunk recognises the end.
        if (!*more) break;
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// The (m, k) uint32 array over the drained buffer, without a copy.
nb::object to_matches(std::vector<std::uint32_t>&& buffer, std::size_t k) {
    // The division is exact because drain appends whole rows: 6 values with k = 3 make a (2, 3)
    // array. Without components the shape is (0, 0), which also avoids dividing by zero.
    const std::size_t m = k == 0 ? 0 : buffer.size() / k;
    if (k == 0) buffer.clear();
    // m was computed above because the buffer is moved from in this call and its size can no
    // longer be relied on.
    return geometry::owned_array(std::move(buffer), {m, k});
}

nb::list names_list(const std::vector<std::string>& names) {
    nb::list out;
    // Passes the length along, so the name is taken whole and not up to its first zero byte.
    for (const std::string& name : names) out.append(nb::str(name.data(), name.size()));
    return out;
}

// Holds the array as a Python object, so reading `residues` repeatedly gives the same array
// without copying, unlike the lists in a MotifReport.
struct PyMotifMatches {
    std::vector<std::string> components;
    nb::object residues;
};

// What one iterator carries from step to step. The mutex makes it neither copyable nor movable, so
// PyMatchIterator holds it through a shared pointer and can itself be moved into its Python
// object.
struct IteratorState {
    IteratorState(std::shared_ptr<const fx::MappingPlan> p, std::uint64_t chunk, nb::object ctx)
        : plan(std::move(p)), stream(fx::MappingPlan::stream(plan)), chunk_size(chunk), context(std::move(ctx)) {}

    // Must be declared before stream: members are initialised in declaration order, and the stream
    // is created from this member, not from the constructor's parameter, which has been moved from
    // by then.
    std::shared_ptr<const fx::MappingPlan> plan;
    // Guards stream and poisoned. plan and chunk_size do not change after construction, so the
    // repr and `components` read them without it.
    std::mutex lock;
    fx::MappingStream stream;
    bool poisoned = false;  // a step ended abnormally while holding the lock
    std::uint64_t chunk_size = 1;
    // An owning reference, so the context given to iter_matches stays alive for as long as the
    // iterator; every step runs under it.
    nb::object context;
};

struct PyMatchIterator {
    std::shared_ptr<IteratorState> state;
};

// Draws up to `rows` rows from a new stream of the plan, after reserving
// them: the worker step of `first` and `matches`.
Outcome<std::vector<std::uint32_t>> collect(const std::shared_ptr<const fx::MappingPlan>& plan, std::uint64_t rows,
                                            const std::string& subject, core::ExecutionContext& ctx) {
    // The reservation is for the rows asked for, not the rows that exist: `first` with n = 1000000
    // and three components reserves 12000000 bytes even if there are two matches. `matches` passes
    // the exact count.
    const std::uint64_t estimate = rows_estimate(rows, plan->levels());
    auto reservation = ctx.try_reserve(estimate);
    if (!reservation) return std::unexpected(budget_refusal(subject, estimate, ctx));
    // A new stream starts at the first mapping, so repeated calls on one plan do not continue from
    // each other.
    fx::MappingStream stream = fx::MappingPlan::stream(plan);
    auto drained = drain(plan->levels(), stream, rows, ctx.cancellation());
    if (!drained) return std::unexpected(mapping_failure(drained.error()));
    return std::move(*drained);
}

// Consumes the buffer and pairs the array with the plan's component names, which label its columns
// in the same order.
nb::object matches_object(const fx::MappingPlan& plan, std::vector<std::uint32_t>&& buffer) {
    nb::object residues = to_matches(std::move(buffer), plan.levels());
    return nb::cast(PyMotifMatches{plan.components(), std::move(residues)}, nb::rv_policy::move);
}

// One step of the iterator: reserve a chunk, take the lock, draw rows, then build the array after
// the run has ended. The reservation is made anew each time, so a step can be refused although
// earlier ones went through.
nb::object next_chunk(PyMatchIterator& self) {
    IteratorState& s = *self.state;
    auto drained = execution::run(s.context, [&](core::ExecutionContext& ctx) -> Outcome<std::vector<std::uint32_t>> {
        const std::uint64_t estimate = rows_estimate(s.chunk_size, s.plan->levels());
        auto reservation = ctx.try_reserve(estimate);
        if (!reservation) {
            return std::unexpected(
                budget_refusal("a chunk of " + std::to_string(s.chunk_size) + " matches", estimate, ctx));
        }
        // Taken after the reservation, so a refused step neither waits for another thread nor
        // moves the stream. Threads sharing one iterator draw their chunks one after another.
        std::unique_lock guard(s.lock);
        // Has to be read under the lock, because another thread may have set it while this one was
        // waiting.
        if (s.poisoned) return std::unexpected(Failure::plain("InternalError", "match iterator lock poisoned"));
        // Declared outside the try block, and after the guard, so the handler below still holds
        // the lock when it sets the flag.
        std::expected<std::vector<std::uint32_t>, fx::MappingError> rows;
        try {
            rows = drain(s.plan->levels(), s.stream, s.chunk_size, ctx.cancellation());
        } catch (...) {
            // After an exception the stream's position is unknown and rows already drawn are lost.
            // Going on could skip matches silently, so each later step fails instead. Errors
            // returned as values, such as a cancellation, do not come through here and leave the
            // iterator usable.
            s.poisoned = true;
            throw;
        }
        if (!rows) return std::unexpected(mapping_failure(rows.error()));
        return std::move(*rows);
    });
    if (!drained) throw drained.error().raise();
    // A short last chunk is still returned; the step after it finds nothing and ends the loop.
    // With 5 matches and chunk_size 2 the chunks have 2, 2 and 1 rows, and the fourth call stops.
    // A plan without levels stops at once, as its rows hold no indices.
    if (drained->empty() || s.plan->levels() == 0) throw nb::stop_iteration();
    return to_matches(std::move(*drained), s.plan->levels());
}

// Registers the result types of this file; the function of the same name in motif.cpp lives in
// another namespace.
void register_classes(nb::module_& m) {
    nb::class_<PyMotifMatches> matches(declared_scope(k_module), "MotifMatches",
                                       "Matches of a motif as compact residue-index tuples.");
    matches
        .def_prop_ro(
            "components", [](const PyMotifMatches& s) { return names_list(s.components); },
            "Component names, one per column of `residues`.", nb::sig("def components(self, /) -> list[str]"))
        .def_prop_ro(
            "residues", [](const PyMotifMatches& s) { return s.residues; },
            "A `(matches, components)` `uint32` array of residue indices.",
            nb::sig("def residues(self, /) -> numpy.typing.NDArray[numpy.uint32]"))
        .def("__len__", [](const PyMotifMatches& s) { return nb::len(s.residues); })
        .def("__repr__", [](const PyMotifMatches& s) {
            std::string out = "MotifMatches(matches=" + std::to_string(nb::len(s.residues)) + ", components=[";
            for (std::size_t i = 0; i < s.components.size(); ++i) {
                if (i > 0) out += ", ";
                core::contract::append_debug_quoted(out, s.components[i]);
            }
            return out + "])";
        });
    attach(m, matches);

    nb::class_<PyMatchIterator> iterator(declared_scope(k_module), "MatchIterator",
                                         "Streams matches as `(m, k)` `uint32` arrays of at most `chunk_size` rows.");
    iterator
        .def(
            "__iter__", [](nb::handle self) { return nb::borrow(self); },
            nb::sig("def __iter__(self) -> korvalin.motif.MatchIterator"))
        .def("__next__", &next_chunk, nb::sig("def __next__(self) -> numpy.typing.NDArray[numpy.uint32]"))
        .def_prop_ro(
            "components", [](const PyMatchIterator& s) { return names_list(s.state->plan->components()); },
            "Component names, one per column of every chunk.", nb::sig("def components(self, /) -> list[str]"))
        .def("__repr__", [](const PyMatchIterator& s) {
            return "MatchIterator(components=" + repr_text::quoted_list(s.state->plan->components()) +
                   ", chunk_size=" + std::to_string(s.state->chunk_size) + ")";
        });
    attach(m, iterator);
}

// The common arguments with one count between the motif file and
// `components` (`n` of first, `chunk_size` of iter_matches), in signature order.
Common counted_arguments(nb::handle structure, nb::handle motif_file, nb::handle count, const char* count_name,
                         std::uint64_t& out, nb::handle components, nb::handle version, nb::handle constrained,
                         nb::handle policy, nb::handle context) {
    // The count is converted between the motif file and components, which keeps the order in which
    // wrong arguments are reported equal to the signature. The value goes out by reference
    // unchecked; a caller that cannot accept zero tests it itself.
    Common c = common_head(structure, motif_file);
    out = arguments::unsigned64(count, count_name);
    finish_common(c, components, version, constrained);
    finish_common_tail(c, policy, context);
    return c;
}

// The common keyword arguments, in their signature order.
#define KORVALIN_MOTIF_KEYWORDS                                                           \
    nb::arg("components").none() = nb::none(), nb::arg("version").none() = "unversioned", \
    nb::arg("constrained").none() = true
// A macro apart from the keywords above because `matches` puts `limit` between the two groups.
// Both expand to nb::arg entries, which must stand in the same order as the parameters of each
// lambda.
#define KORVALIN_MOTIF_TAIL nb::arg("policy").none() = nb::none(), nb::arg("context").none() = nb::none()

// Each function converts its arguments, builds a plan with plan_of and does its work in a second
// run. Only plain values and Failure objects leave that run; Python results and exceptions are
// made after it.
void register_functions(nb::module_& m) {
    m.def(
        "count",
        [](nb::handle structure, nb::handle motif_file, nb::handle components, nb::handle version,
           nb::handle constrained, nb::handle policy, nb::handle context) {
            Common c = common_head(structure, motif_file);
            finish_common(c, components, version, constrained);
            finish_common_tail(c, policy, context);
            const auto plan = plan_of(c);
            // The return type is spelled out because the lambda returns both an unexpected and a
            // plain number, from which no common type could be deduced.
            auto counted = execution::run(context, [&](core::ExecutionContext& ctx) -> Outcome<std::uint64_t> {
                auto n = plan->count(ctx.cancellation());
                if (!n) return std::unexpected(mapping_failure(n.error()));
                return *n;
            });
            if (!counted) throw counted.error().raise();
            return *counted;
        },
        nb::arg("structure"), nb::arg("definition"), nb::kw_only(), KORVALIN_MOTIF_KEYWORDS, KORVALIN_MOTIF_TAIL,
        nb::sig("def count(structure: korvalin.Structure, definition: str | os.PathLike[str], *, "
                "components: str | os.PathLike[str] | None = None, version: str = \"unversioned\", constrained: bool "
                "= True, policy: korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = "
                "None) -> int"),
        "Counts the motif's mappings without materialising any. With `constrained=True` only the mappings the\n"
        "motif file admits are counted (the set `evaluate` reports, found with a spatial index);\n"
        "`constrained=False` counts every structural mapping.");
    m.def(
        "matches",
        [](nb::handle structure, nb::handle motif_file, nb::handle components, nb::handle version,
           nb::handle constrained, nb::handle limit_arg, nb::handle policy, nb::handle context) {
            Common c = common_head(structure, motif_file);
            finish_common(c, components, version, constrained);
            // Converted here, between constrained and policy, to match the place of `limit` in the
            // signature. None leaves it empty and so sets no cap.
            const std::optional<std::uint64_t> limit = arguments::optional_unsigned64(limit_arg, "limit");
            finish_common_tail(c, policy, context);
            const auto plan = plan_of(c);
            auto rows =
                execution::run(context, [&](core::ExecutionContext& ctx) -> Outcome<std::vector<std::uint32_t>> {
                    auto n = plan->count(ctx.cancellation());
                    if (!n) return std::unexpected(mapping_failure(n.error()));
                    // Inclusive: limit=10 accepts 10 matches and refuses 11. The test needs the
                    // full count, so a small limit does not shorten the counting; `first` is the
                    // call that stops early.
                    if (limit && *n > *limit) {
                        return std::unexpected(Failure::plain(
                            "KorvalinValueError", "the motif has " + std::to_string(*n) +
                                                      " matches, over limit=" + std::to_string(*limit) +
                                                      "; raise limit, or stream with motif.iter_matches(...)"));
                    }
                    // Counting and drawing share one run and hence one execution context. The
                    // mappings are walked again from the start by a new stream, this time with the
                    // number of rows known.
                    return collect(plan, *n, std::to_string(*n) + " matches", ctx);
                });
            if (!rows) throw rows.error().raise();
            return matches_object(*plan, std::move(*rows));
        },
        nb::arg("structure"), nb::arg("definition"), nb::kw_only(), KORVALIN_MOTIF_KEYWORDS,
        nb::arg("limit").none() = nb::none(), KORVALIN_MOTIF_TAIL,
        nb::sig("def matches(structure: korvalin.Structure, definition: str | os.PathLike[str], "
                "*, components: str | os.PathLike[str] | None = None, version: str = \"unversioned\", constrained: "
                "bool = True, limit: int | None = None, policy: korvalin.AnalysisPolicy | None = None, context: "
                "korvalin.ExecutionContext | None = None) -> korvalin.motif.MotifMatches"),
        "All matches as one compact array, refused before allocation if over budget. The count is taken first:\n"
        "the call raises instead of allocating when `n * k * 4` bytes would exceed the context's memory budget\n"
        "or the count exceeds `limit`.");
    m.def(
        "first",
        [](nb::handle structure, nb::handle motif_file, nb::handle n_arg, nb::handle components, nb::handle version,
           nb::handle constrained, nb::handle policy, nb::handle context) {
            // Zero is allowed: the plan is still built and checked, nothing is drawn, and the
            // result has shape (0, k).
            std::uint64_t n = 0;
            const Common c = counted_arguments(structure, motif_file, n_arg, "n", n, components, version, constrained,
                                               policy, context);
            const auto plan = plan_of(c);
            auto rows = execution::run(context, [&](core::ExecutionContext& ctx) {
                return collect(plan, n, "first(" + std::to_string(n) + ")", ctx);
            });
            if (!rows) throw rows.error().raise();
            return matches_object(*plan, std::move(*rows));
        },
        nb::arg("structure"), nb::arg("definition"), nb::arg("n"), nb::kw_only(), KORVALIN_MOTIF_KEYWORDS,
        KORVALIN_MOTIF_TAIL,
        nb::sig("def first(structure: korvalin.Structure, definition: str | os.PathLike[str], n: "
                "int, *, components: str | os.PathLike[str] | None = None, version: str = \"unversioned\", "
                "constrained: bool = True, policy: korvalin.AnalysisPolicy | None = None, context: "
                "korvalin.ExecutionContext | None = None) -> korvalin.motif.MotifMatches"),
        "The first `n` matches, in deterministic order, without counting the rest. Room for `n` rows is\n"
        "reserved against the context's memory budget first.");
    m.def(
        "iter_matches",
        [](nb::handle structure, nb::handle motif_file, nb::handle chunk_arg, nb::handle components, nb::handle version,
           nb::handle constrained, nb::handle policy, nb::handle context) {
            std::uint64_t chunk_size = 0;
            const Common c = counted_arguments(structure, motif_file, chunk_arg, "chunk_size", chunk_size, components,
                                               version, constrained, policy, context);
            // A chunk size of zero would make each step draw nothing, which next_chunk takes for
            // the end, so a motif with matches would look as if it had none. The test comes before
            // the plan is built.
            if (chunk_size == 0) throw error::plain("KorvalinValueError", "chunk_size must be positive");
            // The plan is built now, so a missing motif file or a bad dictionary raises from
            // iter_matches itself and not from the first step of the loop. No match is drawn yet.
            return PyMatchIterator{std::make_shared<IteratorState>(plan_of(c), chunk_size, nb::borrow(context))};
        },
        nb::arg("structure"), nb::arg("definition"), nb::kw_only(), nb::arg("chunk_size") = 65536,
        KORVALIN_MOTIF_KEYWORDS, KORVALIN_MOTIF_TAIL,
        nb::sig("def iter_matches(structure: korvalin.Structure, definition: str | "
                "os.PathLike[str], *, chunk_size: int = 65536, components: str | os.PathLike[str] | None = None, "
                "version: str = \"unversioned\", constrained: bool = True, policy: korvalin.AnalysisPolicy | None = "
                "None, context: korvalin.ExecutionContext | None = None) -> korvalin.motif.MatchIterator"),
        "Iterates matches lazily in `(m, k)` `uint32` chunks of at most `chunk_size`. Memory stays at one\n"
        "chunk, which is reserved against the context's memory budget on every step.");
}

#undef KORVALIN_MOTIF_KEYWORDS
#undef KORVALIN_MOTIF_TAIL

}  // namespace

// Called by bind_motif after evaluate has been registered; it adds to the submodule it is given
// and keeps no state of its own.
void register_streaming(nb::module_& m) {
    register_classes(m);
    register_functions(m);
}

}  // namespace korvalin::python::motif
