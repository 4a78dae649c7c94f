#pragma once
// Backbone hydrogen bonds, the first stage of DSSP-style assignment: the
// residue pairs whose CA atoms lie within 9 Å, the bond energies of each
// pair in both directions, the two best acceptors of every donor, and the
// bonds among them below the energy cutoff.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "chem/secondary/options.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/util/assert.hpp"

namespace korvalin::chem::secondary {

// Two backbone indices, i < j.
struct CandidatePair {
    std::size_t i = 0;
    std::size_t j = 0;

    friend constexpr auto operator<=>(const CandidatePair&, const CandidatePair&) = default;
};

// The energies of one candidate pair: N-H(i) -> C=O(j), then N-H(j) -> C=O(i).
struct EnergyPair {
    double donor_i = 0.0;
    double donor_j = 0.0;
};

// A set of hydrogen bonds (acceptor, donor): the C=O of the acceptor accepts
// from the N-H of the donor. Holds at most two acceptors per donor, as the
// energy stage keeps; indices are below 2^32 - 1.
class BondSet {
public:
    BondSet() = default;
    // An empty set with room for the bonds of donors below `donors`.
    explicit BondSet(std::size_t donors) : acceptors_(donors, {kNone, kNone}) {}

    // Adds the bond; false when it is already held, or the donor already has
    // two acceptors.
    bool insert(std::size_t acceptor, std::size_t donor) {
        KORVALIN_ASSERT(acceptor < kNone && donor < kNone, "bond set indices are below 2^32 - 1");
        if (contains(acceptor, donor)) return false;
        if (donor >= acceptors_.size()) acceptors_.resize(donor + 1, {kNone, kNone});
        auto& slots = acceptors_[donor];
        const std::size_t free = slots[0] == kNone ? 0 : slots[1] == kNone ? 1 : 2;
        if (free == 2) return false;
        slots[free] = static_cast<std::uint32_t>(acceptor);
        ++size_;
        return true;
    }
    bool contains(std::size_t acceptor, std::size_t donor) const noexcept {
        if (donor >= acceptors_.size() || acceptor >= kNone) return false;
        const auto& slots = acceptors_[donor];
        return slots[0] == acceptor || slots[1] == acceptor;
    }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // Calls f(acceptor, donor) for every bond, by donor, then in insertion order.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t d = 0; d < acceptors_.size(); ++d) {
            for (const std::uint32_t a : acceptors_[d]) {
                if (a != kNone) f(std::size_t{a}, d);
            }
        }
    }

private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::array<std::uint32_t, 2>> acceptors_;  // per donor
    std::size_t size_ = 0;
};

struct HydrogenBonds {
    std::vector<CandidatePair> pairs;  // ascending by (i, j), no duplicates
    BondSet bonds;
};

// Candidate pairs and hydrogen bonds of the records. A record takes part
// when it is complete, its index is below 2^32 and its CA is finite; two
// records pair when they share a model and their CA atoms are at most 9 Å
// apart (squared distance in single precision). Pairs closer than
// `min_separation` get no energy, and the N-H of a record is never bonded to
// the C=O of the record before it. Every donor keeps its two lowest
// energies (on a tie, the partner offered first); those below
// `energy_cutoff` are bonds. Runs in blocks on the pool with `workers` jobs;
// the result is the same for every worker count.
HydrogenBonds hydrogen_bonds(std::span<const DsspBackbone> backbones, const DsspOptions& options,
                             core::SharedPool& pool, std::size_t workers);

// The bond set of `hydrogen_bonds` without the list of candidate pairs: the
// energies are taken as the pairs are found and only the two best acceptors
// of each donor kept. `entered` marks the records of the CA grid (the
// records that pair at all). While `pairs_by_distance` holds, two records
// i < j are a candidate pair exactly when `candidate_pair` says so (it does
// not in a sparse grid with a cell at the end of the 32-bit key range,
// which the search leaves out).
struct BondedRecords {
    BondSet bonds;
    std::vector<std::uint8_t> entered;
    bool pairs_by_distance = true;

    bool candidate_pair(std::span<const DsspBackbone> backbones, std::size_t i, std::size_t j) const noexcept;
};
BondedRecords bonded_records(std::span<const DsspBackbone> backbones, const DsspOptions& options,
                             core::SharedPool& pool, std::size_t workers);

// The ordering step: the pairs of all blocks bucketed by i, each bucket
// sorted and freed of duplicates, in blocks of 8192 residues. Every i is
// below `residues`.
std::vector<CandidatePair> sorted_pairs(std::span<const std::vector<CandidatePair>> blocks, std::size_t residues,
                                        core::SharedPool& pool, std::size_t workers);

// The energies of every pair (+inf for pairs closer than `min_separation`,
// and for N-H(j) -> C=O(i) when j = i + 1), in pair order.
std::vector<EnergyPair> pair_energies(std::span<const DsspBackbone> backbones, std::span<const CandidatePair> pairs,
                                      const DsspOptions& options, core::SharedPool& pool, std::size_t workers);

// The same where it can matter to the bonds: an energy that a single-precision
// estimate puts clearly above `energy_cutoff` (by 0.01, a hundred times its
// error) is +inf instead, since neither a bond nor the choice of the two
// best acceptors below the cutoff depends on it. `best_acceptors` gives the
// same bonds from either.
std::vector<EnergyPair> bonding_energies(std::span<const DsspBackbone> backbones, std::span<const CandidatePair> pairs,
                                         const DsspOptions& options, core::SharedPool& pool, std::size_t workers);

// The two best acceptors of every donor, offered pair by pair (donor i, then
// donor j), and the bonds among them whose energy is below `energy_cutoff`.
BondSet best_acceptors(std::span<const CandidatePair> pairs, std::span<const EnergyPair> energies, std::size_t residues,
                       double energy_cutoff);

}  // namespace korvalin::chem::secondary
