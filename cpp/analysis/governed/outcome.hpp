#pragma once
// The frame-independent pieces of a governed run's last stage: its
// provenance record and the 32-bit checks of the folded counts.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/governed/descriptor.hpp"
#include "core/contract/analysis.hpp"

namespace korvalin::analysis::governed {

// The run's provenance: the policy, the input source and digest, the
// descriptor (apply), "frame_count", then "policy_reads" of the executor's
// reads and the kernel's.
core::Provenance run_provenance(const core::AnalysisPolicy& policy, const core::contract::SourceRef& source,
                                const std::optional<core::contract::ContentDigest>& digest,
                                const AnalysisDescriptor& descriptor, std::uint64_t frame_count);

// Adds `frame` to `total` field by field; false (total unchanged) when a sum
// would pass 4,294,967,295.
bool add_coverage(core::contract::Coverage& total, const core::contract::Coverage& frame) noexcept;

// The atom origin as 32-bit indices; none when an index passes 4,294,967,295.
std::optional<std::vector<std::uint32_t>> narrow_origin(std::span<const std::uint64_t> origin);

}  // namespace korvalin::analysis::governed
