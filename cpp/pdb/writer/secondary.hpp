#pragma once
// HELIX and SHEET records: one per run of residues of one chain with the same
// secondary-structure class read from a file (classes the program computed
// itself are not written), numbered in one sequence.

#include <cstdint>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/index/typed_index.hpp"
#include "core/structure/secondary_structure.hpp"
#include "pdb/writer/options.hpp"

namespace korvalin::core {
class Structure;
struct StructureData;
class TextOutput;
}  // namespace korvalin::core

namespace korvalin::pdb::writer {

// A maximal run of consecutive residues of one chain that share a written
// helix or strand class and have atoms.
struct SecondarySegment {
    core::ChainIndex chain;
    core::ResidueIndex first;
    core::ResidueIndex last;
    core::SecondaryStructure kind = core::SecondaryStructure::Unknown;

    std::uint32_t length() const noexcept { return last.value() - first.value() + 1; }
    friend bool operator==(const SecondarySegment&, const SecondarySegment&) = default;
};

// The class a record shows: Unknown for classes from Dssp or CaOnly.
core::SecondaryStructure written_class(const core::StructureData& data, core::ResidueIndex residue) noexcept;
// Whether a class becomes a HELIX or SHEET record.
bool is_record_class(core::SecondaryStructure kind) noexcept;
// The helix class number of a HELIX record (1, 5, 3, 2, 10); 0 for others.
int helix_class(core::SecondaryStructure kind) noexcept;
// Whether any residue carries a record class, whatever its source.
bool has_record_classes(const core::StructureData& data) noexcept;

// The segments, chains in table order and residues in order.
std::vector<SecondarySegment> secondary_segments(const core::StructureData& data);

// The segments a file can place: those whose first and last residue share
// their written identity (chain, residue number, insertion code) with no
// other residue that has atoms and a number; `unplaced`, when given, counts
// the others.
std::vector<SecondarySegment> placeable_segments(const core::StructureData& data, const PdbOptions& options,
                                                 std::uint64_t* unplaced);

// The E4105 findings of placeable segments PDB cannot hold, in the order:
// length, serial count, endpoint identities. The segments of a ragged
// ensemble are its first model's.
std::vector<core::Diagnostic> secondary_precheck(const core::Structure& structure, const PdbOptions& options);

// W4101 for segments that cannot be placed and are left out.
std::vector<core::Diagnostic> secondary_warnings(const core::Structure& structure, const PdbOptions& options);

// Writes the HELIX and SHEET records of the placeable segments (a ragged
// ensemble's first model's), interleaved in segment order.
void write_secondary_records(core::TextOutput& out, const core::Structure& structure, const PdbOptions& options);

}  // namespace korvalin::pdb::writer
