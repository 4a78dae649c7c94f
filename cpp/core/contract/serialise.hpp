#pragma once
// The flat text form of a provenance record: an ordered list of (key, value)
// texts, and the JSON object made of it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalin::core::contract {
struct Provenance;
}

namespace korvalin::core::contract::serialise {

// The (key, value) pairs of a record in their fixed order: version, input,
// digest, fingerprint, profile, schema and component versions, timestamp,
// the fourteen decisions, the algorithm when set, then one
// "parameter.<name>" pair per parameter in name order. Absent optional
// values are written as ".".
std::vector<std::pair<std::string, std::string>> fields(const Provenance& provenance);

// {"key":"value",...} with no white space; every value is a string.
std::string to_json(const Provenance& provenance);

// Appends one JSON string literal. \t \n \r \" \\ are escaped as such; the
// other characters below U+0020 and U+007F..U+009F as \u00xx (lower-case
// hex); everything else is copied as UTF-8. Bytes that are not valid UTF-8
// are written as U+FFFD.
void json_string(std::string& out, std::string_view text);

}  // namespace korvalin::core::contract::serialise
