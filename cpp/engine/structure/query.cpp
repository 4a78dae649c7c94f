/*
 * Runs a compiled query over all atoms of a structure, with a cancellation test on either side.
 * The work is handed as a callback to the function that makes both tests, and the callback builds
 * the spatial resolver, so a call cancelled beforehand builds no resolver.
 */
#include "engine/structure/query.hpp"

#include <utility>

#include "core/selection/atom_selection.hpp"
#include "spatial/planning/structure_spatial.hpp"

namespace korvalin::engine::structure {

namespace {

core::Findings cancelled() { return core::Findings(core::Diagnostic(core::Code::error(1904))); }

}  // namespace

std::expected<query::Evaluation, core::Findings> between_cancellation_checks(
    const core::ExecutionContext& context,
    const std::function<std::expected<query::Evaluation, core::Findings>()>& evaluate) {
    if (context.is_cancelled()) return std::unexpected(cancelled());
    auto evaluation = evaluate();
    // Tested before the result is looked at, so a resolver or query failure in a cancelled run is
    // also reported as E1904.
    if (context.is_cancelled()) return std::unexpected(cancelled());
    return evaluation;
}

std::expected<query::Evaluation, core::Findings> select_with_options(const core::Structure& structure,
                                                                     const query::Query& query,
                                                                     const core::contract::AnalysisPolicy& policy,
                                                                     const query::NamedGroups& named,
                                                                     const core::ExecutionContext& context) {
    // The lambda captures by reference, which holds because it is called before this function
    // returns.
    return between_cancellation_checks(context, [&]() -> std::expected<query::Evaluation, core::Findings> {
        // The resolver, and every index it builds, lives for this evaluation only.
        auto resolver =
            spatial::StructureSpatial::new_with_options(structure, policy, spatial::SpatialOptions{}, context);
        if (!resolver) return std::unexpected(core::Findings(std::move(resolver.error())));
        const core::AtomSelection everyone = core::AtomSelection::all(structure->atom_count());
        return query.evaluate_in(structure, everyone, policy, named, &*resolver);
    });
}

}  // namespace korvalin::engine::structure
