#pragma once
// Block convergence of a series of values: the mean of each block of
// consecutive values and the cumulative mean up to its end, to judge whether
// an observable has converged. (The coordinate variance of atom groups and
// its error type are in group_variance.hpp.)

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "traj/ensembles/group_variance.hpp"
#include "traj/ensembles/words.hpp"

namespace korvalin::traj {

struct ConvergenceBlock {
    std::uint64_t start = 0;       // index of the block's first value
    std::uint64_t end = 0;         // index after its last value
    double block_mean = 0.0;       // mean of the block's values
    double cumulative_mean = 0.0;  // mean of all values before `end`

    friend bool operator==(const ConvergenceBlock&, const ConvergenceBlock&) = default;
};

// Include: a shorter last block stays; Reject: the count must be a multiple
// of the block size.
enum class RemainderPolicy : std::uint8_t { Include = 0, Reject = 1 };

// Exactly "include" or "reject".
std::expected<RemainderPolicy, UnknownWord> parse_remainder_policy(std::string_view word);
// "Include", "Reject".
std::string_view debug_name(RemainderPolicy policy) noexcept;

// InvalidValues for no values, block size 0 or a value that is not finite;
// BlockSize for a remainder under Reject. Sums run left to right from -0.
std::expected<std::vector<ConvergenceBlock>, EnsembleStatisticsError> block_convergence(std::span<const double> values,
                                                                                        std::uint64_t block_size,
                                                                                        RemainderPolicy remainder);

}  // namespace korvalin::traj
