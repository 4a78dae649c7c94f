/*
 * Sizes candidates by running the real payload writer into a counter and keeps the smallest seen.
 */
#include "bcif/encode/strategy.hpp"

#include "bcif/messagepack/emit.hpp"

namespace korvalin::bcif::encode {

std::uint64_t candidate_size(const codec::EncodedData& candidate) {
    messagepack::ByteCounter counter(1);
    messagepack::Writer writer(counter, false);
    if (!messagepack::write_data_body(candidate, writer)) return kUnmeasurable;
    return counter.count();
}

// best_ is declared before best_size_, so it is already filled when it is measured; an
// unmeasurable start yields to any measurable candidate.
EncodingChoice::EncodingChoice(codec::EncodedData candidate)
    : best_(std::move(candidate)), best_size_(candidate_size(best_)) {}

void EncodingChoice::consider(codec::EncodedData candidate) {
    const std::uint64_t size = candidate_size(candidate);
    if (size == kUnmeasurable || size >= best_size_) return;
    best_ = std::move(candidate);
    best_size_ = size;
}

}  // namespace korvalin::bcif::encode
