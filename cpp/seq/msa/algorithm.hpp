#pragma once
// Progressive multiple alignment: sequences merged cluster by cluster in the
// order of the single-linkage guide, by profile-profile alignment, then
// optionally improved by leave-one-out realignment passes. Every stage
// compares a byte estimate with `memory_limit` before it uses the memory.
// Runs on the calling thread, stopped by a given cancellation token.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/execution/cancellation.hpp"
#include "seq/msa/profile.hpp"
#include "seq/msa/types.hpp"
#include "seq/scoring/model.hpp"

namespace korvalin::seq {

struct MsaOptions {
    Scoring scoring;
    // Each pass realigns every sequence, in input order, against the rest and
    // keeps a realignment only when it scores strictly better.
    std::uint64_t refinement_passes = 0;
    std::uint64_t memory_limit = 0;
    // Polled before every pair the guide measures and every row of every
    // profile alignment (Cancelled); not owned, none: never cancelled.
    const core::CancellationToken* cancellation = nullptr;
};

// Rows of equal length in input order; row i without "-" is input i without
// "-". Errors: PositiveGapScore, ZeroMemoryLimit, DimensionOverflow (2^32 or
// more sequences or bytes), MemoryLimitExceeded, ScoreOverflow, Cancelled.
std::expected<std::vector<std::string>, MsaError> progressive_msa(std::span<const std::string> sequences,
                                                                  const MsaOptions& options);

// The sum over every two rows of their pair score: residue pairs score match
// or mismatch, a run of gaps in one row against residues in the other opens
// and then extends, and gap-gap columns are skipped. ScoreOverflow when it
// leaves 64 bits.
std::expected<std::int64_t, MsaError> sum_of_pairs(const Profile& profile, const Scoring& scoring);

}  // namespace korvalin::seq
