/*
 * Converts text into typed decision values and writes those values into policies. The field picks
 * the parser, the parser's result type picks the variant alternative, and from then on that
 * alternative alone decides which policy member is written or compared. Adding a decision
 * therefore touches the parser switch, the chain in apply_to and the variant, whose order has to
 * follow the field numbers. Most words go through one shared template, while the tolerance pair
 * has its own parser.
 */
#include "audit/plan/value.hpp"

#include <cmath>

#include "core/span/utf8.hpp"

namespace korvalin::audit {
namespace {

namespace contract = core::contract;

constexpr std::string_view kToleranceField = "float_tolerance";
constexpr std::string_view kToleranceForm = "<relative>,<absolute>";

// Reads one half of the pair. The finite test comes before the sign test because a NaN compares
// false with zero and would pass the latter; a negative zero is accepted.
std::optional<double> tolerance_part(std::string_view text) {
    auto value = contract::read_double_payload(core::trim_unicode_whitespace(text));
    if (!value || !std::isfinite(*value) || *value < 0.0) return std::nullopt;
    return value;
}

std::expected<contract::FloatTolerance, PolicyParseError> parse_tolerance(std::string_view text) {
    // Captures the whole input, so an error in either half quotes the complete pair and not just
    // the half that failed.
    auto fail = [&] { return std::unexpected(PolicyParseError(kToleranceField, text, kToleranceForm)); };
    // Splitting at the first comma leaves further commas in the absolute part: "0.1, 0.5" gives
    // relative 0.1 and absolute 0.5, while "1,2,3" hands "2,3" to the number reader as one text.
    auto comma = text.find(',');
    if (comma == std::string_view::npos) return fail();
    auto relative = tolerance_part(text.substr(0, comma));
    auto absolute = tolerance_part(text.substr(comma + 1));
    if (!relative || !absolute) return fail();
    return contract::FloatTolerance{*relative, *absolute};
}

// T has to be one of the variant's alternatives, since the wrapped value finds its field through
// its type. A parser error is passed on unchanged.
template <typename T>
std::expected<PolicyValue, PolicyParseError> parse_as(std::string_view text) {
    auto value = contract::parse_word<T>(text);
    if (!value) return std::unexpected(std::move(value.error()));
    return PolicyValue(std::move(*value));
}

}  // namespace

std::string_view class_name(UncertaintyClass value) noexcept {
    switch (value) {
        case UncertaintyClass::Structural: return "structural";
        case UncertaintyClass::Interpretive: return "interpretive";
        case UncertaintyClass::Algorithmic: return "algorithmic";
        case UncertaintyClass::Numerical: return "numerical";
    }
    // Reached only by a number cast to the enum that matches no enumerator.
    return "structural";
}

UncertaintyClass uncertainty_class(PolicyField field) noexcept {
    switch (field) {
        case PolicyField::Model:
        case PolicyField::Periodic: return UncertaintyClass::Structural;
        case PolicyField::Alignment:
        case PolicyField::VdwRadii:
        case PolicyField::ContactDef: return UncertaintyClass::Algorithmic;
        case PolicyField::Precision:
        case PolicyField::FloatTolerance: return UncertaintyClass::Numerical;
        // A new field lands here without a compiler warning, so one of another class needs its own
        // case above.
        default: return UncertaintyClass::Interpretive;
    }
}

std::expected<PolicyValue, PolicyParseError> PolicyValue::named(PolicyField field, std::string_view text) {
    switch (field) {
        case PolicyField::Assembly: return parse_as<contract::AssemblyChoice>(text);
        case PolicyField::Model: return parse_as<contract::ModelChoice>(text);
        case PolicyField::Altloc: return parse_as<contract::AltlocPolicy>(text);
        case PolicyField::Identifiers: return parse_as<contract::Namespace>(text);
        case PolicyField::MissingAtoms: return parse_as<contract::MissingPolicy>(text);
        case PolicyField::Hydrogens: return parse_as<contract::HydrogenPolicy>(text);
        case PolicyField::AtomEquivalence: return parse_as<contract::EquivalencePolicy>(text);
        case PolicyField::Symmetry: return parse_as<contract::SymmetryPolicy>(text);
        case PolicyField::Alignment: return parse_as<contract::AlignmentPolicy>(text);
        case PolicyField::Precision: return parse_as<contract::Precision>(text);
        case PolicyField::Periodic: return parse_as<contract::PeriodicPolicy>(text);
        case PolicyField::VdwRadii: return parse_as<contract::RadiiSet>(text);
        case PolicyField::ContactDef: return parse_as<contract::ContactDefinition>(text);
        case PolicyField::FloatTolerance: {
            auto tolerance = parse_tolerance(text);
            if (!tolerance) return std::unexpected(std::move(tolerance.error()));
            return PolicyValue(*tolerance);
        }
    }
    // All fourteen enumerators return inside the switch; this line gives a result for a number
    // outside them, which is then read as an assembly choice.
    return parse_as<contract::AssemblyChoice>(text);
}

void PolicyValue::apply_to(AnalysisPolicy& p) const {
    // The branch is chosen at compile time for each alternative, so exactly one member is
    // assigned. The last else carries no type test: it serves FloatTolerance, and any alternative
    // added without a branch of its own would end up there.
    std::visit(
        [&p]<typename T>(const T& v) {
            if constexpr (std::is_same_v<T, contract::AssemblyChoice>) p.assembly = v;
            else if constexpr (std::is_same_v<T, contract::ModelChoice>) p.model = v;
            else if constexpr (std::is_same_v<T, contract::AltlocPolicy>) p.altloc = v;
            else if constexpr (std::is_same_v<T, contract::Namespace>) p.identifiers = v;
            else if constexpr (std::is_same_v<T, contract::MissingPolicy>) p.missing_atoms = v;
            else if constexpr (std::is_same_v<T, contract::HydrogenPolicy>) p.hydrogens = v;
            else if constexpr (std::is_same_v<T, contract::EquivalencePolicy>) p.atom_equivalence = v;
            else if constexpr (std::is_same_v<T, contract::SymmetryPolicy>) p.symmetry = v;
            else if constexpr (std::is_same_v<T, contract::AlignmentPolicy>) p.alignment = v;
            else if constexpr (std::is_same_v<T, contract::Precision>) p.precision = v;
            else if constexpr (std::is_same_v<T, contract::PeriodicPolicy>) p.periodic = v;
            else if constexpr (std::is_same_v<T, contract::RadiiSet>) p.vdw_radii = v;
            else if constexpr (std::is_same_v<T, contract::ContactDefinition>) p.contact_def = v;
            else p.float_tolerance = v;
        },
        value_);
}

bool PolicyValue::holds(const AnalysisPolicy& policy) const {
    // Applies the value to a copy and compares whole policies, which avoids a second chain of type
    // tests. If the policy's altloc already equals this value, the copy comes out unchanged and
    // the result is true; otherwise the two differ in that one member. Each call costs a policy
    // copy.
    AnalysisPolicy applied = policy;
    apply_to(applied);
    return applied == policy;
}

std::expected<PolicyDimension, PolicyParseError> PolicyDimension::named(PolicyField field,
                                                                        std::span<const std::string_view> texts) {
    // An empty list of texts succeeds here and yields a dimension without values;
    // PolicySpace::cost refuses it later.
    PolicyDimension dimension;
    dimension.field = field;
    dimension.values.reserve(texts.size());
    for (std::string_view text : texts) {
        auto value = PolicyValue::named(field, text);
        if (!value) return std::unexpected(std::move(value.error()));
        dimension.values.push_back(std::move(*value));
    }
    return dimension;
}

}  // namespace korvalin::audit
