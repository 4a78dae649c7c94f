#pragma once
// The seam between the selection language and SMARTS patterns: "smarts
// PATTERN" compiles its word with the chemistry parser, and the node holds the
// compiled pattern beside its text. Copies share the immutable recursive
// patterns.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "chem/pattern/smarts.hpp"

namespace korvalin::query {

class Encoder;

// A compiled SMARTS pattern.
struct SmartsPattern {
    chem::pattern::SmartsPattern pattern;

    SmartsPattern() = default;
    explicit SmartsPattern(chem::pattern::SmartsPattern p) : pattern(std::move(p)) {}

    // Writes the pattern's structural hash.
    void hash_into(Encoder& encoder) const;
};

// Why a SMARTS text did not compile: the byte offset in the pattern and a
// message.
struct SmartsError {
    std::uint64_t offset = 0;
    std::string message;
};

// Compiles a SMARTS pattern text.
std::expected<SmartsPattern, SmartsError> parse_smarts(std::string_view text);

}  // namespace korvalin::query
