#include "validate/geometry/covalent_length.hpp"

#include <cmath>

#include "analysis/interaction/atom_facts.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::validate {

namespace {

std::optional<BondMeasurement> measure(const analysis::AtomFacts& facts, std::span<const core::Vec3f> positions,
                                       const chem::CovalentRadii& radii, std::uint32_t a, std::uint32_t b) noexcept {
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
    const float expected = *radius_a + *radius_b;
    return BondMeasurement{observed, expected, observed - expected};
}

}  // namespace

std::optional<BondMeasurement> bond_deviation(const core::Structure& structure, std::span<const core::Vec3f> positions,
                                              const chem::CovalentRadii& radii, std::uint32_t atom_a,
                                              std::uint32_t atom_b) noexcept {
    return measure(analysis::AtomFacts(structure), positions, radii, atom_a, atom_b);
}

std::expected<std::vector<BondDeviation>, core::Diagnostic> bond_length_deviations_checked(
    const core::Structure& structure, const chem::CovalentRadii& radii, float tolerance) {
    if (!std::isfinite(tolerance) || tolerance < 0.0f) {
        return std::unexpected(core::Diagnostic(core::Code::error(5101))
                                   .with_context("parameter", "tolerance")
                                   .with_context("value", core::format_float(tolerance)));
    }
    std::vector<BondDeviation> out;
    const core::BondTable& bonds = structure.data().bonds;
    if (!bonds.available()) return out;
    const analysis::AtomFacts facts(structure);
    const std::span<const core::Vec3f> positions = structure.positions();
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        const core::BondRecord record = bonds.row(i);
        const std::uint32_t a = record.atom_a.value();
        const std::uint32_t b = record.atom_b.value();
        const auto m = measure(facts, positions, radii, a, b);
        if (m && std::fabs(m->deviation) > tolerance)
            out.push_back(BondDeviation{a, b, m->observed, m->expected, m->deviation});
    }
    return out;
}

}  // namespace korvalin::validate
