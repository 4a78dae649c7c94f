#include "validate/geometry/covalent_length.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/interaction/atom_facts.hpp"
#include "core/util/float_format.hpp"
#include "spatial/model/finite.hpp"
#include "validate/geometry/multiple_bond_radii.hpp"

namespace korvalin::validate {

namespace {

// The reference length of a bond of `order` between the two elements, whose
// single-bond radii are `single_a` and `single_b`.
std::pair<float, BondReference> reference_length(core::Element a, core::Element b, float single_a, float single_b,
                                                 core::BondOrder order) noexcept {
    const float single = single_a + single_b;
    const bool doubled = order == core::BondOrder::Double || order == core::BondOrder::Aromatic;
    if (order == core::BondOrder::Triple) {
        const auto ra = triple_bond_radius(a), rb = triple_bond_radius(b);
        if (!ra || !rb) return {single, BondReference::SingleFallback};
        return {*ra + *rb, BondReference::Triple};
    }
    if (!doubled) return {single, BondReference::Single};
    const auto ra = double_bond_radius(a), rb = double_bond_radius(b);
    if (!ra || !rb) return {single, BondReference::SingleFallback};
    const float double_sum = *ra + *rb;
    if (order == core::BondOrder::Double) return {double_sum, BondReference::Double};
    return {(single + double_sum) * 0.5f, BondReference::Aromatic};
}

std::optional<BondMeasurement> measure(const analysis::AtomFacts& facts, std::span<const core::Vec3f> positions,
                                       const chem::CovalentRadii& radii, std::uint32_t a, std::uint32_t b,
                                       core::BondOrder order) noexcept {
    const auto element_a = facts.element(a);
    const auto element_b = facts.element(b);
    if (!element_a || !element_b || a >= positions.size() || b >= positions.size()) return std::nullopt;
    const auto radius_a = radii.radius(core::Element(*element_a));
    const auto radius_b = radii.radius(core::Element(*element_b));
    if (!radius_a || !radius_b) return std::nullopt;
    const core::Vec3f& p = positions[a];
    const core::Vec3f& q = positions[b];
    const double dx = static_cast<double>(q[0]) - static_cast<double>(p[0]);
    const double dy = static_cast<double>(q[1]) - static_cast<double>(p[1]);
    const double dz = static_cast<double>(q[2]) - static_cast<double>(p[2]);
    const float observed = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
    const auto [expected, reference] =
        reference_length(core::Element(*element_a), core::Element(*element_b), *radius_a, *radius_b, order);
    return BondMeasurement{observed, expected, observed - expected, reference};
}

}  // namespace

std::string_view reference_word(BondReference reference) noexcept {
    switch (reference) {
        case BondReference::Single: return "single";
        case BondReference::Double: return "double";
        case BondReference::Triple: return "triple";
        case BondReference::Aromatic: return "aromatic";
        case BondReference::SingleFallback: return "single (no radius of the bond's order)";
    }
    return "single";
}

std::optional<BondMeasurement> bond_deviation(const core::Structure& structure, std::span<const core::Vec3f> positions,
                                              const chem::CovalentRadii& radii, std::uint32_t atom_a,
                                              std::uint32_t atom_b, core::BondOrder order) noexcept {
    return measure(analysis::AtomFacts(structure), positions, radii, atom_a, atom_b, order);
}

std::optional<std::uint32_t> unplaced_bond_atom(std::span<const core::Vec3f> positions, std::uint32_t atom_a,
                                                std::uint32_t atom_b) noexcept {
    const auto [low, high] = std::minmax(atom_a, atom_b);
    if (!spatial::is_finite(positions[low])) return low;
    if (!spatial::is_finite(positions[high])) return high;
    return std::nullopt;
}

bool valid_bond_tolerance(float tolerance) noexcept { return std::isfinite(tolerance) && tolerance >= 0.0f; }

std::expected<std::vector<BondDeviation>, spatial::SpatialError> bond_length_outliers(const core::Structure& structure,
                                                                                      const chem::CovalentRadii& radii,
                                                                                      float tolerance) {
    std::vector<BondDeviation> out;
    const core::BondTable& bonds = structure.data().bonds;
    if (!bonds.available()) return out;
    const analysis::AtomFacts facts(structure);
    const std::span<const core::Vec3f> positions = structure.positions();
    std::optional<std::uint32_t> unplaced;
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        const core::BondRecord record = bonds.row(i);
        const std::uint32_t a = record.atom_a.value();
        const std::uint32_t b = record.atom_b.value();
        const auto m = measure(facts, positions, radii, a, b, record.order);
        if (!m) continue;
        if (const auto atom = unplaced_bond_atom(positions, a, b)) {
            spatial::keep_lowest(unplaced, *atom);
            continue;
        }
        if (std::fabs(m->deviation) > tolerance)
            out.push_back(BondDeviation{a, b, m->observed, m->expected, m->deviation, m->reference});
    }
    if (unplaced) return std::unexpected(spatial::SpatialError::non_finite_coordinate(*unplaced));
    return out;
}

std::expected<std::vector<BondDeviation>, core::Diagnostic> bond_length_deviations_checked(
    const core::Structure& structure, const chem::CovalentRadii& radii, float tolerance) {
    if (!valid_bond_tolerance(tolerance)) {
        return std::unexpected(core::Diagnostic(core::Code::error(5101))
                                   .with_context("parameter", "tolerance")
                                   .with_context("value", core::format_float(tolerance)));
    }
    auto outliers = bond_length_outliers(structure, radii, tolerance);
    if (!outliers) return std::unexpected(outliers.error().to_diagnostic());
    return std::move(*outliers);
}

}  // namespace korvalin::validate
