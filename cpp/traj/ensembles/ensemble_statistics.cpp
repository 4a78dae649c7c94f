/*
 * Splits a finite series into consecutive blocks and reports each block's mean beside the mean of
 * everything up to its end. The remainder policy, parsed from an exact, case-sensitive word,
 * decides whether a shorter last block is kept or refused.
 */
#include "traj/ensembles/ensemble_statistics.hpp"

#include <algorithm>
#include <cmath>

namespace korvalin::traj {

std::expected<RemainderPolicy, UnknownWord> parse_remainder_policy(std::string_view word) {
    if (word == "include") return RemainderPolicy::Include;
    if (word == "reject") return RemainderPolicy::Reject;
    return std::unexpected(UnknownWord{"remainder policy", std::string(word), "include and reject"});
}

std::string_view debug_name(RemainderPolicy policy) noexcept {
    return policy == RemainderPolicy::Reject ? "Reject" : "Include";
}

std::expected<std::vector<ConvergenceBlock>, EnsembleStatisticsError> block_convergence(std::span<const double> values,
                                                                                        std::uint64_t block_size,
                                                                                        RemainderPolicy remainder) {
    using Kind = EnsembleStatisticsError::Kind;
    // Rejecting a zero block size here protects the modulo and division below.
    if (values.empty() || block_size == 0) return std::unexpected(EnsembleStatisticsError{Kind::InvalidValues});
    for (double value : values) {
        if (!std::isfinite(value)) return std::unexpected(EnsembleStatisticsError{Kind::InvalidValues});
    }
    const std::uint64_t count = values.size();
    if (remainder == RemainderPolicy::Reject && count % block_size != 0) {
        return std::unexpected(EnsembleStatisticsError{Kind::BlockSize});
    }
    std::vector<ConvergenceBlock> blocks;
    blocks.reserve(static_cast<std::size_t>(count / block_size + 1));
    double running_sum = 0.0;
    double running_length = 0.0;
    // Taking the smaller of block size and remaining count keeps `start` from overflowing for huge
    // block sizes. Five values in blocks of 2 give [0, 2), [2, 4) and [4, 5).
    for (std::uint64_t start = 0; start < count; start += std::min(block_size, count - start)) {
        const std::uint64_t end = start + std::min(block_size, count - start);
        // Starting from -0.0 lets a block holding only -0.0 keep that sign.
        double sum = -0.0;
        for (std::uint64_t i = start; i < end; ++i) sum += values[static_cast<std::size_t>(i)];
        const double length = static_cast<double>(end - start);
        running_sum += sum;
        running_length += length;
        // The cumulative mean weights by length: values 1, 2, 3 in blocks of 2 end at 6 / 3 = 2,
        // not at 2.25, the average of the block means.
        blocks.push_back({start, end, sum / length, running_sum / running_length});
    }
    return blocks;
}

}  // namespace korvalin::traj
