#pragma once
// Heavy atoms a model lacks, residue by residue: what the missing_atoms
// decision of an analysis policy acts on. Component chemistry counts them
// against each residue's definition; without definitions a PDB entry's
// REMARK 470 or an mmCIF entry's pdbx_unobs_or_zero_occ_atoms lists them.
// Residues are named by chain, number, insertion code and name (author
// values where the file gives them), so the list holds across edits that
// renumber rows.
//
//   if (const auto absent = absent_heavy_atoms(data, analysed_rows)) coverage.missing += absent->atoms;

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/extensions.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core {

// One residue that lacks heavy atoms.
struct AbsentResidue {
    std::string chain;        // author chain identifier, else the label's
    std::int32_t number = 0;  // author residue number, else the label's
    std::string insertion;    // insertion code, empty for none
    std::string name;         // residue name
    std::uint32_t count = 0;  // heavy atoms absent
    std::string atoms;        // their names, blank-separated, when known

    friend bool operator==(const AbsentResidue&, const AbsentResidue&) = default;
};

class AbsentAtoms : public ExtensionValue {
public:
    static constexpr std::string_view kExtensionKey = "korvalin.structure.absent_atoms.v1";

    // `source` says how the list was made ("component definitions",
    // "REMARK 470", "pdbx_unobs_or_zero_occ_atoms").
    AbsentAtoms(std::string source, std::vector<AbsentResidue> residues)
        : source_(std::move(source)), residues_(std::move(residues)) {}

    const std::string& source() const noexcept { return source_; }
    const std::vector<AbsentResidue>& residues() const noexcept { return residues_; }

private:
    std::string source_;
    std::vector<AbsentResidue> residues_;
};

// The name of residue row `residue` as an AbsentResidue holds it (count 0).
AbsentResidue absent_residue_key(const StructureData& data, ResidueIndex residue);

// What the analysed atoms' residues lack.
struct AbsentCount {
    std::uint64_t atoms = 0;
    std::uint64_t residues = 0;
    std::string source;
    std::vector<std::string> samples;  // the first eight: "A 12 LYS (CD CE NZ)"
};

// The heavy atoms absent from the residues that hold at least one of the
// `analysed` atom rows (every residue when none are given); none when the
// structure carries no list.
std::optional<AbsentCount> absent_heavy_atoms(const StructureData& data,
                                              std::optional<std::span<const std::uint64_t>> analysed);

// W3301: "the model lacks N heavy atoms in M residues (by <source>)", the
// samples, and what the policy's missing_atoms decision does with them.
Diagnostic absent_atoms_finding(const AbsentCount& count);

}  // namespace korvalin::core
