#pragma once
// The guide of progressive alignment: LCS distances between every two
// sequences, a minimum spanning tree over them, and the single-linkage merge
// order read off the tree's sorted edges. "-" is a gap and is ignored; every
// other byte is a residue compared byte for byte.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/execution/cancellation.hpp"
#include "seq/msa/types.hpp"

namespace korvalin::seq {

// 0xFFFF for a byte value that is not in the alphabet.
inline constexpr std::uint16_t kNotInAlphabet = 0xFFFF;
using AlphabetIndex = std::array<std::uint16_t, 256>;

// The residue bytes of a run, indexed from 0 in order of first appearance
// (sequences in order, bytes in order, "-" skipped).
struct Alphabet {
    AlphabetIndex index;
    std::uint64_t size = 0;
};
Alphabet alphabet_of(std::span<const std::string> sequences) noexcept;

// Bit-parallel LCS lengths over one alphabet; one workspace serves every pair
// of a run, clearing only the mask rows its previous call set.
class LcsWorkspace {
public:
    // Room for sequences of at most `longest` residues over `alphabet_size`
    // symbols. DimensionOverflow when the masks cannot be counted; an
    // allocation that fails is MemoryLimitExceeded (estimate, limit).
    static std::expected<LcsWorkspace, MsaError> create(std::uint64_t longest, const AlphabetIndex& alphabet,
                                                        std::uint64_t alphabet_size, std::uint64_t estimate,
                                                        std::uint64_t limit);

    // 1 - LCS / (the larger residue count), 0 when neither has residues; the
    // counts are those of the two sequences. The sequence with fewer residues
    // (the second on a tie) is encoded.
    std::expected<double, MsaError> distance_with_lengths(std::string_view first, std::uint64_t first_length,
                                                          std::string_view second, std::uint64_t second_length);

private:
    LcsWorkspace() = default;
    template <std::size_t Words>
    void advance(std::string_view other, std::uint64_t* state) const noexcept;

    std::vector<std::uint64_t> masks_;  // one row of words_ words per symbol
    std::vector<std::uint64_t> state_;
    std::vector<std::uint8_t> touched_;  // byte values whose rows are set
    std::array<std::uint8_t, 256> touched_flags_{};
    std::size_t words_ = 0;
    std::size_t set_words_ = 0;  // words per row written by the previous call
    AlphabetIndex alphabet_{};
};

struct MstEdge {
    double distance = 0.0;
    std::uint64_t parent = 0;  // already in the tree when the edge was added
    std::uint64_t child = 0;   // added by the edge

    friend bool operator==(const MstEdge&, const MstEdge&) = default;
};

// (lower, higher) cluster labels; a cluster is labelled by its smallest index.
using Merge = std::pair<std::uint64_t, std::uint64_t>;

// The minimum spanning tree of n >= 2 sequences under the LCS distance, by
// Prim's algorithm from sequence 0 (ties to the smaller index, then to the
// smaller parent), its edges sorted by distance, then by smaller and larger
// endpoint. The workspace estimate
// 8 W (sigma + 1) + 81 n + sigma + 768 bytes (W = ceil(longest / 64)) must
// not exceed `memory_limit`.
// A given token is polled before every pair is measured (Cancelled).
std::expected<std::vector<MstEdge>, MsaError> guide_edges(std::span<const std::string> sequences,
                                                          std::uint64_t memory_limit,
                                                          const core::CancellationToken* cancellation = nullptr);

// The n - 1 merges of n >= 2 sequences: `merges_from_mst` of `guide_edges`.
std::expected<std::vector<Merge>, MsaError> single_linkage_guide(std::span<const std::string> sequences,
                                                                 std::uint64_t memory_limit,
                                                                 const core::CancellationToken* cancellation = nullptr);

// The merges of a sorted edge list over 0 to n - 1, in edge order; an edge
// inside one cluster gives none.
std::vector<Merge> merges_from_mst(std::span<const MstEdge> edges, std::uint64_t n);

}  // namespace korvalin::seq
