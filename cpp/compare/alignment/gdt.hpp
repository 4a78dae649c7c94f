#pragma once
// The global distance test of a model against a reference paired by
// position: for each cutoff the largest fraction of pairs that some rigid
// superposition brings within it, averaged over the cutoffs. The search
// runs on the default pool (no budget, no cancellation).

#include <expected>
#include <span>

#include "compare/alignment/seed_search.hpp"
#include "compare/failure.hpp"

namespace korvalin::compare {

// InvalidCutoff unless the cutoffs are non-empty, finite, positive and
// strictly increasing (checked first); then LengthMismatch; Superposition
// when the whole-set fit fails.
std::expected<double, CompareError> gdt_with_cutoffs(Points model, Points reference, std::span<const double> cutoffs);
// Cutoffs 1, 2, 4, 8.
std::expected<double, CompareError> gdt_ts(Points model, Points reference);
// Cutoffs 0.5, 1, 2, 4.
std::expected<double, CompareError> gdt_ha(Points model, Points reference);

}  // namespace korvalin::compare
