#pragma once
// The input limits of one read and the diagnostics that report excesses.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core {

// Every field may be raised or lowered independently. The byte and ratio
// limits are inclusive: a value equal to the limit is allowed.
struct Limits {
    // Bytes of one input after decompression (also the size of a plain input);
    // the largest value means no ceiling.
    std::uint64_t max_decompressed_bytes = 17'179'869'184;  // 16 GiB
    // Decompressed size divided by compressed size.
    std::uint64_t max_compression_ratio = 1000;
    // Rows a category or table may declare.
    std::uint64_t max_rows_per_category = 268'435'456;  // 2^28
    // Nesting depth of structured inputs.
    std::uint32_t max_nesting_depth = 64;
    // Entries of one dictionary.
    std::uint32_t max_dictionary_entries = 16'777'216;  // 2^24

    // E1901 "resource limit exceeded" with ("limit", name) and ("value", value).
    // Reports only; the caller decides that the limit was exceeded.
    static Diagnostic exceeded(std::string_view limit, std::string_view value);
    static Diagnostic exceeded(std::string_view limit, const char* value) {
        return exceeded(limit, std::string_view(value));
    }
    template <std::unsigned_integral T>
    static Diagnostic exceeded(std::string_view limit, T value) {
        return exceeded(limit, std::string_view(std::to_string(value)));
    }

    friend bool operator==(const Limits&, const Limits&) = default;
};

// Value texts for counts that would overflow.
inline constexpr std::string_view kMoreThanU64Max = "more than u64::MAX";
inline constexpr std::string_view kMoreThanUsizeMax = "more than usize::MAX";

// E1902 with the given message: a windowed or spilled source ran out of
// representable sizes (for example "decompressed length overflow").
Diagnostic source_resource_error(std::string_view message);

// E1903 with ("value", "an offset greater than u64::MAX").
Diagnostic source_unrepresentable();

}  // namespace korvalin::core
