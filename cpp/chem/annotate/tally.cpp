/*
 * Sums up many per-residue findings so that they end in one warning instead of one each. Tallies
 * are filled by record, combined by merge and finally consumed by into_diagnostic. Nothing here
 * locks, so a tally must not be written by two threads at once.
 */
#include "chem/annotate/tally.hpp"

#include <algorithm>
#include <utility>

namespace korvalin::chem::annotate {

void Tally::record(std::string_view key, std::uint32_t residue, std::uint64_t missing, std::string_view atoms) {
    ++residues_;
    missing_atoms_ += missing;
    const auto it = by_component_.find(key);
    if (it == by_component_.end()) {
        by_component_.emplace(std::string(key), 1);
    } else {
        ++it->second;
    }
    // Past the limit only the samples stop; the counts above have already been updated and stay
    // exact.
    if (samples_.size() >= kSampleLimit) return;
    std::string sample(key);
    sample.append("@").append(std::to_string(residue));
    // Named atoms take precedence over the bare count: key ALA at residue 12 gives "ALA@12 (CB)"
    // with atoms "CB", "ALA@12 (3 missing)" with only a count of 3, and "ALA@12" with neither.
    if (!atoms.empty()) {
        sample.append(" (").append(atoms).append(")");
    } else if (missing != 0) {
        sample.append(" (").append(std::to_string(missing)).append(" missing)");
    }
    samples_.push_back(std::move(sample));
}

void Tally::merge(Tally&& other) {
    residues_ += other.residues_;
    missing_atoms_ += other.missing_atoms_;
    for (auto& [key, count] : other.by_component_) {
        const auto it = by_component_.find(key);
        if (it == by_component_.end()) {
            by_component_.emplace(key, count);
        } else {
            it->second += count;
        }
    }
    for (std::string& sample : other.samples_) {
        // Samples already held come first, so the order of merging decides which ones are kept.
        if (samples_.size() >= kSampleLimit) break;
        samples_.push_back(std::move(sample));
    }
    // Its samples were moved out and its counts added here; the reset keeps a second merge from
    // counting them again.
    other = Tally{};
}

std::optional<core::Diagnostic> Tally::into_diagnostic(std::uint16_t number,
                                                       std::optional<std::string_view> missing_key) && {
    if (residues_ == 0) return std::nullopt;
    core::Diagnostic finding(core::Code::warning(number));
    finding.with_context("residues", residues_).with_context("components", by_component_.size());
    if (missing_key) finding.with_context(*missing_key, missing_atoms_);

    // The views point at the map's own keys, so by_component_ must stay unchanged while ranked is
    // in use.
    std::vector<std::pair<std::string_view, std::uint64_t>> ranked(by_component_.begin(), by_component_.end());
    // The map is in key order already, so a stable sort by count keeps ties in
    // key order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    constexpr std::size_t kShown = 8;
    std::string by_component;
    for (std::size_t i = 0; i < ranked.size() && i < kShown; ++i) {
        if (i != 0) by_component.append(", ");
        by_component.append(ranked[i].first).append("x").append(std::to_string(ranked[i].second));
    }
    // With 11 components, 8 are listed and the text ends in ", +3 more".
    if (ranked.size() > kShown)
        by_component.append(", +").append(std::to_string(ranked.size() - kShown)).append(" more");
    finding.with_context("by component", std::move(by_component));

    std::string sample;
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        if (i != 0) sample.append(", ");
        sample.append(samples_[i]);
    }
    finding.with_context("sample", std::move(sample));
    return finding;
}

}  // namespace korvalin::chem::annotate
