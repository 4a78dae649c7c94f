/*
 * Scores a model against a native under several possible chain pairings and returns the best score
 * together with the atom pairing behind it. Both public scoring functions pass a scoring lambda to
 * one shared loop, which assigns chains, lists the tied candidates, pairs residues and then atoms,
 * and lays the pairs out as rows. Functions here take the model first, but mappings and pairs run
 * native first: the native is the reference, the model the target. Side lists hold row numbers,
 * not atom numbers, so they are only meaningful with the rows they were built with.
 */
#include "compare/matching/mapped.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <optional>

#include "compare/scoring/quaternary.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::compare {

namespace {

// Tries every candidate in order and keeps the best score (the first on a
// tie); `score` maps rows to the score result, `value` reads its number.
template <typename Result, typename Score, typename Value>
std::expected<std::pair<Result, MappedComparison>, MappedCompareError> best_candidate(
    const core::Structure& model, const core::Structure& native, std::string_view first, std::string_view second,
    const MappingSettings& settings, const Score& score, const Value& value) {
    // The native goes in as the reference, so in each mapping `reference` names a native chain and
    // `target` a model chain; tied_targets looks names up on that basis.
    auto assignment =
        assign_chains(native, model, settings.provider, settings.ns, settings.min_identity, settings.scoring);
    if (!assignment) return std::unexpected(MappedCompareError{std::move(assignment.error())});
    const std::vector<Candidate> candidates = candidate_assignments(*assignment, first, second);
    // Empty when a name has no mapping, or when two different names can only reach the same model
    // chain. Past this check the loop below runs at least once.
    if (candidates.empty()) {
        return std::unexpected(MappedCompareError{CompareError::of(CompareError::Kind::NoEligiblePairs)});
    }
    // The named chains and atom classes of the native are the same for every
    // candidate; a failure to name the chains fails each candidate alike.
    std::vector<std::vector<std::size_t>> chains;
    // Held back instead of returned at once: if the first candidate already fails in correspond,
    // that error is the one reported. With this set, no candidate reaches scoring.
    std::optional<MappedCompareError> chain_failure;
    // The order matters: the first name becomes sides[0] and the second sides[1], which the
    // scoring lambdas index directly.
    for (const std::string_view name : {first, second}) {
        auto atoms = chain_atoms(native, name, settings.ns);
        if (!atoms) {
            chain_failure = MappedCompareError{atoms.error()};
            break;
        }
        chains.push_back(std::move(*atoms));
    }
    const std::vector<AtomInfo> infos = atom_infos(native);
    AtomMappingCache cache;
    std::optional<std::pair<Result, MappedComparison>> best;
    std::optional<MappedCompareError> failure;
    for (const Candidate& candidate : candidates) {
        auto comparison = correspond(model, native, settings, candidate, candidates.size(), cache);
        if (!comparison) {
            // Only the first failure is kept, and it is returned only if no candidate gets a
            // score; one failing candidate does not stop the others.
            if (!failure) failure = std::move(comparison.error());
            continue;
        }
        if (chain_failure) {
            if (!failure) failure = chain_failure;
            continue;
        }
        const Rows laid_out = rows(model, native, comparison->pairs, chains, infos);
        std::expected<Result, CompareError> result = score(laid_out);
        if (!result) {
            if (!failure) failure = MappedCompareError{result.error()};
            continue;
        }
        // The strict comparison leaves an earlier candidate in place on a tie, so the order from
        // candidate_assignments decides between equal scores.
        if (!best || value(*result) > value(best->first)) best.emplace(std::move(*result), std::move(*comparison));
    }
    if (best) return std::move(*best);
    // `failure` is set here: there was at least one candidate, and each one that did not become or
    // meet a best left an error.
    return std::unexpected(std::move(*failure));
}

}  // namespace

// A name with a primary mapping yields that mapping first, then its equals. A name without one,
// such as a native chain left over when the model has fewer chains, falls back to its highest
// alternatives.
std::vector<ChainMapping> tied_targets(const ChainAssignment& assignment, std::string_view name) {
    std::vector<ChainMapping> out;
    const auto primary = std::find_if(assignment.primary.begin(), assignment.primary.end(),
                                      [&](const ChainMapping& m) { return m.reference == name; });
    if (primary != assignment.primary.end()) {
        out.push_back(*primary);
        for (const ChainAlternative& a : assignment.alternatives) {
            // Only bit-identical identities tie, with no tolerance: beside a primary of 0.9, an
            // alternative of 0.9 joins and one of 0.9001 does not.
            if (a.reference == name &&
                std::bit_cast<std::uint64_t>(a.identity) == std::bit_cast<std::uint64_t>(primary->identity)) {
                out.push_back(a);
            }
        }
        return out;
    }
    // The first pass finds the highest identity and the second collects its equals in their stored
    // order: 0.8, 0.95, 0.95 gives the last two.
    std::optional<double> top;
    for (const ChainAlternative& a : assignment.alternatives) {
        if (a.reference == name && (!top || std::strong_order(a.identity, *top) > 0)) top = a.identity;
    }
    for (const ChainAlternative& a : assignment.alternatives) {
        if (a.reference == name && top && std::strong_order(a.identity, *top) == 0) out.push_back(a);
    }
    return out;
}

// The first name varies slowest. If both names tie on model chains X and Y, (X, X) and (Y, Y) are
// dropped and (X, Y) and (Y, X) remain, giving two candidates.
std::vector<Candidate> candidate_assignments(const ChainAssignment& assignment, std::string_view first,
                                             std::string_view second) {
    const auto f = tied_targets(assignment, first);
    const auto s = tied_targets(assignment, second);
    std::vector<Candidate> out;
    for (const ChainMapping& a : f) {
        for (const ChainMapping& b : s) {
            if (first != second && a.target == b.target) continue;
            out.push_back({a, b});
        }
    }
    return out;
}

std::expected<MappedComparison, MappedCompareError> correspond(const core::Structure& model,
                                                               const core::Structure& native,
                                                               const MappingSettings& settings,
                                                               const Candidate& mappings, std::size_t candidates) {
    // A fresh cache that lasts for this one call; a caller trying several candidates passes its
    // own to the other overload.
    AtomMappingCache cache;
    return correspond(model, native, settings, mappings, candidates, cache);
}

std::expected<MappedComparison, MappedCompareError> correspond(const core::Structure& model,
                                                               const core::Structure& native,
                                                               const MappingSettings& settings,
                                                               const Candidate& mappings, std::size_t candidates,
                                                               AtomMappingCache& cache) {
    // Residue pairs come out as (native, model), and map_atoms takes them in that same order.
    auto residues = map_residues(native, model, mappings, settings.provider, settings.ns, settings.scoring);
    if (!residues) return std::unexpected(MappedCompareError{std::move(residues.error())});
    auto atoms = map_atoms(native, model, *residues, settings.provider, settings.automorphism_limit, cache);
    if (!atoms) return std::unexpected(std::move(atoms.error()));
    // Positional initialisation: the values must follow the field order of MappedComparison.
    // `candidates` is only recorded here and does not affect the pairing.
    MappedComparison out{
        mappings,     std::move(atoms->alternatives), std::move(atoms->pairs), atoms->swapped_residues, candidates,
        atoms->status};
    return out;
}

// Resolves each name to its atoms first and stops at the first that fails; side k of the result
// belongs to names[k].
std::expected<Rows, MappedCompareError> rows(const core::Structure& model, const core::Structure& native,
                                             const AtomPairs& pairs, std::span<const std::string_view> names,
                                             core::contract::Namespace ns) {
    std::vector<std::vector<std::size_t>> chains;
    for (const std::string_view name : names) {
        auto atoms = chain_atoms(native, name, ns);
        if (!atoms) return std::unexpected(MappedCompareError{atoms.error()});
        chains.push_back(std::move(*atoms));
    }
    return rows(model, native, pairs, chains, atom_infos(native));
}

// Each list in `chains` must be ascending because it is searched by bisection. A pair whose atom
// lies in none of the lists still makes a row, but joins no side.
Rows rows(const core::Structure& model, const core::Structure& native, const AtomPairs& pairs,
          std::span<const std::vector<std::size_t>> chains, std::span<const AtomInfo> infos) {
    const auto native_positions = native.positions();
    const auto model_positions = model.positions();
    Rows out;
    out.sides.resize(chains.size());
    for (const auto& [a, b] : pairs) {
        // Indices beyond either structure's positions are skipped, so the reads below stay in
        // range.
        if (a >= native_positions.size() || b >= model_positions.size()) continue;
        // An atom without a position (its coordinates are not finite) makes no
        // row: it would spoil every fit.
        const auto finite = [](const core::Vec3f& p) {
            return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
        };
        if (!finite(native_positions[a]) || !finite(model_positions[b])) continue;
        // The row number is taken before the push and counts kept pairs only. For native atoms 10,
        // 11 and 12 with 11 lacking a position, atom 12 becomes row 1, and a chain holding it gets
        // 1 in its side list.
        const std::size_t r = out.native.size();
        out.native.push_back(native_positions[a]);
        out.model.push_back(model_positions[b]);
        // A native atom beyond the end of `infos` gets a default entry, which keeps `infos` as
        // long as the position lists.
        out.infos.push_back(a < infos.size() ? infos[a] : AtomInfo{});
        for (std::size_t k = 0; k < chains.size(); ++k) {
            if (std::binary_search(chains[k].begin(), chains[k].end(), a)) out.sides[k].push_back(r);
        }
    }
    return out;
}

std::expected<std::pair<DockqResult, MappedComparison>, MappedCompareError> mapped_dockq(
    const core::Structure& model, const core::Structure& native, std::string_view receptor, std::string_view ligand,
    const MappingSettings& settings, const DockqOptions& options) {
    // Reading sides[0] as receptor and sides[1] as ligand is sound because best_candidate scores
    // only after both chains were resolved.
    return best_candidate<DockqResult>(
        model, native, receptor, ligand, settings,
        [&](const Rows& r) { return dockq_on_positions(r.model, r.native, r.sides[0], r.sides[1], r.infos, options); },
        [](const DockqResult& d) { return d.score; });
}

std::expected<std::pair<double, MappedComparison>, MappedCompareError> mapped_qs_score(
    const core::Structure& model, const core::Structure& native, std::string_view first, std::string_view second,
    float contact_distance, const MappingSettings& settings, bool require_contacts) {
    // The score is itself the number to compare, so the second lambda returns it unchanged. An
    // error from the scoring call only rules out that candidate.
    return best_candidate<double>(
        model, native, first, second, settings,
        [&](const Rows& r) {
            return qs_on_positions(contact_distance, r.model, r.native, r.sides[0], r.sides[1], r.infos,
                                   require_contacts);
        },
        [](double s) { return s; });
}

}  // namespace korvalin::compare
