#pragma once
// The one error type of multiple alignment: the guide, the profile-profile
// alignment and the progressive driver all fail with it.

#include <cstdint>
#include <string>

namespace korvalin::seq {

struct MsaError {
    enum class Kind : std::uint8_t {
        PositiveGapScore,     // "MSA affine-gap scores must be non-positive"
        ZeroMemoryLimit,      // "MSA memory limit {limit} must be at least one byte"
        DimensionOverflow,    // a size or count beyond the exact ranges
        ScoreOverflow,        // exact score arithmetic beyond 64 bits
        MemoryLimitExceeded,  // "MSA requires {required} bytes, over the {limit} byte memory limit"
        Cancelled,            // "execution cancelled"
    };

    Kind kind = Kind::DimensionOverflow;
    std::uint64_t required = 0;  // MemoryLimitExceeded only
    std::uint64_t limit = 0;     // ZeroMemoryLimit and MemoryLimitExceeded

    static MsaError positive_gap_score() noexcept { return {Kind::PositiveGapScore}; }
    static MsaError zero_memory_limit(std::uint64_t limit) noexcept { return {Kind::ZeroMemoryLimit, 0, limit}; }
    static MsaError dimension_overflow() noexcept { return {Kind::DimensionOverflow}; }
    static MsaError score_overflow() noexcept { return {Kind::ScoreOverflow}; }
    static MsaError memory_limit_exceeded(std::uint64_t required, std::uint64_t limit) noexcept {
        return {Kind::MemoryLimitExceeded, required, limit};
    }
    static MsaError cancelled() noexcept { return {Kind::Cancelled}; }

    friend bool operator==(const MsaError&, const MsaError&) = default;
};

std::string message(const MsaError& error);
// E5101 for the option errors, E1903 for the range errors, E7001 for the
// memory limit, E1904 for a cancelled run.
std::uint16_t code(const MsaError& error) noexcept;

}  // namespace korvalin::seq
