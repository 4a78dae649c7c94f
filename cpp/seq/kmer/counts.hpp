#pragma once
// Counts of every distinct substring of length k of a byte sequence, in
// ascending byte order. Bytes are taken as they are: no case folding and no
// skipping of gaps or ambiguity symbols.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalin::seq {

// Empty when k is 0 or longer than the sequence.
std::vector<std::pair<std::string, std::uint32_t>> kmer_counts(std::string_view sequence, std::uint64_t k);

}  // namespace korvalin::seq
