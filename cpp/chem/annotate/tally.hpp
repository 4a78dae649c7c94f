#pragma once
// Counting of one kind of problem met in many residues (atoms that disagree
// with their component definition, definition atoms the model lacks), so that
// a whole structure reports it as one summary warning instead of one warning
// per residue.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::chem::annotate {

// The residues recorded for one problem: how many, how many atoms they miss
// in all, how many per component, and the first few as samples ("ATP@57",
// "HEM@12 (3 missing)"). Filled by one work unit, merged in unit order.
class Tally {
public:
    static constexpr std::size_t kSampleLimit = 8;

    using Counts = std::map<std::string, std::uint64_t, std::less<>>;

    // Adds one residue (its row) of component `key` that misses `missing`
    // atoms; its sample names `atoms` ("ILE@12 (CD)") when given, else the
    // count.
    void record(std::string_view key, std::uint32_t residue, std::uint64_t missing, std::string_view atoms = {});
    // Adds every count of `other`, and its samples while fewer than eight are
    // held.
    void merge(Tally&& other);

    // None when nothing was recorded; otherwise warning `number` with the
    // registry's title and the context items "residues", "components", then
    // `missing_key` = the missing-atom sum when a key is given, "by component"
    // (the eight most frequent components as "HEMx5", most frequent first, ties
    // in key order, then "+N more") and "sample".
    std::optional<core::Diagnostic> into_diagnostic(std::uint16_t number,
                                                    std::optional<std::string_view> missing_key) &&;

    const std::vector<std::string>& samples() const noexcept { return samples_; }
    std::uint64_t residues() const noexcept { return residues_; }
    std::uint64_t missing_atoms() const noexcept { return missing_atoms_; }
    const Counts& by_component() const noexcept { return by_component_; }

private:
    std::vector<std::string> samples_;
    std::uint64_t residues_ = 0;
    std::uint64_t missing_atoms_ = 0;
    Counts by_component_;
};

}  // namespace korvalin::chem::annotate
