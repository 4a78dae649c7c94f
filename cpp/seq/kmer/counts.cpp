/*
 * Tallies each window of k bytes in an ordered map and copies the entries out in key order.
 */
#include "seq/kmer/counts.hpp"

#include <map>

namespace korvalin::seq {

std::vector<std::pair<std::string, std::uint32_t>> kmer_counts(std::string_view sequence, std::uint64_t k) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    if (k == 0 || k > sequence.size()) return out;
    // string_view compares bytes as unsigned values (char_traits<char>).
    std::map<std::string_view, std::uint32_t> counts;
    // Overlapping windows count separately: "AAAA" with k = 2 gives the one entry "AA" with 3.
    for (std::size_t p = 0; p + k <= sequence.size(); ++p) ++counts[sequence.substr(p, k)];
    out.reserve(counts.size());
    for (const auto& [window, count] : counts) out.emplace_back(std::string(window), count);
    return out;
}

}  // namespace korvalin::seq
