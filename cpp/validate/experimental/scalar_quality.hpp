#pragma once
// Atoms whose stored occupancy or B factor is suspect: a zero occupancy, an
// occupancy outside [0, 1] (NaN included) or a negative B factor. Absent
// values are never flagged.

#include <cstdint>
#include <vector>

#include "core/structure/structure.hpp"

namespace korvalin::validate {

enum class QualityIssue : std::uint8_t {
    ZeroOccupancy = 0,
    OccupancyOutOfRange = 1,
    NegativeBFactor = 2,
};

struct QualityFlag {
    std::uint32_t atom = 0;
    QualityIssue issue = QualityIssue::ZeroOccupancy;

    friend bool operator==(const QualityFlag&, const QualityFlag&) = default;
};

// By atom index; for one atom the occupancy finding before the B-factor one.
std::vector<QualityFlag> quality_flags(const core::Structure& structure);

}  // namespace korvalin::validate
