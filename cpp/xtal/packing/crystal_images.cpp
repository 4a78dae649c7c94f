/*
 * Prepares the bounded search for symmetry images. prepare_images checks the input, charges the
 * memory budget, and gathers the usable atoms with their fractional box and a margin per axis.
 * image_ranges then takes that box and margin with one image's fractional position and returns the
 * lattice shifts worth generating, so that distant copies are never built.
 */
#include "xtal/packing/crystal_images.hpp"

#include <cmath>
#include <limits>

#include "core/structure/structure_data.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::xtal {
namespace {

core::Diagnostic images_error(std::uint16_t code) { return core::Diagnostic(core::Code::error(code)); }

}  // namespace

std::expected<core::MemoryReservation, core::Diagnostic> reserve(const core::ExecutionContext& context,
                                                                 std::uint64_t bytes) {
    auto reservation = context.try_reserve(bytes);
    if (!reservation) return std::unexpected(images_error(1902).with_context("reason", reservation.error().message()));
    return std::move(*reservation);
}

std::expected<PreparedImages, core::Diagnostic> prepare_images(const core::Structure& structure,
                                                               const SymmetrySet& symmetry, std::uint32_t model,
                                                               const core::ExecutionContext& context, double cutoff) {
    // The negated form also catches a NaN cutoff.
    if (!(std::isfinite(cutoff) && cutoff > 0.0)) {
        return std::unexpected(images_error(6016).with_context("cutoff", core::format_float(cutoff)));
    }
    if (symmetry.operations.empty()) {
        return std::unexpected(images_error(6016).with_context("symmetry", "no explicit operators"));
    }
    const core::StructureData& data = structure.data();
    if (!data.cell) return std::unexpected(images_error(5004));
    auto cell = CellTransform::make(*data.cell);
    if (!cell) return std::unexpected(std::move(cell.error()));
    const std::uint32_t atoms = data.atom_count();
    // Charged for every atom row before the vector is allocated, so atoms skipped below make the
    // charge an upper bound.
    auto reservation = reserve(context, 40 * std::uint64_t{atoms});
    if (!reservation) return std::unexpected(std::move(reservation.error()));
    const auto positions = structure.model_positions(model);
    // Shared coordinates are accepted for model 0 only, even if positions came back for another
    // index.
    if (!positions || (data.coordinates.is_shared() && model != 0)) {
        return std::unexpected(images_error(6003).with_context("model", model));
    }

    // The reservation moves into the result, so the budget stays charged as long as the sources
    // exist.
    PreparedImages out{{}, std::move(*reservation), *cell, {}, {}, {}};
    out.sources.reserve(atoms);
    for (const core::AtomChunk& chunk : data.chunks.span()) {
        for (std::uint32_t a = chunk.first_atom(); a < chunk.end_atom(); ++a) {
            if (chunk.position_presence(a - chunk.first_atom()) != core::Presence::Present) continue;
            if (a >= positions->size()) continue;
            const core::Vec3f& p = (*positions)[a];
            // An infinite coordinate would stretch the box without limit and, with it, the
            // translation ranges.
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
            const Vector3 f = cell->to_fractional({p[0], p[1], p[2]});
            out.sources.push_back(SourcePosition{f, a, p});
        }
    }
    if (out.sources.empty()) return std::unexpected(images_error(5003));
    for (int k = 0; k < 3; ++k) {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        for (const SourcePosition& s : out.sources) {
            const double v = s.fractional[k];
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        out.lower[k] = lo;
        out.upper[k] = hi;
        const auto& row = cell->fractionalization[k];
        // A Cartesian step of length cutoff changes fractional coordinate k by at most cutoff
        // times the length of row k. With a row length of 0.02 and a cutoff of 5 the margin is
        // 0.1.
        out.margin[k] = cutoff * std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    }
    return out;
}

std::expected<std::array<TranslationRange, 3>, core::Diagnostic> image_ranges(const Vector3& image,
                                                                              const Vector3& lower,
                                                                              const Vector3& upper,
                                                                              const Vector3& margin) {
    std::array<TranslationRange, 3> out{};
    for (int k = 0; k < 3; ++k) {
        // With a box from 0.1 to 0.4, margin 0.1 and an image at 1.3, start is ceil(-1.3) = -1 and
        // end is floor(-0.8) = -1: one shift, to 0.3.
        const double start = std::ceil(lower[k] - margin[k] - image[k]);
        const double end = std::floor(upper[k] + margin[k] - image[k]);
        // Tested before the casts, because converting an out-of-range double to an integer is
        // undefined. NaN bounds fail here as well.
        if (!(start >= -2147483648.0) || !(end <= 2147483647.0)) return std::unexpected(images_error(6017));
        // No shift reaches the box, and all empty ranges take the same form. The return to the
        // loop also keeps a start above the 32-bit maximum, or an end below the minimum, away from
        // the casts.
        if (end < start) {
            out[k] = TranslationRange{0, -1};
            continue;
        }
        out[k] = TranslationRange{static_cast<std::int32_t>(start), static_cast<std::int32_t>(end)};
    }
    return out;
}

}  // namespace korvalin::xtal
