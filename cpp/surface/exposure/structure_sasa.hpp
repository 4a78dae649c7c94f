#pragma once
// The options of a structure-level accessible-area computation (method and
// resolution, probe, resolved radius policy), built from option words, and
// the entry point that measures the atoms a radius policy gives a radius.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chem/radii/radius_policy.hpp"
#include "chem/radii/radius_report.hpp"
#include "chem/tables/table_error.hpp"
#include "chem/tables/table_request.hpp"
#include "core/execution/context.hpp"
#include "spatial/model/types.hpp"
#include "surface/exposure/sasa_error.hpp"

namespace korvalin::surface {

// Why a set of option words does not make valid options.
struct SasaWordError {
    struct UnrecognisedMethod {
        std::string word;
        friend bool operator==(const UnrecognisedMethod&, const UnrecognisedMethod&) = default;
    };
    struct SampleCount {
        friend bool operator==(const SampleCount&, const SampleCount&) = default;
    };
    std::variant<chem::TableError, UnrecognisedMethod, chem::PolicyWordError, SampleCount> detail;

    template <class Variant>
    const Variant* as() const noexcept {
        return std::get_if<Variant>(&detail);
    }

    // The table error's text; "unknown SASA method `w`; expected shrake-rupley
    // or lee-richards"; the policy word's text; "the sample count must be
    // between 1 and 65535".
    std::string message() const;

    friend bool operator==(const SasaWordError&, const SasaWordError&) = default;
};

// Which per-atom method runs, with its resolution.
struct SasaMethod {
    enum class Kind : std::uint8_t { ShrakeRupley = 0, LeeRichards = 1 };
    Kind kind = Kind::ShrakeRupley;
    std::uint16_t count = 960;  // test points, or slices

    static constexpr std::uint16_t kDefaultPoints = 960;
    static constexpr std::uint16_t kDefaultSlices = 20;

    // "sr" / "shrake-rupley" (960 points by default) or "lr" / "lee-richards"
    // (20 slices), byte for byte; a count of 0 is refused before the word.
    static std::expected<SasaMethod, SasaWordError> named(std::string_view word, std::optional<std::uint16_t> count);

    friend bool operator==(const SasaMethod&, const SasaMethod&) = default;
};

struct SasaOptions {
    chem::RadiusPolicy policy;  // tables, metal fallback, hetero classes
    float probe = 1.4f;         // checked by the kernels, not here
    SasaMethod method;

    // In order, stopping at the first error: the method ("shrake-rupley" when
    // absent), the hetero word (no class when absent), the metal word (vdw when
    // absent), then the radius tables; the probe is 1.4 when absent.
    static std::expected<SasaOptions, SasaWordError> from_words(
        std::optional<std::string_view> method, std::optional<std::uint16_t> count, std::optional<float> probe,
        std::optional<std::string_view> hetero, std::optional<std::string_view> metal,
        const chem::TableRequest<chem::VdwRadii>& radii, const chem::TableStore& store);

    // The tables and choices these options apply.
    chem::AppliedRadiusPolicy applied_policy() const;
};

// The areas of the atoms below min(positions, radii) whose radius is a
// positive finite number, by the options' method; NaN for every other
// radius entry. One entry per radius.
SasaResult<std::vector<double>> measure_atoms(spatial::Positions positions, std::span<const float> radii,
                                              const SasaOptions& options, const core::ExecutionContext& context);

}  // namespace korvalin::surface
