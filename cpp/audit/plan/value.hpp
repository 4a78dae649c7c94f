#pragma once
// One candidate value of one policy decision, the varied decisions of an
// audit (dimensions) and the uncertainty class each decision belongs to.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/contract/policy.hpp"
#include "core/contract/vocabulary.hpp"

namespace korvalin::audit {

using core::contract::AnalysisPolicy;
using core::contract::PolicyField;
using core::contract::PolicyParseError;

// What kind of doubt a decision expresses; the order is significant.
enum class UncertaintyClass : std::uint8_t {
    Structural = 0,
    Interpretive = 1,
    Algorithmic = 2,
    Numerical = 3,
};

inline constexpr std::size_t kUncertaintyClassCount = 4;

// "structural", "interpretive", "algorithmic", "numerical".
std::string_view class_name(UncertaintyClass value) noexcept;

// The fixed class of a decision: model and periodic are structural;
// alignment, vdw_radii and contact_def algorithmic; precision and
// float_tolerance numerical; the other seven interpretive.
UncertaintyClass uncertainty_class(PolicyField field) noexcept;

// One value of one decision. The variant index is the field number, so the
// value always knows its decision.
class PolicyValue {
public:
    using Storage =
        std::variant<core::contract::AssemblyChoice, core::contract::ModelChoice, core::contract::AltlocPolicy,
                     core::contract::Namespace, core::contract::MissingPolicy, core::contract::HydrogenPolicy,
                     core::contract::EquivalencePolicy, core::contract::SymmetryPolicy, core::contract::AlignmentPolicy,
                     core::contract::Precision, core::contract::PeriodicPolicy, core::contract::RadiiSet,
                     core::contract::ContactDefinition, core::contract::FloatTolerance>;

    // Any decision value; its type fixes the field.
    template <typename T>
        requires std::is_constructible_v<Storage, T&&>
    PolicyValue(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT: implicit on purpose

    // Parses one value text of `field` with that decision's word parser.
    // float_tolerance reads "<relative>,<absolute>": two numbers split at the
    // first comma, each trimmed of white space, finite and not negative.
    static std::expected<PolicyValue, PolicyParseError> named(PolicyField field, std::string_view text);

    PolicyField field() const noexcept { return static_cast<PolicyField>(value_.index()); }
    const Storage& storage() const noexcept { return value_; }

    // Replaces this value's decision in `policy`; the other thirteen stay.
    void apply_to(AnalysisPolicy& policy) const;

    // True when `policy` already carries this value: applying it changes
    // nothing (floats compared by IEEE equality, so a NaN never matches).
    bool holds(const AnalysisPolicy& policy) const;

    friend bool operator==(const PolicyValue&, const PolicyValue&) = default;

private:
    Storage value_;
};

// One varied decision: its candidate values in the order given (duplicates
// kept), and the caller's reasons for varying it.
struct PolicyDimension {
    PolicyField field = PolicyField::Assembly;
    std::vector<PolicyValue> values;
    std::string rationale;  // why the decision is varied
    std::string evidence;   // what supports the candidate values

    // Parses every text as a value of `field`, in order; the first text that
    // fails ends the call with its error. Rationale and evidence start empty.
    static std::expected<PolicyDimension, PolicyParseError> named(PolicyField field,
                                                                  std::span<const std::string_view> texts);
    static std::expected<PolicyDimension, PolicyParseError> named(PolicyField field,
                                                                  std::initializer_list<std::string_view> texts) {
        return named(field, std::span<const std::string_view>(texts.begin(), texts.size()));
    }
};

}  // namespace korvalin::audit
