#pragma once
// The provenance record every governed result carries: toolkit version,
// input, policy, algorithm and parameters. Written out as one flat JSON
// object of string values (see serialise.hpp).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/contract/digest.hpp"
#include "core/contract/policy.hpp"

namespace korvalin::core::contract {

// Where the analysed input came from.
struct SourceRef {
    enum class Kind : std::uint8_t { None = 0, Path = 1, Named = 2, Memory = 3 };

    Kind kind = Kind::None;
    std::string text;  // the path of Path, the name of Named

    static SourceRef none() { return {}; }
    static SourceRef path(std::string path) { return {Kind::Path, std::move(path)}; }
    static SourceRef named(std::string name) { return {Kind::Named, std::move(name)}; }
    static SourceRef memory() { return {Kind::Memory, {}}; }

    friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

// The algorithm that produced a result, such as ("ensemble-medoid", "1").
struct AlgorithmId {
    std::string name;
    std::string version;

    AlgorithmId(std::string_view name, std::string_view version) : name(name), version(version) {}

    friend bool operator==(const AlgorithmId&, const AlgorithmId&) = default;
};

// One recorded parameter. The kind order is the variant tag.
class ParameterValue {
public:
    enum class Kind : std::uint8_t { Bool = 0, Integer = 1, Float = 2, Text = 3 };

    static ParameterValue boolean(bool value) { return ParameterValue(Storage(std::in_place_index<0>, value)); }
    static ParameterValue integer(std::int64_t value) { return ParameterValue(Storage(std::in_place_index<1>, value)); }
    static ParameterValue floating(double value) { return ParameterValue(Storage(std::in_place_index<2>, value)); }
    static ParameterValue text(std::string value) {
        return ParameterValue(Storage(std::in_place_index<3>, std::move(value)));
    }

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    // Accessors of the held value; each asserts the kind.
    bool as_bool() const;
    std::int64_t as_integer() const;
    double as_float() const;
    const std::string& as_text() const;

    // The text written in the provenance record: "bool:true", "int:-3",
    // "float:3ff0000000000000" (the 64-bit pattern), "text:" and the text.
    std::string record_text() const;

    // Equal kinds and values; floats compared by bit pattern.
    friend bool operator==(const ParameterValue& a, const ParameterValue& b) noexcept;

private:
    using Storage = std::variant<bool, std::int64_t, double, std::string>;
    explicit ParameterValue(Storage value) : value_(std::move(value)) {}
    Storage value_;
};

// The provenance of one result. Built by the constructor from the policy of
// the run, then extended with the with_ operations, each of which returns the
// changed record.
struct Provenance {
    // Fixed parameter names.
    static constexpr std::string_view kPolicyReads = "policy_reads";
    static constexpr std::string_view kEstimand = "estimand";

    std::string_view version;  // the toolkit version, "0.6.4"
    SourceRef source;
    std::optional<ContentDigest> input_digest;
    std::uint64_t fingerprint = 0;
    std::optional<ProfileId> profile;
    std::optional<std::string> schema_version;
    std::optional<std::string> component_version;
    std::optional<std::string> timestamp;
    AnalysisPolicy policy;
    std::optional<AlgorithmId> algorithm;
    // Ordered by the bytes of the names.
    std::map<std::string, ParameterValue, std::less<>> parameters;

    // No source, digest, algorithm or parameters; fingerprint and profile of
    // the policy.
    explicit Provenance(const AnalysisPolicy& policy);

    Provenance with_source(SourceRef source) &&;
    Provenance with_input_digest(const ContentDigest& digest) &&;
    Provenance with_algorithm(AlgorithmId algorithm) &&;
    // Inserts the pair, replacing the value of an existing equal name.
    Provenance with_parameter(std::string_view name, ParameterValue value) &&;
    // Sets "policy_reads" to the sorted, de-duplicated snake_case names joined
    // by "," (an empty list gives the empty text).
    Provenance with_policy_reads(const std::vector<PolicyField>& fields) &&;

    // Inserts or replaces a parameter in place.
    void set_parameter(std::string_view name, ParameterValue value);

    // The fields named by "policy_reads", in text order (unknown names are
    // skipped); none when that parameter is absent or not a text.
    std::optional<std::vector<PolicyField>> policy_reads() const;

    // The "estimand" parameter when it is a text.
    std::optional<std::string_view> estimand() const;

    // The JSON object of serialise::fields.
    std::string to_json() const;
};

}  // namespace korvalin::core::contract

namespace korvalin::core {
using contract::Provenance;
}  // namespace korvalin::core
