/*
 * Turns the crystal contacts of model 0 into an assembly view. The neighbour search reports atom
 * pairs; these collapse into a sorted set of operation, lattice translation and chain pair, and
 * each entry becomes one Cartesian motion. That motion places the image chain next to the model,
 * and its inverse places the model chain, because the search reports a contact from one side only.
 * The identity placements go in first, so a later motion that nearly equals one of them adds
 * nothing.
 */
#include "xtal/packing/contact_view.hpp"

#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "core/structure/structure_data.hpp"
#include "core/util/float_format.hpp"
#include "xtal/packing/crystal_neighbors.hpp"

namespace korvalin::xtal {
namespace {

core::Diagnostic error(std::uint16_t code) { return core::Diagnostic(core::Code::error(code)); }

// Exact comparison on the stored rationals, without a tolerance. It knows nothing of the lattice
// translation, so a caller looking for the unmoved model has to test that as well.
bool is_identity(const SymmetryOperation& op) noexcept {
    return op.rotation == kIdentityRotation && op.translation[0].is_zero() && op.translation[1].is_zero() &&
           op.translation[2].is_zero();
}

// Every one of the twelve numbers within 1e-6.
bool close_transform(const geom::Rigid& a, const geom::Rigid& b) noexcept {
    for (int i = 0; i < 9; ++i) {
        // Written as a negated "less than" so that a NaN counts as different and the placement is
        // kept.
        if (!(std::fabs(a.rotation[i] - b.rotation[i]) < 1e-6)) return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (!(std::fabs(a.translation[i] - b.translation[i]) < 1e-6)) return false;
    }
    return true;
}

// Maps x to R^T x - R^T t. The transpose undoes the rotation only when the matrix is orthogonal,
// so t must be a rigid motion.
geom::Rigid inverse(const geom::Rigid& t) {
    geom::Rigid out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out.rotation[i * 3 + j] = t.rotation[j * 3 + i];
    }
    const geom::Vec3 rt = geom::multiply(out.rotation, t.translation);
    out.translation = {-rt[0], -rt[1], -rt[2]};
    return out;
}

// Keeps the first of several nearly equal placements of a chain, in order of insertion. A two-fold
// axis through the origin is its own inverse, so when a chain touches its own image there, the
// motion and its inverse add one placement, not two.
void add_placement(std::vector<ChainPlacement>& placements, core::ChainIndex chain, const geom::Rigid& t) {
    for (const ChainPlacement& p : placements) {
        if (p.chain == chain && close_transform(p.transform, t)) return;
    }
    placements.push_back(ChainPlacement{chain, t});
}

// Ranges are half-open: with first 10 and end 20, atom 19 is held and atom 20 is not. Null when no
// range holds the atom.
const ChainAtomRange* holding(const std::vector<ChainAtomRange>& ranges, std::uint32_t atom) {
    for (const ChainAtomRange& range : ranges) {
        if (range.first <= atom && atom < range.end) return &range;
    }
    return nullptr;
}

}  // namespace

std::expected<geom::Rigid, core::Diagnostic> operation_motion(const CellTransform& cell,
                                                              const SymmetryOperation& operation,
                                                              const std::array<std::int32_t, 3>& translation) {
    const auto motion = [&](const Vector3& x) {
        const Vector3 f = cell.to_fractional(x);
        Vector3 g{};
        for (int k = 0; k < 3; ++k) {
            g[k] = operation.rotation[k][0] * f[0] + operation.rotation[k][1] * f[1] + operation.rotation[k][2] * f[2] +
                   static_cast<double>(operation.translation[k].numerator) /
                       static_cast<double>(operation.translation[k].denominator) +
                   static_cast<double>(translation[k]);
        }
        return cell.to_cartesian(g);
    };
    // The map is affine, so four probes determine it: the image of the origin is the translation,
    // and the image of unit vector k less that of the origin is column k of the row-major
    // rotation.
    const Vector3 origin = motion({0.0, 0.0, 0.0});
    geom::Rigid out;
    out.translation = origin;
    for (int k = 0; k < 3; ++k) {
        Vector3 unit{};
        unit[k] = 1.0;
        const Vector3 image = motion(unit);
        for (int i = 0; i < 3; ++i) out.rotation[i * 3 + k] = image[i] - origin[i];
    }
    const auto& r = out.rotation;
    const double det =
        r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) + r[2] * (r[3] * r[7] - r[4] * r[6]);
    // A mirror or inversion gives -1 and is refused, since a chain cannot be placed by it as a
    // rigid body. The negated comparison refuses a NaN determinant too.
    if (!(std::fabs(det - 1.0) <= 1e-6)) {
        return std::unexpected(
            error(6015).with_context("determinant", core::format_float(det)).with_context("operation", operation.id));
    }
    return out;
}

std::expected<AssemblyView, core::Diagnostic> crystal_contact_view(const core::Structure& structure,
                                                                   const core::ExecutionContext& context,
                                                                   float radius) {
    const std::shared_ptr<const SymmetrySet> symmetry = structure.extension<SymmetrySet>();
    if (!symmetry || symmetry->operations.empty()) {
        return std::unexpected(error(6016).with_context("reason", "no symmetry operators"));
    }
    const core::StructureData& data = structure.data();
    if (!data.cell) return std::unexpected(error(5004));
    auto cell = CellTransform::make(*data.cell);
    if (!cell) return std::unexpected(std::move(cell.error()));
    const CrystalSearchOptions options{context.image_limit(), spatial::SpatialBackend::Auto};
    auto neighbours = collect_crystal_neighbors(structure, *symmetry, 0, options, context, static_cast<double>(radius));
    if (!neighbours) return std::unexpected(std::move(neighbours.error()));
    const std::vector<ChainAtomRange> ranges = chain_atom_ranges(data);

    using Key = std::tuple<std::uint64_t, std::array<std::int32_t, 3>, std::uint32_t, std::uint32_t>;
    // Many atom pairs share one chain contact, and the set reduces them to a single key. Its
    // ordering also makes the order of placements independent of the order in which the search
    // found the pairs.
    std::set<Key> keys;
    for (const CrystalNeighbor& n : *neighbours) {
        // These are contacts inside the model itself, whose chains are placed at the identity
        // below. An identity operation with a nonzero lattice translation is a real crystal copy
        // and stays.
        if (n.translation == std::array<std::int32_t, 3>{0, 0, 0} && is_identity(symmetry->operations[n.operation])) {
            continue;
        }
        const ChainAtomRange* image_chain = holding(ranges, n.image_atom);
        const ChainAtomRange* model_chain = holding(ranges, n.atom);
        if (image_chain == nullptr || model_chain == nullptr) continue;
        keys.emplace(n.operation, n.translation, image_chain->chain.value(), model_chain->chain.value());
    }

    std::vector<ChainPlacement> placements;
    for (const ChainAtomRange& range : ranges) placements.push_back(ChainPlacement{range.chain, geom::Rigid{}});
    for (const auto& [operation, translation, image_chain, model_chain] : keys) {
        auto motion = operation_motion(*cell, symmetry->operations[operation], translation);
        if (!motion) return std::unexpected(std::move(motion.error()));
        add_placement(placements, core::ChainIndex(image_chain), *motion);
        // If chain B moved by +a touches chain A, then A moved by -a touches B. The search keeps
        // only one of these two descriptions, so the second is rebuilt here.
        add_placement(placements, core::ChainIndex(model_chain), inverse(*motion));
    }
    return AssemblyView::from_placements(structure, "crystal-" + core::format_float(radius), placements);
}

}  // namespace korvalin::xtal
