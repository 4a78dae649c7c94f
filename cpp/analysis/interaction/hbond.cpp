/*
 * Finds hydrogen bonds as triples of donor, hydrogen and acceptor. The options, the chemistry, the
 * cell and the coordinates are checked first, in that order, so that a bad input ends the call
 * before any pair is searched. A pair search between the donor and acceptor selections then feeds
 * a fold, which tries each pair in the directions its roles allow, walks the hydrogens bonded to
 * the donor and measures the geometry. Each accumulator collects its own rows; these are joined,
 * sorted by the three atom rows and stripped of repeats, which gives a table whose order does not
 * depend on how the search was divided.
 */
#include "analysis/interaction/hbond.hpp"

#include "core/diagnostic/render.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/interaction/atom_facts.hpp"
#include "analysis/interaction/pair_pass.hpp"
#include "spatial/model/finite.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// Role bits, stored shifted left by two in the per-atom flag byte: a donor sets 4, an acceptor 8,
// and an atom with both roles 12.
constexpr std::uint8_t kDonor = 1;
constexpr std::uint8_t kAcceptor = 2;

// Refuses NaN and infinity as well as zero and negative values.
bool finite_positive(double v) noexcept { return std::isfinite(v) && v > 0.0; }

}  // namespace

HydrogenBondTable HydrogenBondTable::with_capacity(std::size_t rows) {
    HydrogenBondTable t;
    t.donor.reserve(rows);
    t.hydrogen.reserve(rows);
    t.acceptor.reserve(rows);
    t.donor_acceptor_distance.reserve(rows);
    t.hydrogen_acceptor_distance.reserve(rows);
    t.angle_degrees.reserve(rows);
    return t;
}

// The table is held as parallel columns, where row i of each describes the same bond. Every column
// must grow here together, or the rows would no longer line up.
void HydrogenBondTable::push(const HydrogenBond& bond) {
    donor.push_back(bond.donor);
    hydrogen.push_back(bond.hydrogen);
    acceptor.push_back(bond.acceptor);
    donor_acceptor_distance.push_back(bond.donor_acceptor_distance);
    hydrogen_acceptor_distance.push_back(bond.hydrogen_acceptor_distance);
    angle_degrees.push_back(bond.angle_degrees);
}

std::string HydrogenBondError::message() const {
    switch (kind) {
        case Kind::InvalidOptions: return "invalid hydrogen-bond geometry options";
        case Kind::MissingChemistry: return "hydrogen bonds require CCD donor/acceptor annotations and connectivity";
        case Kind::MissingCell: return "periodic hydrogen bonds require a real unit cell (absent or placeholder cell)";
        case Kind::TooManyCandidates:
            return "hydrogen-bond candidates exceed the maximum of " + std::to_string(maximum);
        case Kind::Spatial: return spatial.message();
    }
    return {};
}

core::Code HydrogenBondError::code() const noexcept {
    switch (kind) {
        case Kind::MissingChemistry: return core::Code::error(6103);
        case Kind::MissingCell: return core::Code::error(5004);
        case Kind::Spatial: return spatial.to_diagnostic().code;
        // Invalid options and too many candidates share this code and are told apart by the
        // message alone.
        default: return core::Code::error(5101);
    }
}

core::Diagnostic HydrogenBondError::to_diagnostic() const {
    // A refused coordinate keeps the atom and, for the candidates' two sets,
    // the set's name.
    if (kind == Kind::Spatial && spatial.kind == spatial::SpatialError::Kind::NonFiniteCoordinate) {
        return spatial.to_diagnostic();
    }
    if (kind == Kind::Spatial) return spatial.into_diagnostic().with_message(message());
    core::Diagnostic d = core::Diagnostic(code()).with_message(message());
    if (kind == Kind::MissingChemistry) {
        d.with_context(core::kRemedyLabel,
                       "annotate the structure first: korvalin.chemistry.annotate(structure, components=...) with a "
                       "chemical component dictionary gives every atom its donor and acceptor roles and the bonds");
    }
    return d;
}

// A column that is absent or has the wrong number of rows is an error, but a column with no atom
// flagged is not: it gives an empty selection. Rows are visited in ascending order, which is what
// building the selection from sorted rows requires.
HydrogenBondResult<core::AtomSelection> role_selection(const core::StructureData& data, std::string_view column) {
    const core::BooleanColumn* values = boolean_annotation(data, column);
    const std::uint32_t n = data.atom_count();
    if (values == nullptr || values->row_count() != n) {
        return std::unexpected(HydrogenBondError::of(HydrogenBondError::Kind::MissingChemistry));
    }
    std::vector<std::uint32_t> atoms;
    for (std::uint32_t row = 0; row < n; ++row) {
        if (flagged(values, row)) atoms.push_back(row);
    }
    return core::AtomSelection::from_sorted(std::move(atoms));
}

// Tests what can be decided without coordinates. An atom may hold both roles, so it has to be kept
// from pairing with itself, and an acceptor bonded directly to the donor is no hydrogen bond.
// Atoms beyond the end of `alts`, including when it is empty, take the value 0.
bool eligible_pair(std::span<const std::uint32_t> alts, const core::BondAdjacency& adjacency, std::uint32_t donor,
                   std::uint32_t acceptor) noexcept {
    if (donor == acceptor) return false;
    const std::uint32_t a = donor < alts.size() ? alts[donor] : 0;
    const std::uint32_t b = acceptor < alts.size() ? alts[acceptor] : 0;
    if (!altloc_compatible(a, b)) return false;
    const auto bonded = adjacency.neighbours(donor);
    // The binary search relies on the neighbour list being in ascending order.
    return !std::binary_search(bonded.begin(), bonded.end(), core::AtomIndex(acceptor));
}

// Measures the angle at the hydrogen, between the directions to donor and acceptor, so a straight
// bond is 180 degrees. With the donor at x = 0, hydrogen at 1 and acceptor at 3 on one line, the
// cosine is -2 / sqrt(4 x 1) = -1, the angle 180, and the distances are 3 from the donor and 2
// from the hydrogen. Returns none when the angle fails the limit or cannot be defined.
std::optional<HydrogenBond> measure_positions(std::uint32_t donor, std::uint32_t hydrogen, std::uint32_t acceptor,
                                              const core::Vec3f& d, const core::Vec3f& h_in, const core::Vec3f& a_in,
                                              const spatial::PeriodicBox* box, double cosine_limit) noexcept {
    core::Vec3f h = h_in;
    core::Vec3f a = a_in;
    // In a periodic cell the hydrogen and the acceptor are both placed relative to the donor by
    // the box's displacement, so that all three points belong to one arrangement before any vector
    // is taken between them.
    if (box != nullptr) {
        const spatial::Vec3d dw{d[0], d[1], d[2]};
        const auto to_h = box->displacement(dw, spatial::Vec3d{h_in[0], h_in[1], h_in[2]});
        const auto to_a = box->displacement(dw, spatial::Vec3d{a_in[0], a_in[1], a_in[2]});
        for (int k = 0; k < 3; ++k) {
            h[k] = d[k] + static_cast<float>(to_h[k]);
            a[k] = d[k] + static_cast<float>(to_a[k]);
        }
    }
    double hd[3], ha[3], ad[3];
    for (int k = 0; k < 3; ++k) {
        hd[k] = static_cast<double>(d[k]) - static_cast<double>(h[k]);
        ha[k] = static_cast<double>(a[k]) - static_cast<double>(h[k]);
        ad[k] = static_cast<double>(a[k]) - static_cast<double>(d[k]);
    }
    const double ha2 = ha[0] * ha[0] + ha[1] * ha[1] + ha[2] * ha[2];
    const double hd2 = hd[0] * hd[0] + hd[1] * hd[1] + hd[2] * hd[2];
    // A hydrogen lying on the donor or the acceptor has no angle, and the division below would be
    // by zero.
    if (ha2 <= 0.0 || hd2 <= 0.0) return std::nullopt;
    // Rounding can carry the quotient just past 1 or -1, where the arc cosine would be NaN; the
    // clamp prevents that.
    const double cosine = std::clamp((ha[0] * hd[0] + ha[1] * hd[1] + ha[2] * hd[2]) / std::sqrt(ha2 * hd2), -1.0, 1.0);
    // The cosine falls as the angle grows, so a value above the limit means too small an angle.
    // For a minimum of 120 degrees the limit is about -0.5, and a right angle, with cosine 0, is
    // dropped.
    if (cosine > cosine_limit) return std::nullopt;
    const double ad2 = ad[0] * ad[0] + ad[1] * ad[1] + ad[2] * ad[2];
    return HydrogenBond{donor,
                        hydrogen,
                        acceptor,
                        static_cast<float>(std::sqrt(ad2)),
                        static_cast<float>(std::sqrt(ha2)),
                        std::acos(cosine) * kDegreesPerRadian};
}

HydrogenBondResult<HydrogenBondTable> hydrogen_bonds_with_policy(const core::Structure& structure,
                                                                 const HydrogenBondGeometry& geometry,
                                                                 const HydrogenBondPolicy& policy,
                                                                 const core::ExecutionContext& context) {
    using Kind = HydrogenBondError::Kind;
    const auto& bound = policy.maximum_hydrogen_acceptor_distance;
    // The hydrogen-acceptor bound is optional, and leaving it out means no such limit. The angle
    // may be exactly 0 or 180, and a NaN is refused in each of these options.
    if ((bound && !finite_positive(*bound)) || !finite_positive(geometry.maximum_donor_acceptor_distance) ||
        !std::isfinite(geometry.minimum_angle_degrees) || geometry.minimum_angle_degrees < 0.0 ||
        geometry.minimum_angle_degrees > 180.0) {
        return std::unexpected(HydrogenBondError::of(Kind::InvalidOptions));
    }
    const core::StructureData& data = structure.data();
    // The bonds are needed twice later on: to find a donor's hydrogens and to rule out acceptors
    // bonded to it.
    if (!data.bonds.available()) return std::unexpected(HydrogenBondError::of(Kind::MissingChemistry));
    auto donors = role_selection(data, "hbond_donor");
    if (!donors) return std::unexpected(donors.error());
    auto acceptors = role_selection(data, "hbond_acceptor");
    if (!acceptors) return std::unexpected(acceptors.error());

    auto box = periodic_box_of(structure, geometry.periodic, policy.allow_placeholder_cell);
    if (!box) {
        // A degenerate cell passes on the error it came with; every other cell fault is reported
        // as a missing cell.
        if (box.error().kind == CellFault::Kind::Degenerate)
            return std::unexpected(HydrogenBondError::of(box.error().error));
        return std::unexpected(HydrogenBondError::of(Kind::MissingCell));
    }
    // Points into `box`, which therefore has to outlive the search; null selects plain,
    // non-periodic geometry.
    const spatial::PeriodicBox* periodic = *box ? &**box : nullptr;

    const std::uint32_t n = data.atom_count();
    const core::BondAdjacency& adjacency = data.bonds.adjacency(n);
    const AtomFacts facts(structure);
    const std::vector<std::uint32_t> alts = facts.alts();
    std::vector<std::uint8_t> flags = facts.atom_flags();
    // Roles in bits 2 and 3 of the same byte: one load per atom in the fold.
    for (std::uint32_t atom : *donors) flags[atom] |= kDonor << 2;
    for (std::uint32_t atom : *acceptors) flags[atom] |= kAcceptor << 2;
    const auto positions = structure.positions();
    // The search refuses a donor or acceptor without a finite position; a
    // donor's hydrogen, which it never sees, is refused with them, the lowest
    // such atom first.
    std::optional<std::uint32_t> unplaced;
    // Keeps the lowest offending row whatever order atoms are visited in: seeing 40 and then 12
    // leaves 12.
    const auto note = [&](std::uint32_t atom) {
        if (atom < positions.size() && !spatial::is_finite(positions[atom]) && (!unplaced || atom < *unplaced)) {
            unplaced = atom;
        }
    };
    for (std::uint32_t atom : *donors) {
        note(atom);
        for (const core::AtomIndex neighbour : adjacency.neighbours(atom)) {
            const auto h = static_cast<std::uint32_t>(neighbour.index());
            if (h < n && (flags[h] & AtomFacts::kHydrogen) != 0) note(h);
        }
    }
    for (std::uint32_t atom : *acceptors) note(atom);
    if (unplaced)
        return std::unexpected(HydrogenBondError::of(spatial::SpatialError::non_finite_coordinate(*unplaced)));
    const double minimum_angle = geometry.minimum_angle_degrees;
    // Angles surely below the minimum are dropped before the arc cosine: the
    // margin, at least 1e-9 radians, dwarfs every rounding on the way.
    const double cosine_limit = std::cos(minimum_angle / kDegreesPerRadian) + 1e-9;

    // Writes only to `out`; the flags, positions and bonds it captures are read and never changed,
    // so separate accumulators do not affect each other.
    auto fold = [&](std::vector<HydrogenBond>& out, std::uint32_t i, std::uint32_t j, float) {
        const auto orient = [&](std::uint32_t d, std::uint32_t a) {
            if (!eligible_pair(alts, adjacency, d, a)) return;
            if ((flags[d] & AtomFacts::kPositioned) == 0 || (flags[a] & AtomFacts::kPositioned) == 0) return;
            const std::uint32_t alt_d = alts.empty() ? 0 : alts[d];
            const std::uint32_t alt_a = alts.empty() ? 0 : alts[a];
            // Each hydrogen is judged separately, so a donor with two hydrogens can give two rows
            // with the same acceptor. The hydrogen cannot be the acceptor itself, because bonded
            // pairs were turned away above.
            for (const core::AtomIndex neighbour : adjacency.neighbours(d)) {
                const auto h = static_cast<std::uint32_t>(neighbour.index());
                if (h >= n || (flags[h] & AtomFacts::kHydrogen) == 0 || (flags[h] & AtomFacts::kPositioned) == 0)
                    continue;
                const std::uint32_t alt_h = alts.empty() ? 0 : alts[h];
                // The donor and acceptor were already compared with each other; the hydrogen has
                // to be compatible with both as well.
                if (!altloc_compatible(alt_h, alt_d) || !altloc_compatible(alt_h, alt_a)) continue;
                const auto bond =
                    measure_positions(d, h, a, positions[d], positions[h], positions[a], periodic, cosine_limit);
                // The exact angle test. The cosine limit is slightly loose, so an angle a hair
                // under the minimum can get through it and is dropped here. Written as a negated
                // comparison, the test also drops a NaN.
                if (!bond || !(bond->angle_degrees >= minimum_angle)) continue;
                if (bound && !(static_cast<double>(bond->hydrogen_acceptor_distance) <= *bound)) continue;
                out.push_back(*bond);
            }
        };
        if (i >= n || j >= n) return;
        // The two tests are independent, not alternatives: if atoms 10 and 20 are both donor and
        // acceptor, 10 is tried as the donor to 20 and then 20 as the donor to 10.
        if ((flags[i] & (kDonor << 2)) && (flags[j] & (kAcceptor << 2))) orient(i, j);
        if ((flags[j] & (kDonor << 2)) && (flags[i] & (kAcceptor << 2))) orient(j, i);
    };
    // The donor-acceptor distance limit is applied by the search alone; the fold measures that
    // distance but does not test it again.
    const spatial::PairRequest request{positions,
                                       periodic,
                                       *donors,
                                       *acceptors,
                                       context,
                                       pass_detail::options_with(geometry.spatial_backend),
                                       geometry.maximum_donor_acceptor_distance};
    auto blocks = spatial::reduce_pairs_within_unsorted(request, [] { return std::vector<HydrogenBond>{}; }, fold);
    if (!blocks) return std::unexpected(HydrogenBondError::of(std::move(blocks.error())));
    std::vector<HydrogenBond> bonds = pass_detail::concatenate(std::move(*blocks));
    // The three atom rows identify a bond. Rows with equal keys were measured from the same
    // positions and hold the same values, so it does not matter which of them is kept.
    const auto key = [](const HydrogenBond& b) { return std::tuple(b.donor, b.hydrogen, b.acceptor); };
    std::stable_sort(bonds.begin(), bonds.end(),
                     [&](const HydrogenBond& x, const HydrogenBond& y) { return key(x) < key(y); });
    // Removing repeats works only after the sort, which puts equal keys side by side: (5, 6, 20),
    // (5, 6, 20), (5, 7, 20) becomes two rows. A repeat would arise if the search reported two
    // dual-role atoms in both orders, as each report tries both directions.
    bonds.erase(std::unique(bonds.begin(), bonds.end(),
                            [&](const HydrogenBond& x, const HydrogenBond& y) { return key(x) == key(y); }),
                bonds.end());
    HydrogenBondTable table = HydrogenBondTable::with_capacity(bonds.size());
    for (const HydrogenBond& bond : bonds) table.push(bond);
    return table;
}

}  // namespace korvalin::analysis
