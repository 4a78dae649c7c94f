#pragma once
// Alternate-location resolution: which copies of multiply-recorded atoms an
// analysis keeps under the altloc decision of its policy.

#include <concepts>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "core/contract/analysis.hpp"
#include "core/contract/policy.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/symbol/altloc.hpp"
#include "core/symbol/symbol_id.hpp"

namespace korvalin::core {

class Structure;

// The running score of one label inside a residue or chain.
struct LabelScore {
    std::uint64_t first_seen = 0;  // order in which the label first appeared in the group
    float occupancy_sum = 0.0F;    // sum of used occupancies, added in atom order
};

// The atom currently kept for one atom name of a residue.
struct AtomChoice {
    std::uint32_t atom = 0;
    float occupancy = 0.0F;
};

// A chooser's verdict for one residue.
struct LabelChoice {
    std::optional<AltId> chosen;
    bool has_labels = false;  // the residue has at least one labelled atom
};

// The result of select_label.
struct LabelSelection {
    AtomSelection selection;
    bool matched = false;     // some atom carries the requested label
    bool has_labels = false;  // some atom is labelled
};

// Scratch map from a label (the raw AltId value) to its score.
using LabelScores = std::unordered_map<std::uint32_t, LabelScore>;

// Picks one label for a residue. Resolved statically: resolution code takes
// the chooser as a template parameter.
template <typename C>
concept LabelChooser = requires(const Structure& s, std::uint32_t residue, LabelScores& scores) {
    { C::choose(s, residue, scores) } -> std::same_as<LabelChoice>;
};

// The label with the largest summed occupancy (used occupancy: the atom's
// occupancy when present, else 1.0); ties go to the label met first, and a
// first label whose sum is NaN wins outright. Clears and fills `scores`.
struct HighestOccupancy {
    static LabelChoice choose(const Structure& structure, std::uint32_t residue, LabelScores& scores);
};

// The label of the residue's first labelled atom. Leaves `scores` untouched.
struct FirstLabel {
    static LabelChoice choose(const Structure& structure, std::uint32_t residue, LabelScores& scores);
};

static_assert(LabelChooser<HighestOccupancy> && LabelChooser<FirstLabel>);

// Keeps every blank atom and, when `label` is given, every atom carrying it.
LabelSelection select_label(const Structure& structure, std::optional<AltId> label);

// Applies the policy's altloc decision. The value is the selection of kept
// atoms; coverage counts atoms; status is ambiguous when keep-all retains
// labelled atoms. Warnings: W6001 for highest-occupancy-per-atom on a
// structure with labels, W4003 ("altloc") for a label no atom carries. A
// structure whose models have no shared atom axis gives an indeterminate
// result carrying the model diagnostic.
contract::Analysis<AtomSelection> resolve_altlocs(const Structure& structure, const AnalysisPolicy& policy);

}  // namespace korvalin::core
