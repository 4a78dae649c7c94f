#pragma once
// The distribution of recorded B factors over a selection of atoms: counts,
// mean, population variance, order statistics and the atoms more than a
// threshold of standard deviations from the mean.
//
//   auto d = b_factor_distribution(structure, core::AtomSelection::all(n), 3.0);

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::validate {

struct BFactorOutlier {
    std::uint32_t atom = 0;
    double value = 0.0;
    double z_score = 0.0;

    friend bool operator==(const BFactorOutlier&, const BFactorOutlier&) = default;
};

struct BFactorDistribution {
    std::uint64_t intended = 0;  // selected atoms
    std::uint64_t assessed = 0;  // of those, the ones with a B factor
    double mean = 0.0;
    double variance = 0.0;  // population variance
    double standard_deviation = 0.0;
    double minimum = 0.0;
    double median = 0.0;
    double maximum = 0.0;
    std::vector<BFactorOutlier> outliers;  // ascending atom index
};

class BFactorError {
public:
    enum class Kind : std::uint8_t { InvalidThreshold, NoRecordedValues };

    explicit BFactorError(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

    // "B-factor z-score threshold must be finite and non-negative" (E5101);
    // "B-factor distribution requires at least one recorded selected value" (E5103).
    std::string message() const;
    core::Diagnostic to_diagnostic() const;

private:
    Kind kind_;
};

// The threshold must be finite and non-negative (checked first); at least
// one selected atom must carry a B factor. |z| > threshold is an outlier.
std::expected<BFactorDistribution, BFactorError> b_factor_distribution(const core::Structure& structure,
                                                                       const core::AtomSelection& selection,
                                                                       double outlier_standard_deviations);

// The analysed atoms whose input atom (`atom_origin[i]`) is selected; every
// copy of a selected atom is kept.
core::AtomSelection project(const core::AtomSelection& selection, std::span<const std::uint64_t> atom_origin);

}  // namespace korvalin::validate
