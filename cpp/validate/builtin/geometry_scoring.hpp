#pragma once
// Bond-length and bond-angle z-scores of a structure against a geometry
// target table (validate/builtin/reference_tables.hpp): per residue the bond
// and the angle z of largest magnitude, over the structure the counts and RMS
// z, and every term whose |z| exceeds a cutoff.
//
//   const Layout layout(structure);
//   auto scores = geometry_scores(layout, references, context, 4.0);
//
// Runs on the calling thread and, in windows of 256 residues, on the
// context's pool; the result does not depend on the number of workers.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "chem/tables/table_identity.hpp"
#include "core/execution/context.hpp"
#include "validate/builtin/layout.hpp"

namespace korvalin::validate::builtin {

// One bond or angle beyond the cutoff.
struct GeometryOutlier {
    std::uint32_t residue = 0;             // the residue scored
    std::array<std::uint32_t, 3> atoms{};  // in the target's order; kNoAtom third for a bond
    float observed = 0.0f;                 // angstrom or degrees
    float expected = 0.0f;                 // the target mean
    float z = 0.0f;

    friend bool operator==(const GeometryOutlier&, const GeometryOutlier&) = default;
};

struct GeometryScores {
    // Per residue, the signed z of largest magnitude (the first of equal ones);
    // NaN when none was scored or it is exactly 0.
    std::vector<float> worst_bond_z;
    std::vector<float> worst_angle_z;
    std::vector<GeometryOutlier> outliers;    // in residue order, then evaluation order
    std::vector<chem::TableIdentity> tables;  // the geometry table
    std::uint64_t bond_count = 0;
    std::uint64_t angle_count = 0;
    double bond_rmsz = 0.0;   // NaN when bond_count is 0
    double angle_rmsz = 0.0;  // NaN when angle_count is 0
};

// Scores every residue of the layout against the reference set's geometry
// table. Each residue scores its own targets and, when its N lies within 2.0
// angstrom of the previous residue's C in the same chain, the link targets
// (atoms before the first N taken from the previous residue). Targets with a
// missing atom or a zero-length angle arm are skipped. `cutoff` is finite and
// positive (the caller checks). Fails only when the table cannot be selected
// or a worker fails.
std::expected<GeometryScores, BuiltinError> geometry_scores(const Layout& layout, const ReferenceSet& references,
                                                            const core::ExecutionContext& context, double cutoff);

}  // namespace korvalin::validate::builtin
