#include "pdb/reader/label_numbers.hpp"

#include <algorithm>
#include <limits>

#include "core/topology/residue_table.hpp"

namespace korvalin::pdb::reader {
namespace {

// The residues of the sequence the author numbers leave out between
// residue k - 1 and k: none across an insertion code, a repeated or falling
// number, or an unknown one.
std::int64_t left_out(std::span<const ObservedResidue> observed, std::size_t k) noexcept {
    const ObservedResidue& before = observed[k - 1];
    const ObservedResidue& at = observed[k];
    if (at.inserted || before.author == core::NO_SEQUENCE_NUMBER || at.author == core::NO_SEQUENCE_NUMBER) return 0;
    const std::int64_t step = std::int64_t{at.author} - std::int64_t{before.author};
    return step > 1 ? step - 1 : 0;
}

// The positions the author numbers give from a first position, or false
// when one falls outside the sequence or on another name.
bool placed_by_numbers(std::span<const ObservedResidue> observed, std::span<const core::SymbolId> sequence,
                       std::size_t first, std::vector<std::int32_t>& out) {
    out.clear();
    std::int64_t at = static_cast<std::int64_t>(first);
    for (std::size_t k = 0; k < observed.size(); ++k) {
        if (k > 0) at += 1 + left_out(observed, k);
        if (at >= static_cast<std::int64_t>(sequence.size()) ||
            sequence[static_cast<std::size_t>(at)] != observed[k].name)
            return false;
        out.push_back(static_cast<std::int32_t>(at + 1));
    }
    return true;
}

// Scores of the alignment: a residue on its name, on another name, and a
// run of left-out residues that the author numbers do not account for.
constexpr std::int32_t kMatch = 2;
constexpr std::int32_t kMismatch = -1;
constexpr std::int32_t kUnexplainedGap = -3;
constexpr std::int32_t kNone = std::numeric_limits<std::int32_t>::min() / 4;
// The largest alignment worked out in full (observed times sequence cells,
// eight bytes each).
constexpr std::size_t kMostCells = std::size_t{1} << 22;

// The alignment: residue k at position j scores its name plus the best of
// residue k - 1 at j - 1 - (the residues its numbers leave out), free, or
// anywhere before j at the cost of an unexplained gap; free ends.
std::vector<std::int32_t> aligned(std::span<const ObservedResidue> observed, std::span<const core::SymbolId> sequence) {
    const std::size_t m = observed.size();
    const std::size_t n = sequence.size();
    // score[k * n + j]: the best alignment of residues 0..k with k at j.
    std::vector<std::int32_t> score(m * n, kNone);
    // How residue k at j was reached: its predecessor's position, + 1.
    std::vector<std::uint32_t> from(m * n, 0);
    for (std::size_t j = 0; j < n; ++j) score[j] = sequence[j] == observed[0].name ? kMatch : kMismatch;
    for (std::size_t k = 1; k < m; ++k) {
        const std::int64_t gap = left_out(observed, k);
        const std::int32_t* previous = &score[(k - 1) * n];
        std::int32_t* row = &score[k * n];
        std::uint32_t* came = &from[k * n];
        std::int32_t best_before = kNone;  // the best of previous[0..j - 1)
        std::size_t best_at = 0;
        for (std::size_t j = 1; j < n; ++j) {
            if (previous[j - 1] > best_before) {
                best_before = previous[j - 1];
                best_at = j - 1;
            }
            std::int32_t best = best_before == kNone ? kNone : best_before + kUnexplainedGap;
            std::size_t chosen = best_at;
            if (const std::int64_t i = static_cast<std::int64_t>(j) - 1 - gap; i >= 0 && previous[i] != kNone) {
                if (previous[i] >= best) {
                    best = previous[i];
                    chosen = static_cast<std::size_t>(i);
                }
            }
            if (best == kNone) continue;
            row[j] = best + (sequence[j] == observed[k].name ? kMatch : kMismatch);
            came[j] = static_cast<std::uint32_t>(chosen + 1);
        }
    }
    const std::int32_t* last = &score[(m - 1) * n];
    const auto end = static_cast<std::size_t>(std::max_element(last, last + n) - last);
    if (last[end] == kNone) return {};
    std::vector<std::int32_t> out(m);
    std::size_t j = end;
    for (std::size_t k = m; k-- > 0;) {
        out[k] = static_cast<std::int32_t>(j + 1);
        if (k > 0) j = from[k * n + j] - 1;
    }
    return out;
}

}  // namespace

std::vector<std::int32_t> label_sequence_numbers(std::span<const ObservedResidue> observed,
                                                 std::span<const core::SymbolId> sequence) {
    if (observed.empty()) return {};
    if (observed.size() > sequence.size() || sequence.size() > std::numeric_limits<std::int32_t>::max()) return {};
    std::vector<std::int32_t> out;
    out.reserve(observed.size());
    // Where the first residue's number puts it (numbered from 1 like the
    // sequence), then every other place of its name.
    const std::int64_t numbered = std::int64_t{observed[0].author} - 1;
    if (numbered >= 0 && numbered < static_cast<std::int64_t>(sequence.size()) &&
        placed_by_numbers(observed, sequence, static_cast<std::size_t>(numbered), out)) {
        return out;
    }
    for (std::size_t first = 0; first < sequence.size(); ++first) {
        if (sequence[first] == observed[0].name && static_cast<std::int64_t>(first) != numbered &&
            placed_by_numbers(observed, sequence, first, out)) {
            return out;
        }
    }
    if (observed.size() * sequence.size() > kMostCells) {
        // Too large to align in full: in order, each on the next place of
        // its name that leaves room for the residues after it.
        out.clear();
        std::size_t j = 0;
        for (std::size_t k = 0; k < observed.size(); ++k) {
            const std::size_t last = sequence.size() - (observed.size() - k);
            std::size_t at = j;
            while (at < last && sequence[at] != observed[k].name) ++at;
            if (sequence[at] != observed[k].name) at = j;
            out.push_back(static_cast<std::int32_t>(at + 1));
            j = at + 1;
        }
        return out;
    }
    return aligned(observed, sequence);
}

}  // namespace korvalin::pdb::reader
