/*
 * Turns option words into checked options and measures the atoms that have a usable radius.
 * from_words passes the method word and count to named, then settles the hetero and metal choices
 * before resolving the radius tables with them. measure_atoms takes finished options, hands a
 * compacted set of atoms to one of the two kernels and spreads the areas back over the caller's
 * indexing.
 */
#include "surface/exposure/structure_sasa.hpp"

#include <cmath>
#include <limits>

#include "surface/exposure/accessible_area.hpp"
#include "surface/exposure/lee_richards.hpp"

namespace korvalin::surface {

std::string SasaWordError::message() const {
    if (const auto* table = as<chem::TableError>()) return table->message();
    if (const auto* method = as<UnrecognisedMethod>()) {
        return "unknown SASA method `" + method->word + "`; expected shrake-rupley or lee-richards";
    }
    // Once the other three alternatives are ruled out, the variant holds SampleCount, which
    // carries no data, so its text is fixed.
    if (const auto* word = as<chem::PolicyWordError>()) return word->message();
    return "the sample count must be between 1 and 65535";
}

std::expected<SasaMethod, SasaWordError> SasaMethod::named(std::string_view word, std::optional<std::uint16_t> count) {
    // Zero needs its own test because value_or replaces only an absent count; a present 0 would
    // otherwise become the resolution.
    if (count && *count == 0) return std::unexpected(SasaWordError{SasaWordError::SampleCount{}});
    if (word == "sr" || word == "shrake-rupley") return SasaMethod{Kind::ShrakeRupley, count.value_or(kDefaultPoints)};
    if (word == "lr" || word == "lee-richards") return SasaMethod{Kind::LeeRichards, count.value_or(kDefaultSlices)};
    return std::unexpected(SasaWordError{SasaWordError::UnrecognisedMethod{std::string(word)}});
}

std::expected<SasaOptions, SasaWordError> SasaOptions::from_words(
    std::optional<std::string_view> method, std::optional<std::uint16_t> count, std::optional<float> probe,
    std::optional<std::string_view> hetero, std::optional<std::string_view> metal,
    const chem::TableRequest<chem::VdwRadii>& radii, const chem::TableStore& store) {
    auto named = SasaMethod::named(method.value_or("shrake-rupley"), count);
    if (!named) return std::unexpected(named.error());
    chem::HeteroPolicy classes;
    if (hetero) {
        auto parsed = chem::HeteroPolicy::parse(*hetero);
        if (!parsed) return std::unexpected(SasaWordError{parsed.error()});
        classes = *parsed;
    }
    chem::MetalFallback fallback = chem::MetalFallback::Vdw;
    if (metal) {
        auto parsed = chem::parse_metal_fallback(*metal);
        if (!parsed) return std::unexpected(SasaWordError{parsed.error()});
        fallback = *parsed;
    }
    // The tables come last because resolve takes the fallback and classes settled above.
    auto policy = chem::RadiusPolicy::resolve(radii, fallback, classes, store);
    if (!policy) return std::unexpected(SasaWordError{std::move(policy.error())});
    return SasaOptions{std::move(*policy), probe.value_or(1.4f), *named};
}

chem::AppliedRadiusPolicy SasaOptions::applied_policy() const { return chem::AppliedRadiusPolicy::of(policy); }

SasaResult<std::vector<double>> measure_atoms(spatial::Positions positions, std::span<const float> radii,
                                              const SasaOptions& options, const core::ExecutionContext& context) {
    // Indices past the shorter span are not read: with 5 radii and 3 positions, entries 3 and 4
    // stay NaN.
    const std::size_t limit = std::min(positions.size(), radii.size());
    std::vector<std::size_t> kept;
    std::vector<spatial::Position> kept_positions;
    std::vector<float> kept_radii;
    for (std::size_t i = 0; i < limit; ++i) {
        const float r = radii[i];
        if (r > 0.0f && std::isfinite(r)) {
            kept.push_back(i);
            kept_positions.push_back(positions[i]);
            kept_radii.push_back(r);
        }
    }
    const bool slicing = options.method.kind == SasaMethod::Kind::LeeRichards;
    auto areas = slicing ? lee_richards(kept_positions, kept_radii, options.method.count, options.probe, context)
                         : shrake_rupley(kept_positions, kept_radii, options.method.count, options.probe, context);
    if (!areas) return std::unexpected(areas.error());
    std::vector<double> out(radii.size(), std::numeric_limits<double>::quiet_NaN());
    // kept maps a compact index back to the original one: radii {1.7, 0, NaN, 1.5} give kept {0,
    // 3}, so the second area lands in out[3] while out[1] and out[2] stay NaN.
    for (std::size_t k = 0; k < kept.size(); ++k) out[kept[k]] = (*areas)[k];
    return out;
}

}  // namespace korvalin::surface
