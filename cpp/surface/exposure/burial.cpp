/*
 * Finds how much surface two groups of atoms hide from each other: the area of each group alone,
 * added, less the area of both together. Each group is copied into compact arrays, so the area
 * routines see no atom outside it. One entry samples accessible areas and puts every atom on a
 * side; the other measures solvent-excluded surfaces and can leave atoms out. Errors that name an
 * atom are mapped back to the caller's numbering on the way out.
 */
#include "surface/exposure/burial.hpp"

#include <vector>

#include "core/contract/policy_fields.hpp"
#include "surface/exposure/accessible_area.hpp"
#include "surface/shape/ses.hpp"

namespace korvalin::surface {

namespace {

// The atoms of one side, with their places in the caller's arrays.
struct Group {
    // The three vectors grow together through add, so one place describes the same atom in each;
    // named depends on this.
    std::vector<spatial::Position> positions;
    std::vector<float> radii;
    std::vector<std::uint64_t> atoms;
    void add(const spatial::Position& p, float r, std::uint64_t atom) {
        positions.push_back(p);
        radii.push_back(r);
        atoms.push_back(atom);
    }
    // A refused coordinate names the caller's atom, not its place in the group.
    SasaError named(SasaError error) const {
        // If the group holds the caller's atoms 3 and 7, a bad coordinate at place 1 is reported
        // as atom 7. Other kinds pass unchanged, since their numbers need not be places in the
        // group.
        if (error.kind == SasaError::Kind::NonFiniteCoordinate && error.first < atoms.size()) {
            error.first = atoms[error.first];
        }
        return error;
    }
};

SasaResult<double> accessible_total(const Group& group, std::uint16_t points, float probe,
                                    const core::ExecutionContext& context) {
    auto areas = shrake_rupley(group.positions, group.radii, points, probe, context);
    if (!areas) return std::unexpected(group.named(areas.error()));
    // Negative zero is the exact identity of addition, so the sum keeps even the sign of a zero
    // area. An empty group totals -0.0, which compares equal to zero.
    double total = -0.0;
    for (double a : *areas) total += a;
    return total;
}

}  // namespace

std::string MoleculeRoleError::message() const {
    std::string out;
    core::contract::append_debug_quoted(out, word);
    return out + " is not a molecule role; the roles are first, second and excluded";
}

core::Diagnostic MoleculeRoleError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(5101)).with_message(message());
}

std::expected<MoleculeRole, MoleculeRoleError> molecule_role_from_str(std::string_view word) {
    // The match is exact and case-sensitive: "First" or a word with a trailing space is refused.
    if (word == "first") return MoleculeRole::First;
    if (word == "second") return MoleculeRole::Second;
    if (word == "excluded") return MoleculeRole::Excluded;
    // The error owns a copy of the word, so it stays valid after the caller's text is gone.
    return std::unexpected(MoleculeRoleError{std::string(word)});
}

std::string BuriedSurfaceError::message() const {
    if (kind == Kind::Surface) return surface.message();
    return "expected one radius and role for each of " + std::to_string(positions) + " positions, found " +
           std::to_string(radii) + " radii and " + std::to_string(roles) + " roles";
}

core::Diagnostic BuriedSurfaceError::to_diagnostic() const {
    if (kind == Kind::Surface) return surface.to_diagnostic();
    return core::Diagnostic(core::Code::error(5102)).with_message(message());
}

SasaResult<BuriedSurface> buried_surface(spatial::Positions positions, std::span<const float> radii,
                                         std::uint16_t points, float probe, std::span<const std::uint8_t> in_first,
                                         const core::ExecutionContext& context) {
    if (radii.size() != positions.size() || in_first.size() != positions.size()) {
        return std::unexpected(SasaError::radius_count(positions.size(), radii.size()));
    }
    Group first, second, all;
    // Any non-zero flag means the first side and zero the second, so each atom enters exactly one
    // side as well as the whole.
    for (std::size_t i = 0; i < positions.size(); ++i) {
        (in_first[i] != 0 ? first : second).add(positions[i], radii[i], i);
        all.add(positions[i], radii[i], i);
    }
    BuriedSurface out;
    // All three totals use the same point count and probe, without which their difference would
    // mix sampling settings with burial. The first failure ends the calculation.
    auto a = accessible_total(first, points, probe, context);
    if (!a) return std::unexpected(a.error());
    auto b = accessible_total(second, points, probe, context);
    if (!b) return std::unexpected(b.error());
    auto t = accessible_total(all, points, probe, context);
    if (!t) return std::unexpected(t.error());
    out.first_alone = *a;
    out.second_alone = *b;
    out.together = *t;
    // Areas of 100 and 80 alone and 150 together give 30, the loss summed over both sides rather
    // than the area of one face.
    out.buried = (out.first_alone + out.second_alone) - out.together;
    return out;
}

std::expected<BuriedSurface, BuriedSurfaceError> buried_solvent_excluded_surface_with_options(
    spatial::Positions positions, std::span<const float> radii, std::span<const MoleculeRole> roles, float probe,
    const SurfaceGridOptions& options) {
    if (radii.size() != positions.size() || roles.size() != positions.size()) {
        BuriedSurfaceError e;
        e.positions = positions.size();
        e.radii = radii.size();
        e.roles = roles.size();
        return std::unexpected(e);
    }
    Group first, second, together;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (roles[i] == MoleculeRole::First) first.add(positions[i], radii[i], i);
        if (roles[i] == MoleculeRole::Second) second.add(positions[i], radii[i], i);
        // Excluded atoms are missing from the joint group too, so they neither add area nor cover
        // anyone else's.
        if (roles[i] != MoleculeRole::Excluded) together.add(positions[i], radii[i], i);
    }
    double areas[3];
    // The order matters: the results are read back by place, with the joint area last.
    const Group* groups[3] = {&first, &second, &together};
    for (int g = 0; g < 3; ++g) {
        auto surface = solvent_excluded_surface_with_options(groups[g]->positions, groups[g]->radii, options, probe);
        if (!surface) {
            BuriedSurfaceError e;
            e.kind = BuriedSurfaceError::Kind::Surface;
            // The failing group must do the translation, because the same place means different
            // atoms in different groups.
            e.surface = groups[g]->named(surface.error());
            return std::unexpected(e);
        }
        areas[g] = surface->area;
    }
    return BuriedSurface{areas[0], areas[1], areas[2], (areas[0] + areas[1]) - areas[2]};
}

}  // namespace korvalin::surface
