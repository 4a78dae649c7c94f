// The pieces the korvalin.motif bindings share: the converted common
// arguments, the preparation of a motif definition and its mapping plan on a
// worker thread, and failures carried back from the worker to be raised on
// the calling thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/contract/policy.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"
#include "fx/motif/model.hpp"
#include "fx/stream/plan.hpp"

namespace korvalin::python::motif {

// A failure found on a worker, raised later on the calling thread: a class
// of korvalin.errors with a message, or a list of findings raised as
// `findings_error` does.
struct Failure {
    std::string class_name;
    std::string message;
    std::vector<core::Diagnostic> findings;  // raised as findings when not empty

    static Failure plain(std::string class_name, std::string message) {
        return Failure{std::move(class_name), std::move(message), {}};
    }
    nanobind::python_error raise() const;
};

template <class T>
using Outcome = std::expected<T, Failure>;

// The arguments every motif function shares, converted.
struct Common {
    core::Structure structure;
    std::string motif_file;
    std::optional<std::string> components;
    std::string version;
    bool constrained = true;
    core::AnalysisPolicy policy;
    nanobind::handle context;  // None or an ExecutionContext (checked)
};

// Converters of the common arguments, each naming its argument, in
// signature order: `common_head` (structure, motif file), then
// `finish_common` (components, version, constrained), then
// `finish_common_tail` (policy, context).
core::Structure structure_argument(nanobind::handle value);
std::string motif_file_argument(nanobind::handle value);
Common common_head(nanobind::handle structure, nanobind::handle motif_file);
void finish_common(Common& common, nanobind::handle components, nanobind::handle version, nanobind::handle constrained);
void finish_common_tail(Common& common, nanobind::handle policy, nanobind::handle context);

// The exception of a mapping error.
Failure mapping_failure(const fx::MappingError& error);

struct Prepared {
    fx::MotifDefinition definition;
    std::shared_ptr<const fx::MappingPlan> plan;
};

// Loads and validates the motif file, reads the dictionary when one is
// named (only after the motif is valid) and builds the plan. Runs
// on a worker thread.
Outcome<Prepared> prepare(const Common& common, const core::ExecutionContext& ctx);

// `prepare` on a worker through the interruptible runner; the plan, or the
// raised failure.
std::shared_ptr<const fx::MappingPlan> plan_of(const Common& common);

// The memory estimate of `rows` rows of `k` residue indices: rows·k·4
// bytes, or 2^64 - 1 when rows·k overflows or reaches 2^62.
std::uint64_t rows_estimate(std::uint64_t rows, std::uint64_t k) noexcept;

// MotifMatches, MatchIterator, count, matches, first, iter_matches.
void register_streaming(nanobind::module_& m);

}  // namespace korvalin::python::motif
