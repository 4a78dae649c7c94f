/*
 * Adds bonds to a structure by comparing interatomic distances with covalent radii. infer_bonds
 * checks its options, gives each atom a radius, derives one search cutoff from the largest and
 * lets a PairRule filter the pairs that the spatial search reports. The accepted pairs are sorted
 * and merged with the bonds already present, and the result goes into a copy of the structure.
 * Radii, chains and positions are all indexed by the structure-wide atom number, which ties the
 * steps together.
 */
#include "engine/structure/bonds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/selection/atom_selection.hpp"
#include "core/diagnostic/render.hpp"
#include "core/util/float_format.hpp"
#include "core/topology/child_ranges.hpp"
#include "spatial/queries/visit_within.hpp"

namespace korvalin::engine::structure {

namespace {

// NaN marks an atom without a radius. It must be tested with std::isnan, since NaN compares
// unequal even to itself.
constexpr float kNoRadius = std::numeric_limits<float>::quiet_NaN();

// E4002 with the context item ("parameter", "bond inference") and a message
// that names the option at fault and its value.
core::Diagnostic invalid_options(std::string message) {
    return core::Diagnostic(core::Code::error(4002))
        .with_message(message)
        .with_context("parameter", "bond inference")
        .with_context(core::kRemedyLabel,
                      "give infer_bonds a finite scale above 0 and a lower_bound of 0 or more that the longest "
                      "allowed bond reaches");
}

// The first atom fills the high 32 bits, so keys sort by first atom, then second: (2, 5) becomes 2
// * 2^32 + 5 = 8589934597. The pair (5, 2) has another key.
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) noexcept { return (std::uint64_t{a} << 32) | b; }

// The same order as sorted_by_pair gives; the merge in infer_bonds works only while the two agree.
bool by_pair(const core::BondRecord& x, const core::BondRecord& y) noexcept {
    return x.atom_a != y.atom_a ? x.atom_a < y.atom_a : x.atom_b < y.atom_b;
}

// Each inferred bond is recorded as Single, whatever its length; the provenance is what tells it
// apart from a bond that was given.
core::BondRecord inferred_bond(std::uint32_t i, std::uint32_t j) noexcept {
    return core::BondRecord{core::AtomIndex(i), core::AtomIndex(j), core::OptionalSymbol{}, core::BondOrder::Single,
                            core::BondProvenance::InferredDistance};
}

// The positions of `pairs` (i < j < atoms, each pair once) in (i, j) order,
// in linear time: counted by first atom, then each atom's few partners sorted.
std::vector<std::uint32_t> sorted_by_pair(std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs,
                                          std::uint32_t atoms) {
    // For four atoms and the pairs (2,3), (0,2), (0,1), the counts add up to start = 0, 2, 2, 3,
    // 3: atom 0 owns slots 0 and 1, atom 2 owns slot 2. The result is the order 2, 1, 0.
    std::vector<std::uint32_t> start(std::size_t{atoms} + 1, 0);
    for (const auto& [i, j] : pairs) ++start[i + 1];
    for (std::size_t a = 0; a < atoms; ++a) start[a + 1] += start[a];
    std::vector<std::uint32_t> order(pairs.size());
    // A separate copy that advances as slots fill; start must stay intact because it bounds the
    // per-atom sorts below.
    std::vector<std::uint32_t> cursor(start.begin(), start.end() - 1);
    for (std::uint32_t k = 0; k < pairs.size(); ++k) order[cursor[pairs[k].first]++] = k;
    for (std::size_t a = 0; a < atoms; ++a) {
        std::sort(order.begin() + start[a], order.begin() + start[a + 1],
                  [&](std::uint32_t x, std::uint32_t y) { return pairs[x].second < pairs[y].second; });
    }
    return order;
}

}  // namespace

// Walks down from chains to residues to atoms. An atom that no chain reaches keeps an empty entry,
// which PairRule compares like any other value.
std::vector<std::optional<std::uint32_t>> atom_chains(const core::StructureData& data) {
    std::vector<std::optional<std::uint32_t>> out(data.atom_count());
    const core::ChainTable& chains = data.topology.chains;
    const core::ResidueTable& residues = data.topology.residues;
    const std::size_t chain_rows = std::min<std::size_t>(chains.size(), core::MAX_TABLE_ROWS);
    for (std::size_t c = 0; c < chain_rows; ++c) {
        const auto residue_range = core::child_range_of(chains.first_residue, chains.residue_count, c);
        if (!residue_range) continue;
        for (std::uint32_t r = residue_range->first; r < residue_range->end; ++r) {
            const auto atom_range = core::child_range_of(residues.first_atom, residues.atom_count, r);
            if (!atom_range) continue;
            // Residue rows may claim more atoms than the structure has; the clamp keeps the writes
            // inside out.
            const std::uint32_t end = std::min<std::uint64_t>(atom_range->end, out.size());
            for (std::uint32_t a = atom_range->first; a < end; ++a) out[a] = static_cast<std::uint32_t>(c);
        }
    }
    return out;
}

BondedPairs::BondedPairs(const core::BondTable& bonds) {
    // Reads no further than the shorter of the two columns.
    const std::size_t n = std::min(bonds.atom_a().size(), bonds.atom_b().size());
    keys_.reserve(n);
    for (std::size_t k = 0; k < n; ++k) keys_.push_back(pair_key(bonds.atom_a()[k].value(), bonds.atom_b()[k].value()));
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
}

// Needs the keys sorted, as the constructor leaves them. The two atoms must be passed in the order
// in which the table stores them.
bool BondedPairs::contains(std::uint32_t a, std::uint32_t b) const noexcept {
    return std::binary_search(keys_.begin(), keys_.end(), pair_key(a, b));
}

// Scale and lower bound are squared once here, so accepts can work on squared distances without
// taking a root per pair.
PairRule::PairRule(std::span<const float> radii, std::span<const std::optional<std::uint32_t>> chains,
                   const BondedPairs& bonded, const BondInferenceOptions& options)
    : radii_(radii),
      chains_(chains),
      bonded_(bonded),
      scale_squared_(options.scale * options.scale),
      lower_squared_(options.lower_bound * options.lower_bound),
      same_chain_only_(options.same_chain_only),
      skip_bonded_(options.skip_bonded) {}

// Both limits are inclusive. With two radii of 0.76 and a scale of 1.3 the longest bond is 1.976,
// so a squared distance up to about 3.90 passes: 2.37 is accepted, 4.0 is not.
bool PairRule::accepts(std::uint32_t i, std::uint32_t j, float d2) const noexcept {
    if (skip_bonded_ && bonded_.contains(i, j)) return false;
    if (same_chain_only_) {
        const bool i_listed = i < chains_.size();
        const bool j_listed = j < chains_.size();
        // Two atoms that both belong to no chain count as being in the same one; an atom with a
        // chain and one without do not.
        if (i_listed != j_listed) return false;
        if (i_listed && chains_[i] != chains_[j]) return false;
    }
    if (i >= radii_.size() || j >= radii_.size()) return false;
    const float ri = radii_[i];
    const float rj = radii_[j];
    // An atom without a known radius never takes part in an inferred bond.
    if (std::isnan(ri) || std::isnan(rj)) return false;
    if (lower_squared_ > d2) return false;
    const float sum = ri + rj;
    return !(d2 > scale_squared_ * (sum * sum));
}

core::Diagnostic pair_search_failure(const spatial::SpatialError& error) {
    return core::Diagnostic(core::Code::error(9001)).with_message(error.message());
}

std::expected<BondInferenceReport, core::Findings> infer_bonds(const core::Structure& structure,
                                                               const chem::CovalentRadii& table,
                                                               const BondInferenceOptions& options,
                                                               const core::ExecutionContext& context) {
    const float scale = options.scale;
    const float lower = options.lower_bound;
    // Negated forms so that NaN fails; -0 passes as a lower bound, not as a scale.
    if (!std::isfinite(scale) || !(scale > 0.0f)) {
        return std::unexpected(core::Findings(invalid_options(
            "bond inference scale must be finite and greater than 0, not " + core::format_float(scale))));
    }
    if (!std::isfinite(lower) || lower < 0.0f) {
        return std::unexpected(core::Findings(invalid_options(
            "bond inference lower_bound must be finite and not negative, not " + core::format_float(lower))));
    }
    // Ragged ensembles are refused before any positions are read, as the search below uses a
    // single position list that must match the radii atom by atom.
    if (structure->coordinates.is_ragged()) {
        return std::unexpected(core::Findings(core::Diagnostic(core::Code::error(6008))));
    }

    const core::StructureData& data = structure.data();
    BondInferenceReport report;
    std::vector<float> radii(data.atom_count(), kNoRadius);
    for (const core::AtomChunk& chunk : data.chunks) {
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            const std::uint32_t atom = chunk.first_atom() + row;
            if (atom >= radii.size()) break;
            const auto element = chunk.element(row);
            if (!element) continue;
            if (const auto r = table.radius(*element)) radii[atom] = *r;
        }
    }
    // Stays 0 when no atom has a radius; the cutoff is then 0 too, and the lower-bound message
    // below tells this case apart.
    float largest = 0.0f;
    for (std::uint32_t atom = 0; atom < radii.size(); ++atom) {
        if (std::isnan(radii[atom])) {
            report.atoms_without_radius.push_back(atom);
        } else {
            largest = std::max(largest, radii[atom]);
        }
    }

    // The longest bond the rule could accept joins two atoms of the largest radius, so no
    // acceptable pair lies beyond it: a largest radius of 1.0 and a scale of 1.25 give 2.5.
    // PairRule then applies the tighter limit of each pair.
    const float cutoff = scale * (2.0f * largest);
    // PairRule squares the lower bound in float, so a finite value can still overflow: 1e20
    // squared is infinite.
    if (!std::isfinite(cutoff) || std::isinf(lower * lower)) {
        return std::unexpected(
            core::Findings(invalid_options("bond inference scale " + core::format_float(scale) + " and lower_bound " +
                                           core::format_float(lower) + " give no finite bonding distance")));
    }
    // A bound equal to the cutoff passes. So does a bound of 0 without any radii: the call then
    // succeeds with no inferred bonds and lists every atom in atoms_without_radius.
    if (lower > cutoff) {
        // Also a structure without atoms, or without any atom whose element has a
        // covalent radius: its cutoff is 0.
        return std::unexpected(core::Findings(invalid_options(
            largest == 0.0f
                ? "bond inference has no atom with a covalent radius, so no bond can reach the lower_bound of " +
                      core::format_float(lower)
                : "bond inference lower_bound " + core::format_float(lower) + " exceeds the longest bond allowed, " +
                      core::format_float(cutoff) + " (scale times twice the largest covalent radius)")));
    }

    const std::vector<std::optional<std::uint32_t>> chains = atom_chains(data);
    // Must describe the input bonds, before any are added; with skip_bonded set, the rule leaves
    // these pairs out of the search result.
    const BondedPairs bonded(data.bonds);
    const std::span<const core::Vec3f> positions = structure.positions();
    const auto atoms = static_cast<std::uint32_t>(positions.size());
    // The same selection serves as both sides of the search. sorted_by_pair depends on each pair
    // arriving once, with i below j.
    const core::AtomSelection everyone = core::AtomSelection::all(atoms);
    spatial::SpatialOptions search_options;
    search_options.backend = options.backend;
    // An atom the file gives no position is bonded to nothing; the read goes on.
    search_options.non_finite = spatial::NonFiniteAtoms::Skip;
    const spatial::PairSearchRequest request{positions, nullptr, everyone, everyone, context, search_options, cutoff};
    const PairRule rule(radii, chains, bonded, options);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    // Room for one and a half bonds per atom is only a starting capacity; the vector grows if more
    // are found.
    found.reserve(radii.size() + radii.size() / 2);
    auto searched = spatial::for_each_pairs_within_unsorted(request, [&](const spatial::NeighborPair& pair) {
        if (rule.accepts(pair.i, pair.j, pair.distance_squared)) found.emplace_back(pair.i, pair.j);
    });
    if (!searched) return std::unexpected(core::Findings(pair_search_failure(searched.error())));

    // The input bonds first, then the inferred ones, merged in pair order so
    // that the table builder has nothing left to sort; on a pair both hold,
    // the input record comes first and is the one kept.
    core::BondTableBuilder input_bonds;
    for (const core::BondRecord& record : data.bonds.rows()) input_bonds.push(record);
    std::vector<core::BondRecord>& existing = input_bonds.records;
    // Stable, so that records for the same pair stay in their input order.
    std::stable_sort(existing.begin(), existing.end(), by_pair);
    // The search reports pairs in no particular order, so they are ordered here before merging.
    const std::vector<std::uint32_t> order = sorted_by_pair(found, atoms);
    core::BondTableBuilder builder;
    builder.records.reserve(existing.size() + found.size());
    // Counts the input bonds already copied. Those that sort before or equal to the inferred bond
    // go first: input (0,1), (2,3) and inferred (0,1), (1,2) merge to input (0,1), inferred (0,1),
    // (1,2), (2,3).
    std::size_t next = 0;
    for (const std::uint32_t k : order) {
        const core::BondRecord record = inferred_bond(found[k].first, found[k].second);
        while (next < existing.size() && !by_pair(record, existing[next])) builder.records.push_back(existing[next++]);
        builder.records.push_back(record);
    }
    // Input bonds that sort after the last inferred one, or all of them when nothing was found.
    builder.records.insert(builder.records.end(), existing.begin() + static_cast<std::ptrdiff_t>(next), existing.end());

    // Changes go into a copy, so the caller's structure keeps its own bond table.
    core::StructureData copy = data;
    // Availability is set even if the table is empty, so that readers such as the backbone
    // torsions see known bonds, not an unknown table.
    copy.bonds = std::move(builder).finish_with_availability(true);
    report.structure = core::Structure(std::move(copy));
    return report;
}

}  // namespace korvalin::engine::structure
