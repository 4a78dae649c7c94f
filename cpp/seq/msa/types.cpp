/*
 * Turns an MsaError into its text and its numeric code, both selected by `kind`; the byte counts
 * only fill in the text.
 */
#include "seq/msa/types.hpp"

#include <array>

namespace korvalin::seq {

std::string message(const MsaError& error) {
    switch (error.kind) {
        case MsaError::Kind::PositiveGapScore: return "MSA affine-gap scores must be non-positive";
        case MsaError::Kind::ZeroMemoryLimit:
            return "MSA memory limit " + std::to_string(error.limit) + " must be at least one byte";
        case MsaError::Kind::DimensionOverflow: return "MSA dimensions exceed the supported range";
        case MsaError::Kind::ScoreOverflow: return "MSA score exceeds the supported exact numeric range";
        case MsaError::Kind::MemoryLimitExceeded:
            return "MSA requires " + std::to_string(error.required) + " bytes, over the " +
                   std::to_string(error.limit) + " byte memory limit";
        case MsaError::Kind::Cancelled: return "execution cancelled";
    }
    // Reached only when `kind` holds a value that is none of the enumerators.
    return {};
}

std::uint16_t code(const MsaError& error) noexcept {
    // Indexed by enumerator value, so entries must keep the order of Kind: MemoryLimitExceeded is
    // 4 and gives 7001. A new kind needs its entry here.
    static constexpr std::array<std::uint16_t, 6> codes{5101, 5101, 1903, 1903, 7001, 1904};
    return codes[static_cast<std::size_t>(error.kind)];
}

}  // namespace korvalin::seq
