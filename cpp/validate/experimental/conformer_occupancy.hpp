#pragma once
// Occupancy sums of alternate-location groups: the labelled sites of one
// atom name in one residue, whose occupancies should add up to an expected
// total. Every group gets a record, in (residue, atom name) order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::validate {

enum class AltlocOccupancyIssue : std::uint8_t { MissingOccupancy, SumMismatch };

// "missing_occupancy", "sum_mismatch".
std::string_view to_string(AltlocOccupancyIssue issue) noexcept;

struct AltlocOccupancyRecord {
    std::uint32_t residue = 0;
    std::string atom_name;  // in the requested namespace
    std::uint64_t alternatives = 0;
    std::uint64_t assessed = 0;                 // sites with an occupancy
    std::optional<double> occupancy_sum;        // none when a site lacks one
    std::optional<AltlocOccupancyIssue> issue;  // none when the group passes

    friend bool operator==(const AltlocOccupancyRecord&, const AltlocOccupancyRecord&) = default;
};

struct AltlocOccupancyReport {
    std::vector<AltlocOccupancyRecord> records;
    std::uint64_t intended = 0;  // sum of alternatives
    std::uint64_t assessed = 0;  // sum of assessed
};

class AltlocOccupancyError {
public:
    enum class Kind : std::uint8_t { InvalidControls, NamesRequired, MissingAtomName };

    explicit AltlocOccupancyError(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    std::string message() const;
    // E5101 for invalid controls, E6103 otherwise; message() as the message.
    core::Diagnostic to_diagnostic() const;

private:
    Kind kind_;
};

// The expected sum must be finite and the tolerance finite and not negative
// (checked first). Names are read in `names` (label or auth; explicit is
// refused once a labelled atom is met).
std::expected<AltlocOccupancyReport, AltlocOccupancyError> altloc_occupancy_sums(const core::Structure& structure,
                                                                                 core::contract::Namespace names,
                                                                                 double expected_sum, double tolerance);

}  // namespace korvalin::validate
