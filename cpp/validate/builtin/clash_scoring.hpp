#pragma once
// The clashscore of one structure: clashes counted per 1000 atoms, with the
// clashes of each residue and the worst overlap, from the steric clash
// search. Two rules come on top of the search. Without hydrogens (none in
// the structure, or ignored on request) clashes with hydrogens are dropped
// and a nitrogen/oxygen pair must overlap by the tolerance plus a polar
// margin. With hydrogens, a polar hydrogen (its nearest atom of its residue,
// within 1.3 angstrom, is N or O) touching an N or O is a hydrogen bond and
// is dropped.
//
//   ClashScoreOptions options;  // profile radii, tolerance 0.4, margin 0.6, "auto"
//   auto score = clash_score(structure, options, *chem::TableStore::global(), context);
//
// The call runs on the calling thread; the clash search inside it uses the
// context's workers. The counting runs in clash order, so it is
// deterministic.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "chem/radii/element_radii.hpp"
#include "chem/tables/table_identity.hpp"
#include "chem/tables/table_request.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "validate/builtin/layout.hpp"

namespace korvalin::validate::builtin {

struct ClashScoreOptions {
    chem::TableRequest<chem::VdwRadii> radii = chem::TableRequest<chem::VdwRadii>::profile();
    float tolerance = 0.4f;     // the clash search reports overlaps above it
    float polar_margin = 0.6f;  // extra overlap an N/O pair needs without hydrogens
    bool hydrogens = false;     // true: hydrogens ignored ("ignore"); false: "auto"
};

struct ClashScore {
    std::vector<std::uint32_t> residue_clashes;  // one count per residue
    chem::TableIdentity radius_table;            // the van der Waals table of the search
    ClashScoreOptions options;
    std::uint64_t clashes = 0;   // clashes counted
    std::uint64_t atoms = 0;     // the denominator: atom rows, less ignored hydrogens
    double clashscore = 0.0;     // clashes x 1000 / atoms; 0 without atoms
    float worst_overlap = 0.0f;  // largest counted overlap; 0 when none counted
    bool hydrogen_aware = false;
};

// What the scoring reads of each atom row, computed once per call: the
// residue whose atom range holds it (all ones for none) and its atomic
// number (0 when the element is unknown or no chunk holds the atom).
struct ClashAtoms {
    static constexpr std::uint32_t kNoResidue = 0xFFFF'FFFFu;

    std::vector<std::uint32_t> residue;
    std::vector<std::uint8_t> element;

    explicit ClashAtoms(const core::Structure& structure);

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(residue.size()); }
};

// Whether hydrogen h is polar: the nearest other atom of its residue within
// 1.3 angstrom (the first on a tie) is a nitrogen or an oxygen. False when h
// has no position or no residue, and when the structure has no usable
// coordinate block.
bool is_polar(const ClashAtoms& atoms, const core::Structure& structure, std::uint32_t h);

// The clashscore under the options. Fails with `Table` when the radius or
// bond-reach table cannot be selected, with `Spatial` when the clash search
// fails.
std::expected<ClashScore, BuiltinError> clash_score(const core::Structure& structure, const ClashScoreOptions& options,
                                                    const chem::TableStore& store,
                                                    const core::ExecutionContext& context);

}  // namespace korvalin::validate::builtin
