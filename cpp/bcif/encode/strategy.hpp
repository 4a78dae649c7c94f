#pragma once
// The keeper of the smallest encoding candidate. A candidate's size is what
// the byte counter counts when it is written without field names: one byte
// for the payload record's header (not written, the count starts at 1),
// then its encoding list and its bytes. Every candidate of every column is
// compared by this one measure; ties keep the earlier candidate.

#include <cstdint>
#include <limits>

#include "bcif/codec/decode.hpp"

namespace korvalin::bcif::encode {

// The size of a candidate the counter cannot give.
inline constexpr std::uint64_t kUnmeasurable = std::numeric_limits<std::uint64_t>::max();

// The size of `candidate`, or kUnmeasurable.
std::uint64_t candidate_size(const codec::EncodedData& candidate);

class EncodingChoice {
public:
    // Starts with `candidate`, measured.
    explicit EncodingChoice(codec::EncodedData candidate);

    // Keeps `candidate` instead of the best so far when it is strictly
    // smaller; otherwise, or when it cannot be measured, drops it.
    void consider(codec::EncodedData candidate);

    std::uint64_t best_size() const noexcept { return best_size_; }
    const codec::EncodedData& best() const noexcept { return best_; }
    codec::EncodedData take() && { return std::move(best_); }

private:
    codec::EncodedData best_;
    std::uint64_t best_size_;
};

}  // namespace korvalin::bcif::encode
