/*
 * Builds a run's provenance record and guards the step from 64-bit arithmetic to 32-bit fields.
 * Sums and indices are tested at full width before they are narrowed, so a value that does not fit
 * is reported to the caller instead of wrapping.
 */
#include "analysis/governed/outcome.hpp"

#include <limits>

namespace korvalin::analysis::governed {

namespace {
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
}

core::Provenance run_provenance(const core::AnalysisPolicy& policy, const core::contract::SourceRef& source,
                                const std::optional<core::contract::ContentDigest>& digest,
                                const AnalysisDescriptor& descriptor, std::uint64_t frame_count) {
    core::Provenance provenance = core::Provenance(policy).with_source(source);
    // A run without a digest simply carries no digest entry.
    if (digest) provenance = std::move(provenance).with_input_digest(*digest);
    provenance = descriptor.apply(std::move(provenance));
    provenance = std::move(provenance).with_parameter("frame_count", count_parameter(frame_count));
    return std::move(provenance).with_policy_reads(executor_reads(descriptor.reads));
}

bool add_coverage(core::contract::Coverage& total, const core::contract::Coverage& frame) noexcept {
    // Widened before adding: 4294967290 + 10 gives 4294967300 and is refused, where a 32-bit sum
    // would wrap to 4.
    const std::uint64_t intended = std::uint64_t{total.intended} + frame.intended;
    const std::uint64_t used = std::uint64_t{total.used} + frame.used;
    const std::uint64_t missing = std::uint64_t{total.missing} + frame.missing;
    const std::uint64_t ambiguous = std::uint64_t{total.ambiguous} + frame.ambiguous;
    // All four sums are tested before `total` is written, so a refusal cannot leave it half
    // updated.
    if (intended > kMax32 || used > kMax32 || missing > kMax32 || ambiguous > kMax32) return false;
    total = {static_cast<std::uint32_t>(intended), static_cast<std::uint32_t>(used),
             static_cast<std::uint32_t>(missing), static_cast<std::uint32_t>(ambiguous)};
    return true;
}

std::optional<std::vector<std::uint32_t>> narrow_origin(std::span<const std::uint64_t> origin) {
    std::vector<std::uint32_t> out;
    out.reserve(origin.size());
    for (const std::uint64_t index : origin) {
        // One oversized index rejects the whole list: 4294967295 still fits, 4294967296 does not.
        if (index > kMax32) return std::nullopt;
        out.push_back(static_cast<std::uint32_t>(index));
    }
    return out;
}

}  // namespace korvalin::analysis::governed
