#pragma once
// The seam between the selection language and SMARTS patterns. Small-molecule
// chemistry is not part of this build yet: every pattern text is refused, so
// "smarts PATTERN" fails with a coded error at the pattern word. When the
// chemistry component lands, SmartsPattern becomes its compiled pattern and
// parse_smarts its parser; the syntax tree, the printer and the fingerprint
// already treat a Smarts node as holding both the pattern and its text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvalin::query {

class Encoder;

// A compiled SMARTS pattern. This build has no SMARTS parser, so no value of
// this type is ever made from text.
struct SmartsPattern {
    // Writes the pattern's structural hash; the stand-in has no structure.
    void hash_into(Encoder&) const noexcept {}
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
