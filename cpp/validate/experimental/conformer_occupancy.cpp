/*
 * Groups the alternate sites of a structure by residue and atom name and tests whether the
 * occupancies in each group add up to an expected sum. A first pass over the chunks collects the
 * groups, stopping at the first site it cannot name; a second pass turns each group into one
 * record and adds its counts to the report's totals. A structure without labelled alternates gives
 * an empty report.
 */
#include "validate/experimental/conformer_occupancy.hpp"

#include <cmath>
#include <map>
#include <utility>

#include "core/chunk/atom_chunk.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::validate {

std::string_view to_string(AltlocOccupancyIssue issue) noexcept {
    return issue == AltlocOccupancyIssue::MissingOccupancy ? "missing_occupancy" : "sum_mismatch";
}

std::string AltlocOccupancyError::message() const {
    switch (kind_) {
        case Kind::InvalidControls: return "alternate occupancy controls must be finite with non-negative tolerance";
        case Kind::NamesRequired: return "alternate occupancy validation requires label or auth atom names";
        case Kind::MissingAtomName: break;
    }
    return "an alternate site lacks its requested atom name";
}

// Bad controls have a code of their own; the two naming failures share the other and differ only
// in their message.
core::Diagnostic AltlocOccupancyError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(kind_ == Kind::InvalidControls ? 5101 : 6103)).with_message(message());
}

std::expected<AltlocOccupancyReport, AltlocOccupancyError> altloc_occupancy_sums(const core::Structure& structure,
                                                                                 core::contract::Namespace names,
                                                                                 double expected_sum,
                                                                                 double tolerance) {
    using Kind = AltlocOccupancyError::Kind;
    // The finite tests are needed besides the sign test, because a NaN tolerance compares false
    // with `< 0.0` and would slip through.
    if (!std::isfinite(expected_sum) || !std::isfinite(tolerance) || tolerance < 0.0) {
        return std::unexpected(AltlocOccupancyError(Kind::InvalidControls));
    }
    const core::StructureData& data = structure.data();
    // std::string orders its bytes as unsigned, a proper prefix first.
    std::map<std::pair<std::uint32_t, std::string>, std::vector<std::optional<float>>> groups;
    for (const core::AtomChunk& chunk : data.chunks.span()) {
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            const auto alt = chunk.alt_id(row);
            if (!alt || !alt->has_label()) continue;
            const auto residue = chunk.residue(row, data.topology.residues);
            if (!residue) return std::unexpected(AltlocOccupancyError(Kind::MissingAtomName));
            // Tested inside the loop, so Explicit names are refused only once a labelled alternate
            // site is met.
            if (names == core::contract::Namespace::Explicit)
                return std::unexpected(AltlocOccupancyError(Kind::NamesRequired));
            const core::SymbolId id = names == core::contract::Namespace::Label
                                          ? chunk.atom_name(row).value_or(core::NO_SYMBOL)
                                          : chunk.auth_name(row);
            const auto name = id == core::NO_SYMBOL ? std::nullopt : data.symbols.resolve(id);
            if (!name) return std::unexpected(AltlocOccupancyError(Kind::MissingAtomName));
            const auto occupancy = chunk.occupancy(row);
            std::optional<float> value;
            // A value not marked Present is stored as an empty entry rather than dropped, so the
            // site still counts as an alternative.
            if (occupancy && occupancy->second == core::Presence::Present) value = occupancy->first;
            groups[{residue->value(), std::string(*name)}].push_back(value);
        }
    }

    AltlocOccupancyReport report;
    report.records.reserve(groups.size());
    // The map is walked in key order, so records come out by residue and then by atom name,
    // independent of the order of the atoms.
    for (auto& [key, sites] : groups) {
        AltlocOccupancyRecord record;
        record.residue = key.first;
        record.atom_name = key.second;
        record.alternatives = sites.size();
        double sum = 0.0;
        for (const auto& site : sites) {
            if (!site) continue;
            ++record.assessed;
            sum += static_cast<double>(*site);
        }
        // A partial sum is never reported: sites of 0.5, 0.3 and one missing give 2 assessed of 3,
        // the missing-occupancy issue and no sum.
        if (record.assessed < record.alternatives) {
            record.issue = AltlocOccupancyIssue::MissingOccupancy;
        } else {
            record.occupancy_sum = sum;
            // A difference equal to the tolerance passes. With an expected sum of 1.0 and a
            // tolerance of 0.01, sites of 0.5 and 0.25 sum to 0.75 and are flagged, while 0.5 and
            // 0.5 are not.
            if (std::fabs(sum - expected_sum) > tolerance) record.issue = AltlocOccupancyIssue::SumMismatch;
        }
        report.intended += record.alternatives;
        report.assessed += record.assessed;
        report.records.push_back(std::move(record));
    }
    return report;
}

}  // namespace korvalin::validate
