/*
 * Measures the distance between bonded atoms, subtracts a reference length built from covalent
 * radii and, for a whole structure, keeps the bonds whose difference exceeds a tolerance. That
 * check first walks the bond table to mark the terminal oxygens of delocalised groups, then walks
 * it again to measure. An atom without a finite position does not stop the second walk; the lowest
 * one is remembered and refuses the whole result at the end.
 */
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

namespace z {  // atomic numbers
constexpr std::uint8_t kCarbon = 6, kNitrogen = 7, kOxygen = 8, kPhosphorus = 15, kSulfur = 16;
}  // namespace z

// The reference length of a bond of `order` between the two elements, whose
// single-bond radii are `single_a` and `single_b`.
std::pair<float, BondReference> reference_length(core::Element a, core::Element b, float single_a, float single_b,
                                                 core::BondOrder order, bool delocalised = false) noexcept {
    const float single = single_a + single_b;
    // Delocalisation takes precedence over the bond order. If either element lacks a double-bond
    // radius, control falls through to the choice by order below.
    if (delocalised) {
        const auto ra = double_bond_radius(a), rb = double_bond_radius(b);
        if (ra && rb) {
            // P and S bonds to their terminal oxygens are as short as the
            // double-bond form; carboxylate and nitro oxygens share one pi bond.
            const std::uint8_t centre = a.atomic_number() == z::kOxygen ? b.atomic_number() : a.atomic_number();
            const float double_sum = *ra + *rb;
            const bool hypervalent = centre == z::kPhosphorus || centre == z::kSulfur;
            // With a single sum of 1.50 and a double sum of 1.20, a carbon or nitrogen centre
            // gives 1.35, while phosphorus or sulfur gives 1.20.
            return {hypervalent ? double_sum : (single + double_sum) * 0.5f, BondReference::Delocalised};
        }
    }
    // Double and aromatic bonds need the same radii, so they share the lookup and its fallback and
    // part only at the last two returns.
    const bool doubled = order == core::BondOrder::Double || order == core::BondOrder::Aromatic;
    if (order == core::BondOrder::Triple) {
        const auto ra = triple_bond_radius(a), rb = triple_bond_radius(b);
        if (!ra || !rb) return {single, BondReference::SingleFallback};
        return {*ra + *rb, BondReference::Triple};
    }
    // Any order still left takes the single sum and is labelled Single. SingleFallback is kept for
    // a multiple bond that lacks its own radius, so the two cases stay distinguishable in the
    // result.
    if (!doubled) return {single, BondReference::Single};
    const auto ra = double_bond_radius(a), rb = double_bond_radius(b);
    if (!ra || !rb) return {single, BondReference::SingleFallback};
    const float double_sum = *ra + *rb;
    if (order == core::BondOrder::Double) return {double_sum, BondReference::Double};
    return {(single + double_sum) * 0.5f, BondReference::Aromatic};
}

std::optional<BondMeasurement> measure(const analysis::AtomFacts& facts, std::span<const core::Vec3f> positions,
                                       const chem::CovalentRadii& radii, std::uint32_t a, std::uint32_t b,
                                       core::BondOrder order, bool delocalised = false) noexcept {
    const auto element_a = facts.element(a);
    const auto element_b = facts.element(b);
    // These bounds checks protect the indexing below, and callers build on them: a returned
    // measurement proves that both atoms have a slot in `positions`.
    if (!element_a || !element_b || a >= positions.size() || b >= positions.size()) return std::nullopt;
    const auto radius_a = radii.radius(core::Element(*element_a));
    const auto radius_b = radii.radius(core::Element(*element_b));
    if (!radius_a || !radius_b) return std::nullopt;
    const core::Vec3f& p = positions[a];
    const core::Vec3f& q = positions[b];
    // Widening before subtracting keeps the squares from overflowing, as the square of any finite
    // float fits in a double. Only the finished length is narrowed.
    const double dx = static_cast<double>(q[0]) - static_cast<double>(p[0]);
    const double dy = static_cast<double>(q[1]) - static_cast<double>(p[1]);
    const double dz = static_cast<double>(q[2]) - static_cast<double>(p[2]);
    const float observed = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
    const auto [expected, reference] = reference_length(core::Element(*element_a), core::Element(*element_b), *radius_a,
                                                        *radius_b, order, delocalised);
    return BondMeasurement{observed, expected, observed - expected, reference};
}

// Per atom: whether it is a terminal oxygen of a delocalised group (bonded
// to one P, S, C or N and to nothing else, metal coordination aside, that
// atom holding two or more such oxygens).
std::vector<std::uint8_t> delocalised_oxygens(const core::StructureData& data, const analysis::AtomFacts& facts) {
    const std::uint32_t n = data.atom_count();
    const core::BondTable& bonds = data.bonds;
    // Yields 0 for an index out of range or an unknown element; 0 matches none of the atomic
    // numbers compared below, so such atoms drop out without a separate check.
    const auto element = [&](std::uint32_t i) -> std::uint8_t {
        const auto e = i < n ? facts.element(i) : std::nullopt;
        return e ? *e : 0;
    };
    // `partner` remembers only the last bond seen for an atom, so it identifies the neighbour only
    // where `degree` is 1.
    std::vector<std::uint32_t> degree(n, 0), partner(n, 0);
    for (std::size_t k = 0; k < bonds.size(); ++k) {
        const core::BondRecord record = bonds.row(k);
        const std::uint32_t a = record.atom_a.value(), b = record.atom_b.value();
        // Leaving out metal coordination keeps a carboxylate oxygen that also binds a metal at
        // degree 1, so it still counts as terminal. The range checks must come before the arrays
        // are indexed.
        if (a >= n || b >= n || a == b || record.is_metal_coordination(data.symbols)) continue;
        ++degree[a];
        ++degree[b];
        partner[a] = b;
        partner[b] = a;
    }
    std::vector<std::uint8_t> out(n, 0);
    std::vector<std::uint32_t> terminal(n, 0);  // terminal oxygens per centre
    const auto centre_of = [&](std::uint32_t o) -> std::optional<std::uint32_t> {
        if (element(o) != z::kOxygen || degree[o] != 1) return std::nullopt;
        const std::uint32_t c = partner[o];
        const std::uint8_t e = element(c);
        if (e != z::kPhosphorus && e != z::kSulfur && e != z::kCarbon && e != z::kNitrogen) return std::nullopt;
        return c;
    };
    // Counting has to finish before marking, since an oxygen may come before the others on its
    // centre. The two bare oxygens of a carboxylate bring their carbon to 2 and both are marked; a
    // ketone oxygen brings its carbon to 1 and is not. A carboxyl oxygen with a listed hydrogen
    // has degree 2 and is not counted.
    for (std::uint32_t o = 0; o < n; ++o) {
        if (const auto c = centre_of(o)) ++terminal[*c];
    }
    for (std::uint32_t o = 0; o < n; ++o) {
        if (const auto c = centre_of(o); c && terminal[*c] >= 2) out[o] = 1;
    }
    return out;
}

}  // namespace

std::string_view reference_word(BondReference reference) noexcept {
    switch (reference) {
        case BondReference::Single: return "single";
        case BondReference::Double: return "double";
        case BondReference::Triple: return "triple";
        case BondReference::Aromatic: return "aromatic";
        case BondReference::SingleFallback: return "single (no radius of the bond's order)";
        case BondReference::Delocalised: return "delocalised";
    }
    // Reached only by a value outside the enumerators, as each of those returns above.
    return "single";
}

std::optional<BondMeasurement> bond_deviation(const core::Structure& structure, std::span<const core::Vec3f> positions,
                                              const chem::CovalentRadii& radii, std::uint32_t atom_a,
                                              std::uint32_t atom_b, core::BondOrder order) noexcept {
    // No delocalised flag is passed, so a carboxylate oxygen is measured here by the given order
    // alone and may get another reference than in bond_length_outliers.
    return measure(analysis::AtomFacts(structure), positions, radii, atom_a, atom_b, order);
}

std::optional<std::uint32_t> unplaced_bond_atom(std::span<const core::Vec3f> positions, std::uint32_t atom_a,
                                                std::uint32_t atom_b) noexcept {
    // Sorting the pair first makes the lower index win when both positions are bad. The spans are
    // indexed without a check, so both atoms must already be known to lie within `positions`.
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
    const std::vector<std::uint8_t> delocalised = delocalised_oxygens(structure.data(), facts);
    // A bond record may name an index beyond the marks, hence the size test; such a bond is then
    // dropped by `measure`.
    const auto terminal = [&](std::uint32_t i) { return i < delocalised.size() && delocalised[i] != 0; };
    std::optional<std::uint32_t> unplaced;
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        const core::BondRecord record = bonds.row(i);
        const std::uint32_t a = record.atom_a.value();
        const std::uint32_t b = record.atom_b.value();
        // Without the metal test, the contact between a metal and a phosphate oxygen would be
        // measured as a delocalised bond, because the oxygen itself is marked.
        const bool shared = !record.is_metal_coordination(structure.data().symbols) && (terminal(a) || terminal(b));
        const auto m = measure(facts, positions, radii, a, b, record.order, shared);
        // This must precede the position test, which relies on the indices `measure` has checked.
        // It also means that a bond that cannot be measured never refuses the structure, even if
        // one of its atoms is unplaced.
        if (!m) continue;
        if (const auto atom = unplaced_bond_atom(positions, a, b)) {
            // The loop goes on because a later bond may hold a lower unplaced atom, and the error
            // must not depend on bond order in the table.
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
    // A NaN tolerance would make every comparison in the scan false and give an empty list that
    // looks like a pass, so it is refused up front.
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
