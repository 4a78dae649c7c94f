/*
 * Holds the parts of the audit driver that do not depend on its template types: the mismatch text
 * and the checks and merging applied to each run.
 */
#include "audit/outcomes/outcomes.hpp"

#include <algorithm>

namespace korvalin::audit {

std::string EstimandMismatch::message() const {
    return "run " + std::to_string(run) + " declares a different estimand; compare answers to the same question";
}

namespace detail {

std::optional<PolicyField> first_unread(std::span<const PolicyField> varied, std::span<const PolicyField> reads) {
    for (PolicyField field : varied) {
        if (std::find(reads.begin(), reads.end(), field) == reads.end()) return field;
    }
    return std::nullopt;
}

void merge_reads(std::vector<PolicyField>& read, std::span<const PolicyField> reads) {
    for (PolicyField field : reads) {
        // Keeps first-appearance order and also drops repeats within reads itself.
        if (std::find(read.begin(), read.end(), field) == read.end()) read.push_back(field);
    }
}

std::optional<std::string_view> estimand_of(const std::optional<core::Provenance>& provenance) {
    // A run without provenance looks the same to the driver as one whose provenance yields no
    // estimand.
    if (!provenance) return std::nullopt;
    return provenance->estimand();
}

}  // namespace detail
}  // namespace korvalin::audit
