#include "xtal/structure_factor/structure_factor.hpp"

#include <cmath>
#include <string>

#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "xtal/structure_factor/form_factor.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::xtal {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoPiSquared = 19.739208802178716;
constexpr double kImageTolerance = 1e-4;

// Rounded half away from zero.
double nearest_integer(double x) noexcept { return std::round(x); }

// The distinct images of a site modulo lattice translations, and for each
// the index of the operation that made it.
struct SiteImages {
    std::vector<std::array<double, 3>> positions;
    std::vector<std::uint32_t> operations;
};

struct OperationValues {
    std::array<std::array<double, 3>, 3> rotation;
    std::array<double, 3> translation;
};

bool same_position(const std::array<double, 3>& a, const std::array<double, 3>& b) noexcept {
    for (int k = 0; k < 3; ++k) {
        const double d = a[k] - b[k];
        if (!(std::fabs(d - nearest_integer(d)) <= kImageTolerance)) return false;
    }
    return true;
}

// Every site's images, in operation order, the first of coinciding ones
// kept. Images depend on the site and the operations only, so they serve
// every row.
std::vector<SiteImages> images_of(std::span<const ScatteringSite> sites, std::span<const OperationValues> ops) {
    std::vector<SiteImages> out(sites.size());
    for (std::size_t s = 0; s < sites.size(); ++s) {
        const auto& x = sites[s].fractional;
        SiteImages& images = out[s];
        for (std::uint32_t o = 0; o < ops.size(); ++o) {
            std::array<double, 3> image{};
            for (int i = 0; i < 3; ++i) {
                image[i] = ops[o].rotation[i][0] * x[0] + ops[o].rotation[i][1] * x[1] + ops[o].rotation[i][2] * x[2] +
                           ops[o].translation[i];
            }
            bool seen = false;
            for (const auto& kept : images.positions) {
                if (same_position(kept, image)) {
                    seen = true;
                    break;
                }
            }
            if (seen) continue;
            images.positions.push_back(image);
            images.operations.push_back(o);
        }
    }
    return out;
}

// The structure factors of the rows over prepared images.
std::expected<std::vector<StructureFactor>, FactorError> sum_rows(std::span<const ScatteringSite> sites,
                                                                  std::span<const SymmetryOperation> operations,
                                                                  const CellTransform& cell, std::span<const Hkl> rows) {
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
    const std::vector<SiteImages> images = images_of(sites, ops);
    const Matrix3& f = cell.fractionalization;

    out.reserve(rows.size());
    std::array<double, 99> scattering{};
    std::array<bool, 99> known{};
    std::vector<std::array<double, 3>> reciprocal(ops.size());  // q of h^T W per operation
    for (const Hkl& h : rows) {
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
        const double hx = h[0], hy = h[1], hz = h[2];
        double real = 0.0, imaginary = 0.0;
        for (std::size_t s = 0; s < sites.size(); ++s) {
            const ScatteringSite& site = sites[s];
            const std::uint8_t z = site.atomic_number;
            if (!known[z]) {
                scattering[z] = form_factor_at(*form_factor(z), s2);
                known[z] = true;
            }
            const double weight = scattering[z] * site.occupancy;
            const SiteImages& kept = images[s];
            double site_real = 0.0, site_imaginary = 0.0;
            if (const double* b = std::get_if<double>(&site.displacement)) {
                const double t = std::exp(-*b * s2);
                for (const auto& x : kept.positions) {
                    const double phase = kTwoPi * (hx * x[0] + hy * x[1] + hz * x[2]);
                    site_real += t * std::cos(phase);
                    site_imaginary += t * std::sin(phase);
                }
            } else {
                const AnisotropicU& u = std::get<AnisotropicU>(site.displacement);
                for (std::size_t k = 0; k < kept.positions.size(); ++k) {
                    const auto& q = reciprocal[kept.operations[k]];
                    const double quq = u[0] * q[0] * q[0] + u[1] * q[1] * q[1] + u[2] * q[2] * q[2] +
                                       2.0 * (u[3] * q[0] * q[1] + u[4] * q[0] * q[2] + u[5] * q[1] * q[2]);
                    const double t = std::exp(-kTwoPiSquared * quq);
                    const auto& x = kept.positions[k];
                    const double phase = kTwoPi * (hx * x[0] + hy * x[1] + hz * x[2]);
                    site_real += t * std::cos(phase);
                    site_imaginary += t * std::sin(phase);
                }
            }
            real += weight * site_real;
            imaginary += weight * site_imaginary;
        }
        out.emplace_back(real, imaginary);
    }
    return out;
}

core::Diagnostic error_with(std::uint16_t code, std::string_view label, std::string value) {
    return core::Diagnostic(core::Code::error(code)).with_context(label, std::move(value));
}

}  // namespace

core::Diagnostic factor_diagnostic(const FactorError& error) {
    return error_with(6016, "structure_factor",
                      "no X-ray form factor is tabulated for atomic number " + std::to_string(error.atomic_number));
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

std::expected<std::vector<StructureFactor>, core::Diagnostic> structure_factors(const core::Structure& structure,
                                                                                std::span<const Hkl> rows) {
    const core::StructureData& data = structure.data();
    if (!data.cell || data.cell->is_placeholder()) return std::unexpected(error_with(5004, "cell", "absent"));
    auto cell = CellTransform::make(*data.cell);
    if (!cell) return std::unexpected(std::move(cell.error()));
    const auto symmetry = structure.extension<SymmetrySet>();
    if (!symmetry || symmetry->operations.empty()) {
        return std::unexpected(error_with(6016, "symmetry", "no operations"));
    }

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
    auto factors = sum_rows(sites, symmetry->operations, *cell, rows);
    if (!factors) return std::unexpected(factor_diagnostic(factors.error()));
    return std::move(*factors);
}

}  // namespace korvalin::xtal
