#include "validate/builtin/protein_conformation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "geom/measure/measure.hpp"
#include "validate/builtin/reference_data.hpp"
#include "validate/builtin/reference_tables.hpp"

namespace korvalin::validate::builtin {

namespace {

constexpr std::size_t kBlock = 256;
constexpr float kProteinNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint8_t kNone = ProteinTable::kNotScored;
// The longest peptide C-N bond that still links two residues, in angstrom.
constexpr float kPeptideReach = 2.0f;
constexpr double kProteinDegreesPerRadian = 57.29577951308232;

// Ramachandran categories.
constexpr std::uint8_t kGeneral = 0, kGlycine = 1, kTransProline = 2, kCisProline = 3, kPreProline = 4, kIleVal = 5;
// Ramachandran and rotamer classes.
constexpr std::uint8_t kOutlier = 0, kAllowed = 1, kFavoured = 2;
// Peptide classes.
constexpr std::uint8_t kTrans = 0, kCis = 1, kTwisted = 2;

// The atom rows one residue's scoring needs, by name symbol: backbone N, CA
// and C, then the four atoms of each measured chi.
constexpr std::size_t kBackbone = 3;
constexpr std::size_t kWanted = kBackbone + 16;
constexpr std::uint32_t kAbsent = kNoAtom;
constexpr std::size_t kN = 0, kCA = 1, kC = 2;

using Wanted = std::array<core::SymbolId, kWanted>;
using Found = std::array<std::uint32_t, kWanted>;

// How the side chain of one residue name is scored: its chi atoms as symbols
// (after the backbone ones) and its rotamer table, resolved once per call.
struct ChiPlan {
    Wanted wanted{};
    std::size_t count = 0;                // chis measured: the first min(n, 4) listed
    const RotamerTable* table = nullptr;  // null when no rotamer table has the name
};

// What the blocks share: the layout's structure and positions, the tables
// and the name symbols, all read-only.
struct Scoring {
    const Layout& layout;
    std::span<const core::Vec3f> positions;
    const RamaGrids& rama;
    NameMap<ChiPlan> plans;
    Wanted backbone{};

    // The rows of the first `count` wanted names in residue r.
    void find(std::size_t r, const Wanted& wanted, std::size_t count, Found& found) const noexcept {
        found.fill(kAbsent);
        layout.atoms(r, std::span(wanted.data(), count), std::span(found.data(), count));
    }

    // The backbone C of residue r - 1 lies within peptide reach of the N of
    // residue r, both in one chain.
    bool linked(std::size_t r, const Found& previous, const Found& current) const noexcept {
        if (r == 0 || r >= layout.residue_count()) return false;
        const std::uint32_t chain = layout.chain(r);
        if (chain == kNoChain || layout.chain(r - 1) != chain) return false;
        if (previous[kC] == kAbsent || current[kN] == kAbsent) return false;
        const core::Vec3f& p = positions[previous[kC]];
        const core::Vec3f& q = positions[current[kN]];
        const double dx = double{p[0]} - q[0], dy = double{p[1]} - q[1], dz = double{p[2]} - q[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz) <= double{kPeptideReach};
    }

    // The torsion of four rows in degrees; none when an atom is missing, the
    // geometry is degenerate or a position is absent (NaN).
    std::optional<double> torsion(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const noexcept {
        if (a == kAbsent || b == kAbsent || c == kAbsent || d == kAbsent) return std::nullopt;
        const std::optional<double> radians = geom::dihedral(positions[a], positions[b], positions[c], positions[d]);
        if (!radians || std::isnan(*radians)) return std::nullopt;
        return *radians * kProteinDegreesPerRadian;
    }
};

std::uint8_t rama_category(std::string_view name, std::string_view next_name, std::optional<double> omega,
                           bool linked_next) noexcept {
    if (name == "GLY") return kGlycine;
    if (name == "PRO") return omega && std::fabs(*omega) < 90.0 ? kCisProline : kTransProline;
    if (linked_next && next_name == "PRO") return kPreProline;
    if (name == "ILE" || name == "VAL") return kIleVal;
    return kGeneral;
}

// The rotamer class of measured chi angles (the first `count` of `chi`).
std::uint8_t rotamer_class(const RotamerTable& table, const double* chi, std::size_t count) noexcept {
    if (table.axes.size() > count || table.cells.empty()) return kNone;
    std::uint64_t cell = 0;
    for (std::size_t k = 0; k < table.axes.size(); ++k) {
        const auto [bins, period] = table.axes[k];
        if (bins == 0) return kNone;
        if (__builtin_mul_overflow(cell, bins, &cell)) return kNone;
        if (__builtin_add_overflow(cell, rotamer_bin(chi[k], bins, period), &cell)) return kNone;
    }
    if (cell >= table.cells.size()) return kNone;
    const std::uint8_t value = table.cells[cell];
    return value == kFavoured || value == kAllowed ? value : kOutlier;
}

// The columns, written by the blocks at their own residues' entries.
struct Rows {
    float* phi;
    float* psi;
    float* omega;
    float* chi;
    std::uint8_t* rama_category;
    float* rama_density;
    std::uint8_t* rama_class;
    std::uint8_t* rotamer_class;
    std::uint8_t* omega_class;
};

// The atoms found in one residue and whether it links to the one before.
struct Residue {
    bool amino_acid = false;
    const ChiPlan* plan = nullptr;
    Found atoms{};
    bool linked = false;
};

// Scores amino-acid residue `i` into row i, which starts empty; `previous`
// and `next` are residues i - 1 and i + 1 (all atoms absent when there is
// none).
void score_residue(const Scoring& scoring, std::size_t i, const Residue& previous, const Residue& current,
                   const Residue& next, const Rows& rows) {
    const Found& p = previous.atoms;
    const Found& a = current.atoms;
    const Found& n = next.atoms;
    std::optional<double> phi, psi, omega;
    if (current.linked) {
        omega = scoring.torsion(p[kCA], p[kC], a[kN], a[kCA]);
        phi = scoring.torsion(p[kC], a[kN], a[kCA], a[kC]);
    }
    if (next.linked) psi = scoring.torsion(a[kN], a[kCA], a[kC], n[kN]);
    if (phi) rows.phi[i] = static_cast<float>(*phi);
    if (psi) rows.psi[i] = static_cast<float>(*psi);
    if (omega) {
        rows.omega[i] = static_cast<float>(*omega);
        rows.omega_class[i] = omega_class(*omega);
    }

    if (phi && psi) {
        const std::uint8_t category =
            rama_category(scoring.layout.name(i), scoring.layout.name(i + 1), omega, next.linked);
        const std::size_t cell = rama_bin(*phi) * kRamaBins + rama_bin(*psi);
        const RamaGrids& rama = scoring.rama;
        float density = 0.0f;
        if (category < rama.grids.size() && cell < rama.grids[category].size()) density = rama.grids[category][cell];
        rows.rama_category[i] = category;
        rows.rama_density[i] = density;
        rows.rama_class[i] = density < rama.outlier[category] ? kOutlier
                             : density < rama.favoured        ? kAllowed
                                                              : kFavoured;
    }

    const ChiPlan* plan = current.plan;
    if (plan == nullptr) return;
    std::array<double, 4> chi{};
    bool complete = true;
    for (std::size_t k = 0; k < plan->count; ++k) {
        const std::size_t at = kBackbone + 4 * k;
        const std::optional<double> angle = scoring.torsion(a[at], a[at + 1], a[at + 2], a[at + 3]);
        if (!angle) {
            complete = false;
            continue;
        }
        chi[k] = *angle;
        rows.chi[4 * i + k] = static_cast<float>(*angle);
    }
    if (complete && plan->table != nullptr)
        rows.rotamer_class[i] = rotamer_class(*plan->table, chi.data(), plan->count);
}

// Residue r of a block: its plan (amino acids with a chi definition), its
// atoms and its link to residue r - 1, whose atoms are `previous`.
void read_residue(const Scoring& scoring, std::size_t r, const Found& previous, Residue& out) {
    out.plan = nullptr;
    out.amino_acid = scoring.layout.is_amino_acid(r);
    const Wanted* wanted = &scoring.backbone;
    std::size_t count = kBackbone;
    if (out.amino_acid) {
        const auto plan = scoring.plans.find(scoring.layout.name(r));
        if (plan != scoring.plans.end()) {
            out.plan = &plan->second;
            wanted = &plan->second.wanted;
            count = kBackbone + 4 * plan->second.count;
        }
    }
    scoring.find(r, *wanted, count, out.atoms);
    out.linked = scoring.linked(r, previous, out.atoms);
}

}  // namespace

std::uint8_t omega_class(double omega) noexcept {
    const double size = std::fabs(omega);
    return size <= 30.0 ? kCis : size >= 150.0 ? kTrans : kTwisted;
}

std::size_t rama_bin(double angle) noexcept {
    double wrapped = std::fmod(angle + 180.0, 360.0);
    if (wrapped < 0.0) wrapped += 360.0;
    if (!(wrapped >= 0.0)) return 0;
    return std::min<std::size_t>(static_cast<std::size_t>(std::floor(wrapped / 2.0)), kRamaBins - 1);
}

std::uint64_t rotamer_bin(double chi, std::uint64_t bins, double period) noexcept {
    if (bins == 0) return 0;
    double x = std::fmod(chi, period);
    if (x < 0.0) x += std::fabs(period);
    const double quotient = std::floor(x / (period / static_cast<double>(bins)));
    if (std::isnan(quotient) || !(quotient > -1.0)) return 0;
    if (quotient >= static_cast<double>(bins - 1)) return bins - 1;
    return static_cast<std::uint64_t>(quotient);
}

std::array<std::uint64_t, 11> ProteinSummary::values() const noexcept {
    return {rama_evaluated,  rama_favoured,    rama_allowed,    rama_outliers, rotamer_evaluated, rotamer_favoured,
            rotamer_allowed, rotamer_outliers, omega_evaluated, cis_peptides,  twisted_peptides};
}

ProteinSummary ProteinTable::summary() const noexcept {
    ProteinSummary out;
    for (const std::uint8_t code : rama_class) {
        if (code == kNone) continue;
        ++out.rama_evaluated;
        ++(code == kOutlier ? out.rama_outliers : code == kAllowed ? out.rama_allowed : out.rama_favoured);
    }
    for (const std::uint8_t code : rotamer_class) {
        if (code == kNone) continue;
        ++out.rotamer_evaluated;
        ++(code == kOutlier ? out.rotamer_outliers : code == kAllowed ? out.rotamer_allowed : out.rotamer_favoured);
    }
    for (const std::uint8_t code : omega_class) {
        if (code == kNone) continue;
        ++out.omega_evaluated;
        if (code == kCis) ++out.cis_peptides;
        if (code == kTwisted) ++out.twisted_peptides;
    }
    return out;
}

std::expected<ProteinTable, BuiltinError> protein_table(const Layout& layout, const ReferenceSet& references,
                                                        const core::ExecutionContext& context) {
    auto rama = references.select<RamaGrids>(references.rama);
    if (!rama) return std::unexpected(std::move(rama.error()));
    auto rotamers = references.select<RotamerTables>(references.rotamer);
    if (!rotamers) return std::unexpected(std::move(rotamers.error()));
    auto chis = references.select<ChiDefinitions>(references.chi);
    if (!chis) return std::unexpected(std::move(chis.error()));
    Scoring scoring{layout, layout.positions(), (*rama)->table, {}, {}};
    scoring.backbone.fill(core::NO_SYMBOL);
    scoring.backbone[kN] = layout.symbol("N");
    scoring.backbone[kCA] = layout.symbol("CA");
    scoring.backbone[kC] = layout.symbol("C");
    for (const auto& [name, definition] : (*chis)->table.residues) {
        ChiPlan plan;
        plan.wanted = scoring.backbone;
        plan.count = std::min<std::size_t>(definition.chis.size(), 4);
        for (std::size_t k = 0; k < plan.count; ++k) {
            for (std::size_t j = 0; j < 4; ++j)
                plan.wanted[kBackbone + 4 * k + j] = layout.symbol(definition.chis[k][j]);
        }
        plan.table = (*rotamers)->table.find(definition.table);
        scoring.plans.emplace(name, plan);
    }

    const std::size_t count = layout.residue_count();
    ProteinTable out;
    out.phi.assign(count, kProteinNaN);
    out.psi.assign(count, kProteinNaN);
    out.omega.assign(count, kProteinNaN);
    out.chi.assign(4 * count, kProteinNaN);
    out.rama_category.assign(count, kNone);
    out.rama_density.assign(count, kProteinNaN);
    out.rama_class.assign(count, kNone);
    out.rotamer_class.assign(count, kNone);
    out.omega_class.assign(count, kNone);
    out.tables = {(*rama)->identity, (*rotamers)->identity, (*chis)->identity};

    // Each block writes only its own rows of the preassigned columns, so the
    // result is the same for every worker count.
    const Rows rows{out.phi.data(),        out.psi.data(),           out.omega.data(),
                    out.chi.data(),        out.rama_category.data(), out.rama_density.data(),
                    out.rama_class.data(), out.rotamer_class.data(), out.omega_class.data()};
    const std::size_t blocks = (count + kBlock - 1) / kBlock;
    auto done = context.pool()->map_window(blocks, context.workers(), [&](std::size_t b) {
        const std::size_t begin = b * kBlock;
        const std::size_t end = std::min(count, begin + kBlock);
        // Residues i - 1, i and i + 1, read once each as the window moves on.
        std::array<Residue, 3> window;
        Found none;
        none.fill(kAbsent);
        window[0].atoms = none;
        if (begin > 0) read_residue(scoring, begin - 1, none, window[0]);  // its own link is not used
        read_residue(scoring, begin, window[0].atoms, window[1]);
        for (std::size_t i = begin; i < end; ++i) {
            Residue& previous = window[(i - begin) % 3];
            Residue& current = window[(i - begin + 1) % 3];
            Residue& next = window[(i - begin + 2) % 3];
            read_residue(scoring, i + 1, current.atoms, next);
            if (current.amino_acid) score_residue(scoring, i, previous, current, next, rows);
        }
        return true;
    });
    if (!done) return std::unexpected(BuiltinError::panicked());
    return out;
}

}  // namespace korvalin::validate::builtin
