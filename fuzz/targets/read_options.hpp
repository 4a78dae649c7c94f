#pragma once
// Read options drawn from a hash of the input, so every combination gets
// visited and a crash replays from the input alone; the limits are small.

#include <cstdint>
#include <string_view>

#include "core/execution/context.hpp"
#include "core/io/read_options.hpp"
#include "core/util/fnv.hpp"

namespace korvalin::fuzz {

inline core::ReadOptions options_for(std::string_view input, std::uint64_t salt = 0) {
    const std::uint64_t bits = ((core::fnv1a64(input) ^ salt) * 0x9E3779B97F4A7C15ull) >> 20;
    core::ReadOptions options;
    options.first_model_only = bits & 1;
    options.discard_hydrogens = bits & 2;
    options.missing_element =
        (bits & 4) ? core::MissingElementPolicy::InferFromAtomName : core::MissingElementPolicy::PreserveUnknown;
    options.mode = static_cast<core::ParseMode>((bits >> 3) % 3);
    options.occupancy_policy = static_cast<core::OccupancyPolicy>((bits >> 5) % 3);
    options.ambiguous_residue_boundary = (bits & 0x100) ? core::AmbiguousResidueBoundaryPolicy::InferFromFileOrder
                                                        : core::AmbiguousResidueBoundaryPolicy::Reject;
    options.coordinates_only = bits & 0x200;
    options.digest_input = bits & 0x400;
    options.limits.max_decompressed_bytes = 1u << 20;
    options.limits.max_rows_per_category = (bits & 0x800) ? 4 : 4096;
    options.limits.max_nesting_depth = 16;
    options.limits.max_dictionary_entries = 4096;
    return options;
}

// One worker and a 64 MiB budget.
inline const core::ExecutionContext& small_context() {
    static const core::ExecutionContext context =
        core::ExecutionContext::builder().workers(1).memory_budget(*core::MemoryBudget::create(64u << 20)).finish();
    return context;
}

}  // namespace korvalin::fuzz
