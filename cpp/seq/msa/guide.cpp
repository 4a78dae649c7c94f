/*
 * Measures how far apart the sequences are and derives the order in which to merge them. The
 * distance of a pair is 1 minus the length of its longest common subsequence (LCS) over the longer
 * residue count, with "-" ignored. `guide_edges` builds a minimum spanning tree over these
 * distances and sorts its edges, and `merges_from_mst` replays them through a disjoint set, which
 * yields single linkage. One `LcsWorkspace` serves all pairs in turn: each measurement clears the
 * masks left by the one before, sets its own and lets `advance` read them, so two measurements on
 * one workspace must not overlap.
 */
#include "seq/msa/guide.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/util/disjoint_set.hpp"
#include "seq/msa/checked.hpp"

namespace korvalin::seq {

using msa_detail::bytes_add;
using msa_detail::bytes_mul;

namespace {

constexpr unsigned char kGuideGap = '-';

// A key whose unsigned order is the IEEE 754 total order of the doubles.
std::uint64_t total_order_key(double x) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    // Setting the top bit lifts non-negative values above negative ones, and inverting negative
    // ones puts larger magnitudes lower. So -0.0 maps to 0x7FFF... and sorts just below +0.0 at
    // 0x8000..., and even a NaN has a fixed place, which sorting needs.
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

bool total_less(double a, double b) noexcept { return total_order_key(a) < total_order_key(b); }

std::uint64_t residue_count(std::string_view s) noexcept {
    return s.size() - static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '-'));
}

}  // namespace

// Allocates one row of mask words per alphabet symbol plus one state row, wide enough for
// `longest` residues: 130 residues take 3 words. `estimate` and `limit` serve only to fill the
// error when an allocation fails.
std::expected<LcsWorkspace, MsaError> LcsWorkspace::create(std::uint64_t longest, const AlphabetIndex& alphabet,
                                                           std::uint64_t alphabet_size, std::uint64_t estimate,
                                                           std::uint64_t limit) {
    const std::uint64_t words = longest / 64 + (longest % 64 != 0 ? 1 : 0);
    std::uint64_t mask_words;
    // The second test keeps the size in bytes, 8 per word, within `size_t` as well.
    if (__builtin_mul_overflow(alphabet_size, words, &mask_words) ||
        mask_words > std::numeric_limits<std::size_t>::max() / 8) {
        return std::unexpected(MsaError::dimension_overflow());
    }
    LcsWorkspace workspace;
    try {
        workspace.masks_.assign(mask_words, 0);
        workspace.state_.assign(words, 0);
        // A symbol enters `touched_` at most once per measurement, so this capacity spares later
        // measurements any reallocation.
        workspace.touched_.reserve(alphabet_size);
    } catch (const std::bad_alloc&) {
        return std::unexpected(MsaError::memory_limit_exceeded(estimate, limit));
    } catch (const std::length_error&) {
        return std::unexpected(MsaError::memory_limit_exceeded(estimate, limit));
    }
    workspace.words_ = words;
    workspace.alphabet_ = alphabet;
    return workspace;
}

// One step per residue of `other`: x = state | M, y = (state << 1) | 1,
// state = x & ~(x - y), the words taken as one number, least significant
// first, with the shift's carry and the subtraction's borrow passed from
// word to word. Words (1 to 8) known at compile time stay in registers; 0
// means set_words_ words.
template <std::size_t Words>
void LcsWorkspace::advance(std::string_view other, std::uint64_t* state_words) const noexcept {
    const std::size_t w = Words == 0 ? set_words_ : Words;
    std::array<std::uint64_t, Words == 0 ? 1 : Words> local{};
    std::uint64_t* state = Words == 0 ? state_words : local.data();
    for (const char ch : other) {
        const auto c = static_cast<std::uint8_t>(ch);
        // Skipping a byte without a mask loses nothing: with M = 0 the step would give back the
        // same state.
        if (c == kGuideGap) continue;
        const std::uint16_t index = alphabet_[c];
        if (index == kNotInAlphabet) continue;
        const std::uint64_t* mask = masks_.data() + index * words_;
        // The starting carry is the "| 1" of the shift. With "AC" encoded (A = 01, C = 10) and
        // other = "CA", C turns state 00 into 10 and A turns that into 01; one set bit means an
        // LCS of 1.
        std::uint64_t carry = 1;
        unsigned char borrow = 0;
        for (std::size_t k = 0; k < w; ++k) {
            const std::uint64_t s = state[k];
            const std::uint64_t x = s | mask[k];
            const std::uint64_t y = (s << 1) | carry;
            carry = s >> 63;
            std::uint64_t diff;
#if defined(__x86_64__)
            borrow = _subborrow_u64(borrow, x, y, reinterpret_cast<unsigned long long*>(&diff));
#else
            // Either step can wrap: x - y itself, or a difference of zero less the incoming
            // borrow.
            const bool b1 = __builtin_sub_overflow(x, y, &diff);
            const bool b2 = __builtin_sub_overflow(diff, static_cast<std::uint64_t>(borrow), &diff);
            borrow = static_cast<unsigned char>(b1 || b2);
#endif
            // Only bits of x survive, and those come from the masks, so positions past the end of
            // the encoded sequence stay 0 and the final bit count needs no trimming.
            state[k] = x & ~diff;
        }
    }
    // The caller counts the bits in its own buffer, so the local copy has to be written back.
    if constexpr (Words != 0) std::copy_n(local.data(), Words, state_words);
}

// The lengths must be the residue counts without "-", since the mask width is derived from them.
// "ACGT" against "AG-T" has lengths 4 and 3 and the LCS "AGT", hence 1 - 3/4 = 0.25. Two empty
// sequences are at distance 0, and an empty one is at distance 1 from any other.
std::expected<double, MsaError> LcsWorkspace::distance_with_lengths(std::string_view first, std::uint64_t first_length,
                                                                    std::string_view second,
                                                                    std::uint64_t second_length) {
    const std::uint64_t longer = std::max(first_length, second_length);
    const std::uint64_t shorter = std::min(first_length, second_length);
    if (longer == 0) return 0.0;
    if (shorter == 0) return 1.0;
    if (longer > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(MsaError::dimension_overflow());

    // Clears only the rows the previous measurement wrote, over its width. This must come before
    // `set_words_` takes the new width, or bits of a longer predecessor would remain.
    for (const std::uint8_t c : touched_) {
        std::fill_n(masks_.begin() + static_cast<std::ptrdiff_t>(alphabet_[c] * words_), set_words_, 0);
        touched_flags_[c] = 0;
    }
    touched_.clear();

    // The shorter sequence (the second on a tie) becomes the match masks.
    const bool encode_first = first_length < second_length;
    const std::string_view encoded = encode_first ? first : second;
    const std::string_view other = encode_first ? second : first;
    const std::size_t w = static_cast<std::size_t>(shorter / 64 + (shorter % 64 != 0 ? 1 : 0));
    if (w > words_) return std::unexpected(MsaError::dimension_overflow());
    std::size_t p = 0;
    for (const char ch : encoded) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c == kGuideGap) continue;
        const std::uint16_t index = alphabet_[c];
        if (index == kNotInAlphabet) {
            // A residue without a mask row still takes up a position, which keeps later residues
            // on their own bits.
            ++p;
            continue;
        }
        // Residue 70 sets bit 6 of word 1 in its symbol's row. Rows are `words_` apart even when
        // this pair uses fewer words.
        masks_[index * words_ + p / 64] |= std::uint64_t{1} << (p % 64);
        if (touched_flags_[c] == 0) {
            touched_flags_[c] = 1;
            touched_.push_back(c);
        }
        ++p;
    }
    set_words_ = w;

    std::uint64_t* state = state_.data();
    std::fill_n(state, w, 0);
    switch (w) {
        case 1: advance<1>(other, state); break;
        case 2: advance<2>(other, state); break;
        case 3: advance<3>(other, state); break;
        case 4: advance<4>(other, state); break;
        case 5: advance<5>(other, state); break;
        case 6: advance<6>(other, state); break;
        case 7: advance<7>(other, state); break;
        case 8: advance<8>(other, state); break;
        default: advance<0>(other, state); break;
    }
    std::uint64_t lcs = 0;
    // Each set bit in the final state stands for one residue of the LCS.
    for (std::size_t k = 0; k < w; ++k) lcs += static_cast<std::uint64_t>(std::popcount(state[k]));
    if (lcs > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(MsaError::dimension_overflow());
    return 1.0 - static_cast<double>(lcs) / static_cast<double>(longer);
}

// Numbers the distinct residues in order of first appearance, so mask rows exist only for bytes
// that occur: "GAT-A" gives G 0, A 1, T 2 and size 3.
Alphabet alphabet_of(std::span<const std::string> sequences) noexcept {
    Alphabet alphabet;
    alphabet.index.fill(kNotInAlphabet);
    for (const std::string& sequence : sequences) {
        for (const char ch : sequence) {
            const auto c = static_cast<std::uint8_t>(ch);
            if (c != kGuideGap && alphabet.index[c] == kNotInAlphabet) {
                alphabet.index[c] = static_cast<std::uint16_t>(alphabet.size++);
            }
        }
    }
    return alphabet;
}

std::expected<std::vector<MstEdge>, MsaError> guide_edges(std::span<const std::string> sequences,
                                                          std::uint64_t memory_limit,
                                                          const core::CancellationToken* cancellation) {
    return msa_detail::msa_guarded<std::vector<MstEdge>>([&]() -> std::vector<MstEdge> {
        const std::uint64_t n = sequences.size();
        if (n < 2) return {};
        const Alphabet alphabet = alphabet_of(sequences);
        const std::uint64_t sigma = alphabet.size;
        std::uint64_t longest = 0;
        for (const std::string& sequence : sequences) longest = std::max(longest, residue_count(sequence));
        const std::uint64_t words = longest / 64 + (longest % 64 != 0 ? 1 : 0);
        // The first term covers the mask rows and the state row at 8 bytes a word. For 3
        // sequences, 4 symbols and a longest of 100 residues (2 words) the sum is 80 + 243 + 4 +
        // 768 = 1095.
        const std::uint64_t estimate =
            bytes_add(bytes_add(bytes_add(bytes_mul(bytes_mul(8, words), sigma + 1), bytes_mul(81, n)), sigma), 768);
        if (estimate > memory_limit) msa_detail::fail(MsaError::memory_limit_exceeded(estimate, memory_limit));
        auto workspace = LcsWorkspace::create(longest, alphabet.index, sigma, estimate, memory_limit);
        if (!workspace) msa_detail::fail(workspace.error());
        std::vector<std::uint64_t> lengths(n);
        // Counted once here, so that no measurement has to scan for "-" again.
        for (std::uint64_t i = 0; i < n; ++i) lengths[i] = residue_count(sequences[i]);
        auto distance = [&](std::uint64_t a, std::uint64_t b) {
            detail::poll(cancellation);
            auto d = workspace->distance_with_lengths(sequences[a], lengths[a], sequences[b], lengths[b]);
            if (!d) msa_detail::fail(d.error());
            return *d;
        };

        // Prim's algorithm over the complete graph, seeded at sequence 0; every
        // pair is measured once, when the first of the two joins the tree.
        std::vector<std::uint8_t> in_tree(n, 0);
        std::vector<double> best(n, std::numeric_limits<double>::infinity());
        std::vector<std::uint64_t> parent(n, 0);
        in_tree[0] = 1;
        for (std::uint64_t j = 1; j < n; ++j) best[j] = distance(0, j);
        std::vector<MstEdge> edges;
        edges.reserve(n - 1);
        for (std::uint64_t round = 1; round < n; ++round) {
            std::uint64_t v = n;
            for (std::uint64_t u = 0; u < n; ++u) {
                // `v == n` means no candidate yet, so the first sequence outside the tree is taken
                // whatever its distance. The strict comparison leaves ties with the lowest index.
                if (in_tree[u] == 0 && (v == n || total_less(best[u], best[v]))) v = u;
            }
            edges.push_back({best[v], parent[v], v});
            in_tree[v] = 1;
            for (std::uint64_t u = 0; u < n; ++u) {
                if (in_tree[u] != 0) continue;
                const double d = distance(v, u);
                // At equal distance the smaller parent index wins, which makes the chosen edge
                // independent of the order in which sequences joined the tree.
                if (total_less(d, best[u]) || (total_order_key(d) == total_order_key(best[u]) && v < parent[u])) {
                    best[u] = d;
                    parent[u] = v;
                }
            }
        }
        // Ascending distance is what makes the later joins single linkage. Ties go by the lower
        // and then the higher endpoint, whichever of them is the parent, so equal distances still
        // give one fixed order.
        std::stable_sort(edges.begin(), edges.end(), [](const MstEdge& a, const MstEdge& b) {
            const std::uint64_t ka = total_order_key(a.distance), kb = total_order_key(b.distance);
            if (ka != kb) return ka < kb;
            const auto [a_low, a_high] = std::minmax(a.parent, a.child);
            const auto [b_low, b_high] = std::minmax(b.parent, b.child);
            if (a_low != b_low) return a_low < b_low;
            return a_high < b_high;
        });
        return edges;
    });
}

std::expected<std::vector<Merge>, MsaError> single_linkage_guide(std::span<const std::string> sequences,
                                                                 std::uint64_t memory_limit,
                                                                 const core::CancellationToken* cancellation) {
    auto edges = guide_edges(sequences, memory_limit, cancellation);
    if (!edges) return std::unexpected(edges.error());
    return merges_from_mst(*edges, sequences.size());
}

// Expects the edges in merge order. For n = 4 the edges 2-3, 0-1, 1-2 give (2, 3), (0, 1), (0, 2):
// the last one joins the clusters labelled 0 and 2, not the sequences 1 and 2.
std::vector<Merge> merges_from_mst(std::span<const MstEdge> edges, std::uint64_t n) {
    // A set's root is its smallest index, which is also its cluster label.
    core::DisjointSet clusters(n);
    std::vector<Merge> merges;
    // Without the test, n = 0 would wrap around to a huge reservation.
    merges.reserve(n == 0 ? 0 : n - 1);
    for (const MstEdge& edge : edges) {
        const std::uint64_t a = clusters.find(edge.parent);
        const std::uint64_t b = clusters.find(edge.child);
        // An edge inside one cluster adds no merge, so each recorded merge joins two distinct
        // clusters.
        if (a == b) continue;
        clusters.join(a, b);
        merges.emplace_back(std::min(a, b), std::max(a, b));
    }
    return merges;
}

}  // namespace korvalin::seq
