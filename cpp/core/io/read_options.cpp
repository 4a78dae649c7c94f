/*
 * Words the finding for an atom without an element, and turns a reader's structure and findings
 * into the verdict of the read. Both `finish` overloads meet in one path, where the occupancy
 * policy runs before the findings are judged.
 */
#include "core/io/read_options.hpp"

#include "core/io/occupancy.hpp"

namespace korvalin::core {

std::optional<std::string_view> missing_element_message(MissingElementPolicy policy, NamedElement named) noexcept {
    // Tested before the policy, so a virtual site gets this text under either policy.
    if (named == NamedElement::VirtualSite) {
        return "a virtual site (an extra point or lone pair, no atom) has no element; it is left unknown";
    }
    if (policy == MissingElementPolicy::PreserveUnknown) {
        return "no element is given; it is left unknown, as missing_element=\"preserve_unknown\" asks";
    }
    if (named == NamedElement::Unnamed) return "no element is given and the atom name names none; it is left unknown";
    return std::nullopt;
}

std::expected<ReadOutcome, Findings> ReadOptions::finish(Structure structure, std::vector<Diagnostic> findings) const {
    Diagnostics collected;
    collected.extend(std::move(findings));
    return finish(std::move(structure), std::move(collected));
}

std::expected<ReadOutcome, Findings> ReadOptions::finish(Structure structure, Diagnostics findings) const {
    // A fresh collection keeps the read's ceiling whatever the reader used.
    Diagnostics collected;
    collected.absorb(std::move(findings));
    std::optional<Structure> kept = occupancy::apply(std::move(structure), occupancy_policy, collected);
    // Taken after the occupancy step, which is handed the same collection, and before the next
    // line moves that collection away.
    const std::optional<Severity> worst = collected.worst();
    std::vector<Diagnostic> ordered = std::move(collected).finish();
    // Permissive (1) gives a threshold of 3: a worst severity of value 2 passes, 3 fails. Without
    // findings `worst` is empty, and only a refused structure fails the read.
    if (!kept || (worst && *worst >= failure_threshold(mode))) {
        return std::unexpected(Findings(std::move(ordered)));
    }
    return ReadOutcome{std::move(*kept), std::move(ordered)};
}

}  // namespace korvalin::core
