#pragma once
// Train, validation and test partitions of a dataset under one stated
// strategy: groups of related entries (equal structure clusters, or
// sequences above an identity threshold) kept whole, a temporal cut, or a
// seeded shuffle. Fully determined by its inputs.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/contract/vocabulary.hpp"
#include "interop/dataset/manifest.hpp"
#include "seq/align/types.hpp"

namespace korvalin::interop::dataset {

struct SplitStrategy {
    enum class Kind : std::uint8_t { SequenceIdentity, StructuralCluster, Temporal, Random };
    Kind kind = Kind::Random;
    double threshold = 0.0;  // SequenceIdentity
    std::uint64_t seed = 0;  // Random

    // The strategy word ("_" reads as "-") with the presence of its
    // parameters; the threshold's value is checked by split.
    static std::expected<SplitStrategy, core::contract::PolicyParseError> from_parts(std::string_view word,
                                                                                     std::optional<double> threshold,
                                                                                     std::optional<std::uint64_t> seed);
};

struct SplitOptions {
    SplitStrategy strategy;
    std::array<double, 3> ratios{};  // train, validation, test
};

// What a split could not guarantee, in words.
struct SplitWarning {
    enum class Kind : std::uint8_t { RandomWithoutRedundancyGuarantee, RatiosNotMet };
    Kind kind = Kind::RandomWithoutRedundancyGuarantee;
    std::string text;
};
// "a random split makes no redundancy guarantee: related structures may land
// in different partitions"
std::string_view random_warning_text() noexcept;

struct DatasetSplit {
    std::vector<SplitWarning> warnings;
    Dataset train;
    Dataset validation;
    Dataset test;
};

using Partitions = std::array<std::vector<std::uint64_t>, 3>;

std::expected<DatasetSplit, DatasetError> split(const Dataset& dataset, const SplitOptions& options);
// Identity of two sequences: matching columns (ASCII case folded) over every
// column of their global alignment, gap columns included; 0 for no column.
double global_identity(std::string_view first, std::string_view second, std::span<const seq::Column> columns);
// The warning for partitions of these sizes when one lies a whole entry or
// more from its ratio's share; none otherwise.
std::optional<SplitWarning> ratio_warning(const Partitions& parts, const std::array<double, 3>& ratios);
// Places whole groups, largest first, into the least filled partition.
Partitions assign_groups(std::vector<std::vector<std::uint64_t>> groups, const std::array<double, 3>& ratios);
// Cuts an order at round(train x n) and round((train + validation) x n).
Partitions slice_by_ratios(const std::vector<std::uint64_t>& order, double train, double validation);

}  // namespace korvalin::interop::dataset
