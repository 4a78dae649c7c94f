#include "validate/builtin/protein_conformation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/execution/context.hpp"
#include "core/parallel/shared_pool.hpp"
#include "validate/builtin/reference_data.hpp"
#include "validate/builtin/reference_tables.hpp"

namespace korvalin::validate::builtin {

namespace {

constexpr std::size_t kBlock = 256;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint8_t kNone = ProteinTable::kNotScored;
// The longest peptide C-N bond that still links two residues, in angstrom.
constexpr float kPeptideReach = 2.0f;

// Ramachandran categories.
constexpr std::uint8_t kGeneral = 0, kGlycine = 1, kTransProline = 2, kCisProline = 3, kPreProline = 4, kIleVal = 5;
// Ramachandran and rotamer classes.
constexpr std::uint8_t kOutlier = 0, kAllowed = 1, kFavoured = 2;
// Peptide classes.
constexpr std::uint8_t kTrans = 0, kCis = 1, kTwisted = 2;

// The three tables of one call, shared read-only by the blocks.
struct Tables {
  const RamaGrids& rama;
  const RotamerTables& rotamers;
  const ChiDefinitions& chis;
};

// A torsion that can be used: an absent position (NaN) counts as a missing
// atom, so no class is ever taken from it.
std::optional<double> measured(const Layout& layout, const std::array<NamedAtom, 4>& atoms) noexcept {
  const std::optional<double> angle = torsion(layout, atoms);
  if (!angle || std::isnan(*angle)) return std::nullopt;
  return angle;
}

bool linked(const Layout& layout, std::size_t residue) noexcept {
  return layout.linked(residue, "C", "N", kPeptideReach);
}

std::uint8_t rama_category(const Layout& layout, std::size_t residue, std::string_view name,
                           std::optional<double> omega, bool linked_next) noexcept {
  if (name == "GLY") return kGlycine;
  if (name == "PRO") return omega && std::fabs(*omega) < 90.0 ? kCisProline : kTransProline;
  if (linked_next && layout.name(residue + 1) == "PRO") return kPreProline;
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

// Scores amino-acid residue `i` into row i, which starts empty.
void score_residue(const Layout& layout, const Tables& tables, std::size_t i, const Rows& rows) {
  const std::size_t at = i;
  const std::string_view name = layout.name(i);
  const bool linked_prev = linked(layout, i);
  const bool linked_next = linked(layout, i + 1);

  std::optional<double> phi, psi, omega;
  if (linked_prev) {
    omega = measured(layout, {{{i - 1, "CA"}, {i - 1, "C"}, {i, "N"}, {i, "CA"}}});
    phi = measured(layout, {{{i - 1, "C"}, {i, "N"}, {i, "CA"}, {i, "C"}}});
  }
  if (linked_next) psi = measured(layout, {{{i, "N"}, {i, "CA"}, {i, "C"}, {i + 1, "N"}}});
  if (phi) rows.phi[at] = static_cast<float>(*phi);
  if (psi) rows.psi[at] = static_cast<float>(*psi);
  if (omega) {
    rows.omega[at] = static_cast<float>(*omega);
    rows.omega_class[at] = omega_class(*omega);
  }

  if (phi && psi) {
    const std::uint8_t category = rama_category(layout, i, name, omega, linked_next);
    const std::size_t cell = rama_bin(*phi) * kRamaBins + rama_bin(*psi);
    float density = 0.0f;
    if (category < tables.rama.grids.size() && cell < tables.rama.grids[category].size()) {
      density = tables.rama.grids[category][cell];
    }
    rows.rama_category[at] = category;
    rows.rama_density[at] = density;
    rows.rama_class[at] = density < tables.rama.outlier[category] ? kOutlier
                          : density < tables.rama.favoured          ? kAllowed
                                                                    : kFavoured;
  }

  const ChiDefinition* definition = tables.chis.find(name);
  if (definition == nullptr) return;
  const std::size_t count = std::min<std::size_t>(definition->chis.size(), 4);
  std::array<double, 4> chi{};
  bool complete = true;
  for (std::size_t k = 0; k < count; ++k) {
    const std::array<std::string, 4>& atoms = definition->chis[k];
    const std::optional<double> angle =
        measured(layout, {{{i, atoms[0]}, {i, atoms[1]}, {i, atoms[2]}, {i, atoms[3]}}});
    if (!angle) {
      complete = false;
      continue;
    }
    chi[k] = *angle;
    rows.chi[4 * at + k] = static_cast<float>(*angle);
  }
  if (!complete) return;
  if (const RotamerTable* table = tables.rotamers.find(definition->table)) {
    rows.rotamer_class[at] = rotamer_class(*table, chi.data(), count);
  }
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
  double x = std::fmod(chi, period);
  if (x < 0.0) x += std::fabs(period);
  const double quotient = std::floor(x / (period / static_cast<double>(bins)));
  if (std::isnan(quotient) || !(quotient > -1.0)) return 0;
  if (quotient >= static_cast<double>(bins - 1)) return bins - 1;
  return static_cast<std::uint64_t>(quotient);
}

std::array<std::uint64_t, 11> ProteinSummary::values() const noexcept {
  return {rama_evaluated,   rama_favoured,   rama_allowed,    rama_outliers, rotamer_evaluated, rotamer_favoured,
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
  const Tables tables{(*rama)->table, (*rotamers)->table, (*chis)->table};

  const std::size_t count = layout.residue_count();
  ProteinTable out;
  out.phi.assign(count, kNaN);
  out.psi.assign(count, kNaN);
  out.omega.assign(count, kNaN);
  out.chi.assign(4 * count, kNaN);
  out.rama_category.assign(count, kNone);
  out.rama_density.assign(count, kNaN);
  out.rama_class.assign(count, kNone);
  out.rotamer_class.assign(count, kNone);
  out.omega_class.assign(count, kNone);
  out.tables = {(*rama)->identity, (*rotamers)->identity, (*chis)->identity};

  // Each block writes only its own rows of the preassigned columns, so the
  // result is the same for every worker count.
  const Rows rows{out.phi.data(),           out.psi.data(),        out.omega.data(),
                  out.chi.data(),           out.rama_category.data(), out.rama_density.data(),
                  out.rama_class.data(),    out.rotamer_class.data(), out.omega_class.data()};
  const std::size_t blocks = (count + kBlock - 1) / kBlock;
  auto done = context.pool()->map_window(blocks, context.workers(), [&](std::size_t b) {
    const std::size_t end = std::min(count, (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i) {
      if (layout.is_amino_acid(i)) score_residue(layout, tables, i, rows);
    }
    return true;
  });
  if (!done) return std::unexpected(BuiltinError::panicked());
  return out;
}

}  // namespace korvalin::validate::builtin
