#pragma once
// The check every PDB-family writer runs before its first byte: every value
// that will be written is compared with the width of its columns, and every
// value a record needs must be present. All problems are reported together.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/coords/coordinate_block.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/index/typed_index.hpp"
#include "pdb/writer/options.hpp"

namespace korvalin::core {
class Structure;
struct StructureData;
}  // namespace korvalin::core

namespace korvalin::pdb::writer {

// The largest atom serial and residue number hybrid-36 can write ("zzzzz",
// "zzzz"); decimal columns hold 99999 and -999 to 9999.
inline constexpr std::int64_t kSerialDecimalMax = 99999;
inline constexpr std::int64_t kSerialHybridMax = 87440031;
inline constexpr std::int64_t kResidueDecimalMin = -999;
inline constexpr std::int64_t kResidueDecimalMax = 9999;
inline constexpr std::int64_t kResidueHybridMax = 2436111;

// The message of a value wider than its columns (code 4104, which otherwise
// speaks of coordinates).
inline constexpr std::string_view kValueTooWide = "value does not fit its field in the target format";

// Every finding that refuses writing the structure in the dialect; empty when
// everything fits. Chain by chain: the chain label, then residue by residue
// the residue number and insertion code, then each atom's missing values,
// coordinates and field widths; the serial capacity last.
std::vector<core::Diagnostic> check_capacity(const core::Structure& structure, const PdbOptions& options,
                                             WriteDialect dialect);

// Appends one E4105 per absent value of one atom, in the order coordinates,
// atom identifier, component identifier, residue sequence identifier,
// occupancy, B factor (the last two only for PDBQT: PDB leaves their columns
// blank, PQR has none).
void check_required_atom_fields(const core::StructureData& data, core::AtomIndex atom, core::ResidueIndex residue,
                                const PdbOptions& options, WriteDialect dialect,
                                std::vector<core::Diagnostic>& findings);

// E4105 naming the atom, what it lacks and what the caller can do instead,
// with "required field", "atom" and "namespace". For an identifier of a
// namespace, `in_other_namespace` tells whether the other namespace gives it
// (the remedy then names that namespace, else it says that neither does).
core::Diagnostic missing_field(std::string_view name, core::AtomIndex atom, const PdbOptions& options,
                               bool in_other_namespace = false);

// Whether the namespace the options do not choose gives an atom's required
// identifier `name` ("atom identifier", "component identifier" or "residue
// sequence identifier"); false for any other name.
bool given_in_other_namespace(const core::StructureData& data, core::AtomIndex atom, core::ResidueIndex residue,
                              std::string_view name, const PdbOptions& options);

// E4104 (message kValueTooWide) with the owner item ("atom", "residue", ...),
// "field" and "value".
core::Diagnostic too_wide(std::string_view owner, std::uint64_t index, std::string_view field, std::string_view value);

// "[x, y, z]" with each coordinate in its shortest single-precision text.
std::string position_text(const core::Vec3f& position);

// The highest serial the PDB records of one model take: one per atom row,
// plus one per TER record.
std::uint64_t highest_pdb_serial(const core::StructureData& data);

}  // namespace korvalin::pdb::writer
