/*
 * Scores bond lengths and angles as z-scores, (observed - mean) / sd, against targets looked up by
 * residue name. geometry_scores selects the table, then score_windows runs Scorer::window over
 * blocks of consecutive residues, possibly on several workers at once. The workers share the
 * layout and the table read-only, and a window writes only to the Block it returns, so no locking
 * is needed. The blocks are then joined in window order, and the RMS values are taken last, from
 * the summed squares and counts.
 */
#include "validate/builtin/geometry_scoring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "validate/builtin/reference_tables.hpp"

namespace korvalin::validate::builtin {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The partial result of one window of residues.
struct Block {
    // One entry per residue of the window, pushed even when nothing was scored, so that joining
    // the blocks keeps entry i at residue i.
    std::vector<float> worst_bond_z;
    std::vector<float> worst_angle_z;
    std::vector<GeometryOutlier> outliers;
    std::uint64_t bond_count = 0;
    std::uint64_t angle_count = 0;
    // Sums of z * z, kept unrooted because sums from different windows can be added while RMS
    // values cannot.
    double bond_squares = 0.0;
    double angle_squares = 0.0;
};

double distance(const core::Vec3f& a, const core::Vec3f& b) noexcept {
    // Widening to double before subtracting keeps the difference of two close float coordinates
    // from being rounded to float.
    const double dx = double{a[0]} - b[0];
    const double dy = double{a[1]} - b[1];
    const double dz = double{a[2]} - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The angle at `middle` in degrees; none when an arm has no length.
std::optional<double> angle(const core::Vec3f& first, const core::Vec3f& middle, const core::Vec3f& last) noexcept {
    const std::array<double, 3> u{double{first[0]} - middle[0], double{first[1]} - middle[1],
                                  double{first[2]} - middle[2]};
    const std::array<double, 3> v{double{last[0]} - middle[0], double{last[1]} - middle[1],
                                  double{last[2]} - middle[2]};
    const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (uu <= 0.0 || vv <= 0.0) return std::nullopt;
    // Rounding can push the quotient slightly past 1 for collinear arms, where acos would give
    // NaN, hence the clamp below. Arms (1,0,0) and (0,2,0) give 0 / sqrt(1 * 4) = 0, which is 90
    // degrees.
    const double cosine = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / std::sqrt(uu * vv);
    // A NaN cosine stays NaN through the clamp.
    return std::acos(std::clamp(cosine, -1.0, 1.0)) * kDegreesPerRadian;
}

// Holds references only, so the layout and the table must outlive it.
class Scorer {
public:
    Scorer(const Layout& layout, const GeometryTargets& table, double cutoff)
        : layout_(layout), table_(table), cutoff_(cutoff) {}

    Block window(std::size_t first, std::size_t end) const {
        Block block;
        block.worst_bond_z.reserve(end - first);
        block.worst_angle_z.reserve(end - first);
        for (std::size_t i = first; i < end; ++i) residue(i, block);
        return block;
    }

private:
    struct Worst {
        // Signed z of largest magnitude so far; starting at 0 lets the first nonzero z replace it.
        double bond = 0.0;
        double angle = 0.0;
    };

    void residue(std::size_t i, Block& block) const {
        const std::string_view name = layout_.name(i);
        Worst worst;
        for (const Target& target : table_.residue(name)) score(i, target, false, worst, block);
        // The link belongs to the later residue, so a bond across a window border is scored once,
        // by the window that holds residue i.
        if (layout_.linked(i, "C", "N", 2.0f)) {
            const GeometryTargets::Links links = table_.link(name);
            for (const Target& generic : links.generic) {
                const Target* chosen = &generic;
                if (links.own) {
                    // An entry for this residue name replaces the generic one only when the atom
                    // lists are equal, order included. An own entry with no generic counterpart is
                    // not scored.
                    const auto same = std::find_if(links.own->begin(), links.own->end(),
                                                   [&](const Target& own) { return own.atoms == generic.atoms; });
                    if (same != links.own->end()) chosen = &*same;
                }
                score(i, *chosen, true, worst, block);
            }
        }
        // A worst z of exactly 0 also stands for "nothing scored".
        block.worst_bond_z.push_back(worst.bond == 0.0 ? kNaN : static_cast<float>(worst.bond));
        block.worst_angle_z.push_back(worst.angle == 0.0 ? kNaN : static_cast<float>(worst.angle));
    }

    // Returns without touching the counts when an atom is missing or an angle cannot be measured,
    // so the RMS covers measured terms only.
    void score(std::size_t i, const Target& target, bool link, Worst& worst, Block& block) const {
        std::array<std::uint32_t, 3> atoms{kNoAtom, kNoAtom, kNoAtom};
        // In a link target the atoms before the first N belong to the previous
        // residue.
        bool own_residue = !link;
        for (std::size_t k = 0; k < target.atoms.size(); ++k) {
            // Once N is seen the flag stays set: for C, N, CA the C comes from residue i - 1 and
            // both N and CA from residue i. Link targets are scored only after linked() succeeded,
            // which rules out i = 0 and keeps i - 1 valid.
            own_residue = own_residue || target.atoms[k] == "N";
            const std::optional<std::uint32_t> atom = layout_.atom(own_residue ? i : i - 1, target.atoms[k]);
            if (!atom) return;
            atoms[k] = *atom;
        }
        const std::span<const core::Vec3f> at = layout_.positions();
        const bool is_bond = target.atoms.size() == 2;
        double observed = 0.0;
        if (is_bond) {
            observed = distance(at[atoms[0]], at[atoms[1]]);
        } else {
            const std::optional<double> measured = angle(at[atoms[0]], at[atoms[1]], at[atoms[2]]);
            if (!measured) return;
            observed = *measured;
        }
        // With mean 1.5 and sd 0.02, an observed 1.6 gives z = 5, an outlier at cutoff 4.
        const double z = (observed - target.mean) / target.sd;
        double& current = is_bond ? worst.bond : worst.angle;
        if (is_bond) {
            ++block.bond_count;
            block.bond_squares += z * z;
        } else {
            ++block.angle_count;
            block.angle_squares += z * z;
        }
        // The strict comparison keeps the first of equal magnitudes. A NaN z fails this test and
        // the cutoff test, yet it is already in the count and makes the sum of squares NaN.
        if (std::abs(z) > std::abs(current)) current = z;
        if (std::abs(z) > cutoff_) {
            block.outliers.push_back(GeometryOutlier{i > 0xFFFFFFFFu ? kNoAtom : static_cast<std::uint32_t>(i), atoms,
                                                     static_cast<float>(observed), static_cast<float>(target.mean),
                                                     static_cast<float>(z)});
        }
    }

    const Layout& layout_;
    const GeometryTargets& table_;
    double cutoff_;
};

double rms(double squares, std::uint64_t count) noexcept {
    return count == 0 ? std::numeric_limits<double>::quiet_NaN() : std::sqrt(squares / static_cast<double>(count));
}

}  // namespace

std::expected<GeometryScores, BuiltinError> geometry_scores(const Layout& layout, const ReferenceSet& references,
                                                            const core::ExecutionContext& context, double cutoff) {
    const auto table = references.select<GeometryTargets>(references.geometry);
    if (!table) return std::unexpected(table.error());
    // The scorer borrows the targets from the selected table, which the local variable holds until
    // the function returns.
    const Scorer scorer(layout, (*table)->table, cutoff);
    auto blocks = score_windows(layout.residue_count(), context,
                                [&](std::size_t first, std::size_t end) { return scorer.window(first, end); });
    if (!blocks) return std::unexpected(blocks.error());

    GeometryScores scores;
    scores.worst_bond_z.reserve(layout.residue_count());
    scores.worst_angle_z.reserve(layout.residue_count());
    double bond_squares = 0.0;
    double angle_squares = 0.0;
    // Adding per-window sums in window order fixes the order of floating-point rounding, so the
    // totals do not vary with the number of workers.
    for (Block& block : *blocks) {
        scores.worst_bond_z.insert(scores.worst_bond_z.end(), block.worst_bond_z.begin(), block.worst_bond_z.end());
        scores.worst_angle_z.insert(scores.worst_angle_z.end(), block.worst_angle_z.begin(), block.worst_angle_z.end());
        scores.outliers.insert(scores.outliers.end(), block.outliers.begin(), block.outliers.end());
        scores.bond_count += block.bond_count;
        scores.angle_count += block.angle_count;
        bond_squares += block.bond_squares;
        angle_squares += block.angle_squares;
    }
    scores.bond_rmsz = rms(bond_squares, scores.bond_count);
    scores.angle_rmsz = rms(angle_squares, scores.angle_count);
    scores.tables.push_back((*table)->identity);
    return scores;
}

}  // namespace korvalin::validate::builtin
