#include "xtal/structure_factor/structure_factor.hpp"

#include <cmath>
#include <string>

#include "core/diagnostic/render.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "xtal/structure_factor/form_factor.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::xtal {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoPiSquared = 19.739208802178716;

// x rounded to the nearest integer (ties to even) for |x| < 2^51, by adding
// and removing 1.5 * 2^52 (exact in IEEE arithmetic without reassociation,
// which the build never allows); loops over it vectorise.
inline double round_magic(double x) noexcept {
    constexpr double kShift = 6755399441055744.0;
    return (x + kShift) - kShift;
}

// cos and sin of 2 pi t. Whole turns change nothing, so t is reduced to the
// nearest quarter turn q/4 and a remainder r in [-1/8, 1/8] (both steps
// exact); sin and cos of 2 pi r come from their Taylor series to the 17th
// and 16th powers (truncation below 1e-17 for |2 pi r| <= pi/4) and are
// rotated by q quarter turns. Only double arithmetic, without branches, so
// a loop over it vectorises. Values of t beyond 2^49 are not reduced
// correctly; Miller indices times fractional coordinates stay far below.
inline void turn(double t, double& c, double& s) noexcept {
    const double quarters = round_magic(4.0 * t);
    const double r = t - 0.25 * quarters;
    const double a = kTwoPi * r;
    const double a2 = a * a;
    const double a4 = a2 * a2;
    // Estrin's scheme: shorter dependency chains than Horner's.
    const double sin_low = (1.0 - a2 * (1.0 / 6)) + a4 * (1.0 / 120 - a2 * (1.0 / 5040));
    const double sin_mid =
        (1.0 / 362880 - a2 * (1.0 / 39916800)) + a4 * (1.0 / 6227020800 - a2 * (1.0 / 1307674368000));
    const double sin_high = 1.0 / 355687428096000;
    const double a8 = a4 * a4;
    const double sin_a = a * (sin_low + a8 * (sin_mid + a8 * sin_high));
    const double cos_low = (1.0 - a2 * 0.5) + a4 * (1.0 / 24 - a2 * (1.0 / 720));
    const double cos_mid = (1.0 / 40320 - a2 * (1.0 / 3628800)) + a4 * (1.0 / 479001600 - a2 * (1.0 / 87178291200));
    const double cos_high = 1.0 / 20922789888000;
    const double cos_a = cos_low + a8 * (cos_mid + a8 * cos_high);
    // m = q modulo 4 (0 to 3; q - 4m/4 rounds without ties), and cos and sin
    // of m quarter turns, w0 and -w1, from cubics exact at 0, 1, 2, 3.
    const double m = quarters - 4.0 * round_magic(0.25 * quarters - 0.375);
    const double m2 = m * m, m3 = m2 * m;
    const double w0 = (3.0 - m - 3.0 * m2 + m3) / 3.0;  // 1, 0, -1, 0
    const double w1 = (6.0 * m2 - 8.0 * m - m3) / 3.0;  // 0, -1, 0, 1
    c = w0 * cos_a + w1 * sin_a;
    s = w0 * sin_a - w1 * cos_a;
}

struct OperationValues {
    std::array<std::array<double, 3>, 3> rotation;
    std::array<double, 3> translation;
};

// The image of every site under every operation, flattened: positions in
// three arrays, with the site and the operation that made each, site by
// site in operation order. Images that coincide (a site on a special
// position) are all kept: a file writes such a site's occupancy divided by
// the number of operations that leave it in place, so the full sum over the
// operations weighs it as the unit cell holds it. Images depend on the sites
// and operations only, so they serve every row.
struct Images {
    std::vector<double> x, y, z;
    std::vector<std::uint32_t> site, operation;

    std::size_t size() const noexcept { return x.size(); }
};

Images images_of(std::span<const ScatteringSite> sites, std::span<const OperationValues> ops) {
    Images out;
    const std::size_t n = sites.size() * ops.size();
    for (auto* column : {&out.x, &out.y, &out.z}) column->reserve(n);
    out.site.reserve(n);
    out.operation.reserve(n);
    for (std::uint32_t s = 0; s < sites.size(); ++s) {
        const auto& x = sites[s].fractional;
        for (std::uint32_t o = 0; o < ops.size(); ++o) {
            const auto& w = ops[o].rotation;
            out.x.push_back(w[0][0] * x[0] + w[0][1] * x[1] + w[0][2] * x[2] + ops[o].translation[0]);
            out.y.push_back(w[1][0] * x[0] + w[1][1] * x[1] + w[1][2] * x[2] + ops[o].translation[1]);
            out.z.push_back(w[2][0] * x[0] + w[2][1] * x[1] + w[2][2] * x[2] + ops[o].translation[2]);
            out.site.push_back(s);
            out.operation.push_back(o);
        }
    }
    return out;
}

// The structure factors of the rows: for each row, every image adds its
// site's weight (occupancy times form factor) times its displacement factor
// times exp(2 pi i h.x').
std::expected<std::vector<StructureFactor>, FactorError> sum_rows(
    std::span<const ScatteringSite> sites, std::span<const SymmetryOperation> operations, const CellTransform& cell,
    std::span<const Hkl> rows, const core::CancellationToken* cancellation = nullptr) {
    std::vector<StructureFactor> out;
    if (rows.empty()) return out;
    for (const auto& site : sites) {
        if (!form_factor(site.atomic_number)) return std::unexpected(FactorError{site.atomic_number});
    }
    std::vector<OperationValues> ops(operations.size());
    for (std::size_t o = 0; o < operations.size(); ++o) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) ops[o].rotation[i][j] = operations[o].rotation[i][j];
            const Rational& t = operations[o].translation[i];
            ops[o].translation[i] = static_cast<double>(t.numerator) / static_cast<double>(t.denominator);
        }
    }
    const Images images = images_of(sites, ops);
    const std::size_t n = images.size();
    const Matrix3& f = cell.fractionalization;

    out.reserve(rows.size());
    std::array<double, 99> scattering{};
    std::array<bool, 99> known{};
    std::vector<std::array<double, 3>> reciprocal(ops.size());  // q of h^T W per operation
    std::vector<double> site_weight(sites.size());
    std::vector<double> weight(n), cosines(n), sines(n);
    for (const Hkl& h : rows) {
        if (cancellation != nullptr && cancellation->is_cancelled()) {
            FactorError stopped;
            stopped.cancelled = true;
            return std::unexpected(stopped);
        }
        double s2 = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double c = h[0] * f[0][j] + h[1] * f[1][j] + h[2] * f[2][j];
            s2 += c * c;
        }
        s2 /= 4.0;
        known.fill(false);
        for (std::size_t o = 0; o < ops.size(); ++o) {
            std::array<double, 3> g{};
            for (int i = 0; i < 3; ++i) {
                g[i] = h[0] * ops[o].rotation[0][i] + h[1] * ops[o].rotation[1][i] + h[2] * ops[o].rotation[2][i];
            }
            for (int j = 0; j < 3; ++j) reciprocal[o][j] = g[0] * f[0][j] + g[1] * f[1][j] + g[2] * f[2][j];
        }
        // Site weights: occupancy x form factor, times exp(-B s^2) for an
        // isotropic site; an anisotropic site's factor depends on the image.
        for (std::size_t s = 0; s < sites.size(); ++s) {
            const ScatteringSite& site = sites[s];
            const std::uint8_t z = site.atomic_number;
            if (!known[z]) {
                scattering[z] = form_factor_at(*form_factor(z), s2);
                known[z] = true;
            }
            site_weight[s] = scattering[z] * site.occupancy;
            if (const double* b = std::get_if<double>(&site.displacement)) site_weight[s] *= std::exp(-*b * s2);
        }
        for (std::size_t k = 0; k < n; ++k) {
            const ScatteringSite& site = sites[images.site[k]];
            double w = site_weight[images.site[k]];
            if (const auto* u = std::get_if<AnisotropicU>(&site.displacement)) {
                const auto& q = reciprocal[images.operation[k]];
                const double quq = (*u)[0] * q[0] * q[0] + (*u)[1] * q[1] * q[1] + (*u)[2] * q[2] * q[2] +
                                   2.0 * ((*u)[3] * q[0] * q[1] + (*u)[4] * q[0] * q[2] + (*u)[5] * q[1] * q[2]);
                w *= std::exp(-kTwoPiSquared * quq);
            }
            weight[k] = w;
        }
        const double hx = h[0], hy = h[1], hz = h[2];
        const double* x = images.x.data();
        const double* y = images.y.data();
        const double* zs = images.z.data();
        // (A NaN phase, from a position not recorded, is no such failure.)
        for (std::size_t k = 0; k < n; ++k) {
            if (std::abs(hx * x[k] + hy * y[k] + hz * zs[k]) >= kMaxPhaseTurns) {
                return std::unexpected(FactorError{0, h});
            }
        }
        for (std::size_t k = 0; k < n; ++k) turn(hx * x[k] + hy * y[k] + hz * zs[k], cosines[k], sines[k]);
        double real = 0.0, imaginary = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            real += weight[k] * cosines[k];
            imaginary += weight[k] * sines[k];
        }
        out.emplace_back(real, imaginary);
    }
    return out;
}

core::Diagnostic error_with(std::uint16_t code, std::string_view label, std::string value) {
    return core::Diagnostic(core::Code::error(code)).with_context(label, std::move(value));
}

// A structure without symmetry operations: none were listed and no space
// group could be resolved from the names the file gives (kept in context).
core::Diagnostic no_space_group(const SymmetrySet* symmetry) {
    core::Diagnostic d = core::Diagnostic(core::Code::error(6018))
                             .with_message("structure has no resolved space group")
                             .with_context("symmetry", "no operations");
    if (!symmetry) return d;
    if (symmetry->hermann_mauguin) d.with_context("hermann_mauguin", *symmetry->hermann_mauguin);
    if (symmetry->hall_symbol) d.with_context("hall_symbol", *symmetry->hall_symbol);
    if (symmetry->international_number) d.with_context("international_number", *symmetry->international_number);
    return d;
}

}  // namespace

core::Diagnostic factor_diagnostic(const FactorError& error) {
    if (error.cancelled) return core::Diagnostic(core::Code::error(1904));
    if (error.row) {
        const Hkl& h = *error.row;
        const std::string three = std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]);
        return core::Diagnostic(core::Code::error(5101))
            .with_message("the phase of reflection (" + std::to_string(h[0]) + ", " + std::to_string(h[1]) + ", " +
                          std::to_string(h[2]) + ") cannot be computed in double precision")
            .with_context("hkl", three);
    }
    // E6016's hint speaks of neighbour searches: the help is the atom's.
    return error_with(6016, "structure_factor",
                      "no X-ray form factor is tabulated for atomic number " + std::to_string(error.atomic_number))
        .with_context(core::kRemedyLabel,
                      error.atomic_number == 0
                          ? "give every atom its element (atomic number 0 is an unknown element), or leave the atoms "
                            "of unknown element out"
                          : "leave out the atoms of this element; no form factor is tabulated for it");
}

std::expected<StructureFactor, FactorError> StructureFactorCalculator::calculate(std::span<const ScatteringSite> sites,
                                                                                 const Hkl& hkl) const {
    auto one = sum_rows(sites, operations_, cell_, std::span<const Hkl>(&hkl, 1));
    if (!one) return std::unexpected(one.error());
    return one->front();
}

std::expected<std::vector<StructureFactor>, FactorError> StructureFactorCalculator::calculate_many(
    std::span<const ScatteringSite> sites, std::span<const Hkl> rows) const {
    return sum_rows(sites, operations_, cell_, rows);
}

std::expected<std::vector<StructureFactor>, core::Diagnostic> structure_factors(
    const core::Structure& structure, std::span<const Hkl> rows, const core::CancellationToken* cancellation) {
    const core::StructureData& data = structure.data();
    if (!data.cell || data.cell->is_placeholder()) return std::unexpected(error_with(5004, "cell", "absent"));
    auto cell = CellTransform::make(*data.cell);
    if (!cell) return std::unexpected(std::move(cell.error()));
    const auto symmetry = structure.extension<SymmetrySet>();
    if (!symmetry || symmetry->operations.empty()) return std::unexpected(no_space_group(symmetry.get()));

    // The first coordinate set: the shared block, model 0's block, or the
    // first model of a ragged ensemble.
    const core::StructureData* model = &data;
    if (data.coordinates.is_ragged()) {
        if (data.coordinates.ragged_models().empty()) return std::unexpected(error_with(6003, "model", "0"));
        model = &data.coordinates.ragged_models().front().data();
    } else if (data.coordinates.current_block() == nullptr) {
        return std::unexpected(error_with(6003, "model", "0"));
    }

    std::vector<ScatteringSite> sites;
    sites.reserve(model->atom_count());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const core::AtomRef atom : core::atom_refs(*model)) {
        const std::uint32_t row = atom.index().value();
        auto element = atom.element();
        if (!element) return std::unexpected(error_with(6016, "atom", std::to_string(row) + " has no element"));
        ScatteringSite site;
        site.atomic_number = element->atomic_number();
        if (auto u = model->anisotropy.for_atom(row)) {
            site.displacement = AnisotropicU{(*u)[0], (*u)[1], (*u)[2], (*u)[3], (*u)[4], (*u)[5]};
        } else {
            site.displacement = static_cast<double>(atom.b_factor().value_or(0.0f));
        }
        Vector3 position{nan, nan, nan};
        if (auto p = atom.position()) position = {(*p)[0], (*p)[1], (*p)[2]};
        site.fractional = cell->to_fractional(position);
        site.occupancy = atom.occupancy().value_or(1.0f);
        sites.push_back(site);
    }
    auto factors = sum_rows(sites, symmetry->operations, *cell, rows, cancellation);
    if (!factors) return std::unexpected(factor_diagnostic(factors.error()));
    return std::move(*factors);
}

}  // namespace korvalin::xtal
