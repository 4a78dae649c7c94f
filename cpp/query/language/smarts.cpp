/*
 * Joins the chemistry SMARTS parser to the query language: parse_smarts wraps the compiled pattern
 * or carries over the error's position and message, and hash_into passes the pattern's encoded
 * bytes to the encoder.
 */
#include "query/language/smarts.hpp"

#include "query/execution/fingerprint.hpp"

namespace korvalin::query {

void SmartsPattern::hash_into(Encoder& encoder) const {
    std::string bytes;
    pattern.encode(bytes);
    encoder.bytes(bytes);
}

std::expected<SmartsPattern, SmartsError> parse_smarts(std::string_view text) {
    auto parsed = chem::pattern::parse(text);
    if (!parsed) return std::unexpected(SmartsError{parsed.error().position, std::move(parsed.error().message)});
    return SmartsPattern(std::move(*parsed));
}

}  // namespace korvalin::query
