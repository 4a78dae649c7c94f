#pragma once
// PQR and PDBQT: PDB-derived dialects with per-atom partial charges and radii
// (PQR) or partial charges and AutoDock atom types (PDBQT), held as the atom
// annotations "charge", "radius" and "autodock_type".

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/index/typed_index.hpp"
#include "core/symbol/symbol_id.hpp"
#include "pdb/writer/options.hpp"

namespace korvalin::core {
class ExecutionContext;
class Structure;
class TextOutput;
class AtomAnnotation;
}  // namespace korvalin::core

namespace korvalin::pdb::writer {

// Field widths of the dialect tails: PQR charge and radius, PDBQT charge
// (with its sign) and AutoDock type.
inline constexpr int kPqrChargeWidth = 8;
inline constexpr int kPqrChargeDecimals = 4;
inline constexpr int kPqrRadiusWidth = 7;
inline constexpr int kPqrRadiusDecimals = 4;
inline constexpr int kPdbqtChargeWidth = 6;
inline constexpr int kPdbqtChargeDecimals = 3;
inline constexpr std::size_t kAutodockTypeWidth = 2;

// The "target" context item of a missing annotation.
inline constexpr std::string_view kVariantTarget = "PDB-derived charged coordinate format";

// Writes the structure as PQR or PDBQT (`dialect` must be one of them): one
// model of ATOM/HETATM records, PQR closed by END, PDBQT wrapped in
// ROOT/ENDROOT and TORSDOF 0. Every check runs before the first byte; an
// output failure kept by `out` is returned as E7901. Workers of `context`
// format the lines of a large structure (see write_atom_records).
std::expected<void, std::vector<core::Diagnostic>> write_variant_to(const core::Structure& structure,
                                                                    const PdbOptions& options, WriteDialect dialect,
                                                                    core::TextOutput& out,
                                                                    const core::ExecutionContext* context = nullptr);

// Succeeds when every atom row has a present value in each column.
std::expected<void, core::Diagnostic> require_present(const core::Structure& structure,
                                                      std::span<const core::AtomAnnotation* const> columns);

// The value of a float or text annotation at an atom, when present.
std::optional<double> present_real(const core::AtomAnnotation& column, core::AtomIndex atom) noexcept;
std::optional<core::SymbolId> present_symbol(const core::AtomAnnotation& column, core::AtomIndex atom) noexcept;

// E4105 for an absent annotation ("required annotation", "target").
core::Diagnostic missing(std::string_view name);
// E4105 for a value absent while writing ("required field", "atom").
core::Diagnostic missing_variant_field(std::string_view name, core::AtomIndex atom);

}  // namespace korvalin::pdb::writer
