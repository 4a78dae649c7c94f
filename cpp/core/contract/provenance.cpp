/*
 * Turns typed parameter values into record text and builds, extends and queries the record that
 * holds them. A record starts from a policy, passes through chained calls that move it from step
 * to step, and is then read back through lookups or handed to serialise::to_json. Parameters go
 * through set_parameter into one name-ordered map. The policy reads and the estimand live in that
 * same map under fixed names, so setting an ordinary parameter with one of those names replaces
 * them.
 */
#include "core/contract/provenance.hpp"

#include <algorithm>
#include <bit>
#include <charconv>

#include "core/contract/serialise.hpp"
#include "core/contract/text_append.hpp"
#include "core/util/assert.hpp"
#include "core/version.hpp"

namespace korvalin::core::contract {

// The index given to std::get here and in the accessors below is the number of the Kind, so the
// enum, the variant and these calls must change together.
bool ParameterValue::as_bool() const {
    KORVALIN_ASSERT(kind() == Kind::Bool, "parameter is not a bool");
    return std::get<0>(value_);
}

std::int64_t ParameterValue::as_integer() const {
    KORVALIN_ASSERT(kind() == Kind::Integer, "parameter is not an integer");
    return std::get<1>(value_);
}

double ParameterValue::as_float() const {
    KORVALIN_ASSERT(kind() == Kind::Float, "parameter is not a float");
    return std::get<2>(value_);
}

const std::string& ParameterValue::as_text() const {
    KORVALIN_ASSERT(kind() == Kind::Text, "parameter is not a text");
    return std::get<3>(value_);
}

std::string ParameterValue::record_text() const {
    switch (kind()) {
        case Kind::Bool: return std::get<0>(value_) ? "bool:true" : "bool:false";
        case Kind::Integer: {
            // The longest value, -9223372036854775808, takes 20 characters, so to_chars has room
            // and its error code is not checked. It writes no terminator; res.ptr marks the end.
            char buf[24];
            auto res = std::to_chars(buf, buf + sizeof buf, std::get<1>(value_));
            return "int:" + std::string(buf, res.ptr);
        }
        case Kind::Float: {
            std::string out = "float:";
            // The bit pattern keeps differences that decimal text can lose: 0.0 gives sixteen
            // zeros, -0.0 gives 8000000000000000.
            detail::append_hex16(out, std::bit_cast<std::uint64_t>(std::get<2>(value_)));
            return out;
        }
        case Kind::Text: return "text:" + std::get<3>(value_);
    }
    return {};
}

bool operator==(const ParameterValue& a, const ParameterValue& b) noexcept {
    if (a.kind() != b.kind()) return false;
    // Agrees with record_text: NaNs with the same bits are equal, while 0.0 and -0.0 differ.
    // Comparing the doubles with == would answer the other way in both cases.
    if (a.kind() == ParameterValue::Kind::Float) {
        return std::bit_cast<std::uint64_t>(std::get<2>(a.value_)) ==
               std::bit_cast<std::uint64_t>(std::get<2>(b.value_));
    }
    return a.value_ == b.value_;
}

// Fingerprint and profile are taken once, here; changing the policy member later does not update
// them.
Provenance::Provenance(const AnalysisPolicy& policy)
    : version(core::version()), fingerprint(policy.fingerprint()), profile(policy.profile()), policy(policy) {}

// Callable on a temporary or a std::move'd record. The contents move into the return value, so
// carry on with that and not with the old object.
Provenance Provenance::with_source(SourceRef new_source) && {
    source = std::move(new_source);
    return std::move(*this);
}

Provenance Provenance::with_input_digest(const ContentDigest& digest) && {
    input_digest = digest;
    return std::move(*this);
}

Provenance Provenance::with_algorithm(AlgorithmId new_algorithm) && {
    algorithm = std::move(new_algorithm);
    return std::move(*this);
}

Provenance Provenance::with_parameter(std::string_view name, ParameterValue value) && {
    set_parameter(name, std::move(value));
    return std::move(*this);
}

void Provenance::set_parameter(std::string_view name, ParameterValue value) {
    // The transparent comparator lets find take the view directly; a key string is built just for
    // a new name.
    auto it = parameters.find(name);
    if (it != parameters.end()) {
        it->second = std::move(value);
    } else {
        parameters.emplace(std::string(name), std::move(value));
    }
}

Provenance Provenance::with_policy_reads(const std::vector<PolicyField>& fields) && {
    std::vector<std::string_view> names;
    names.reserve(fields.size());
    for (PolicyField f : fields) names.push_back(field_name(f));
    // std::unique drops adjacent duplicates, so the sort must come first. It also makes the text
    // independent of the caller's order: b, a, b becomes "a,b".
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) text += ',';
        text += names[i];
    }
    set_parameter(kPolicyReads, ParameterValue::text(std::move(text)));
    return std::move(*this);
}

std::optional<std::vector<PolicyField>> Provenance::policy_reads() const {
    auto it = parameters.find(kPolicyReads);
    if (it == parameters.end() || it->second.kind() != ParameterValue::Kind::Text) {
        return std::nullopt;
    }
    std::vector<PolicyField> out;
    std::string_view text = it->second.as_text();
    while (true) {
        auto comma = text.find(',');
        // On the last piece comma is npos, and substr then takes the rest of the text.
        if (auto field = field_from_name(text.substr(0, comma))) out.push_back(*field);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<std::string_view> Provenance::estimand() const {
    auto it = parameters.find(kEstimand);
    if (it == parameters.end() || it->second.kind() != ParameterValue::Kind::Text) {
        return std::nullopt;
    }
    // The view points into the stored parameter and dangles once that is replaced or the record is
    // destroyed.
    return std::string_view(it->second.as_text());
}

std::string Provenance::to_json() const { return serialise::to_json(*this); }

}  // namespace korvalin::core::contract
