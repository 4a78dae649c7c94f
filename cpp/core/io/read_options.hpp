#pragma once

// Everything a structure read decides, stated once: how strict to be, which
// models, categories and atoms to keep, and how to treat missing elements,
// ambiguous residue boundaries and out-of-range occupancies, the input limits,
// whether to digest the input and whether to run chemistry perception
// afterwards. One value may serve many reads.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/diagnostic/code.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/category_filter.hpp"
#include "core/io/format.hpp"
#include "core/io/limits.hpp"
#include "core/structure/structure.hpp"
#include "core/topology/residue_names.hpp"

namespace korvalin::core {

// How severe a finding must be to fail a read.
enum class ParseMode : std::uint8_t { Strict = 0, Permissive = 1, Recover = 2 };

// What a reader does with an atom whose element is not given.
enum class MissingElementPolicy : std::uint8_t { PreserveUnknown = 0, InferFromAtomName = 1 };

// The message of the W3203 finding of an atom whose file gives no element,
// by what the read did with it: none (the registered title, "element inferred
// from the atom name") when its name gave the element.
std::optional<std::string_view> missing_element_message(MissingElementPolicy policy, NamedElement named) noexcept;

// What a reader does when it cannot tell where one residue ends and the next begins.
enum class AmbiguousResidueBoundaryPolicy : std::uint8_t { Reject = 0, InferFromFileOrder = 1 };

// Treatment of present occupancies outside 0 to 1.
enum class OccupancyPolicy : std::uint8_t { Keep = 0, Clamp = 1, Reject = 2 };

// The least severity that fails a read in `mode`: Strict, Invalidating or Breaking.
constexpr Severity failure_threshold(ParseMode mode) noexcept {
    return static_cast<Severity>(static_cast<std::uint8_t>(mode) + 2);
}

// A successful read: the structure and the findings that did not fail it,
// most severe first.
struct ReadOutcome {
    Structure structure;
    std::vector<Diagnostic> findings;
};

struct ReadOptions {
    Format format = Format::Auto;
    ParseMode mode = ParseMode::Permissive;
    bool first_model_only = false;
    // Read coordinates without the chemistry enrichment after reading.
    bool coordinates_only = false;
    bool discard_hydrogens = false;
    // Inferred from the atom name by default, as files written by simulation
    // programs give no element column.
    MissingElementPolicy missing_element = MissingElementPolicy::InferFromAtomName;
    AmbiguousResidueBoundaryPolicy ambiguous_residue_boundary = AmbiguousResidueBoundaryPolicy::Reject;
    OccupancyPolicy occupancy_policy = OccupancyPolicy::Keep;
    CategoryFilter categories;
    Limits limits;
    // Record the SHA-256 of the bytes parsed ("sha256:" and lower-case hex).
    bool digest_input = false;
    // Run bond perception, secondary structure and standard components after reading.
    bool perceive = true;
    // Whether a read that succeeds must give its loose findings about single
    // atoms (an element missing from a line). A caller that drops the
    // findings of a success clears it, so that a reader may leave them
    // unbuilt; such a caller reads the input again with it set when the read
    // fails, to report every finding. Loose findings never fail a read.
    bool builds_atom_findings = true;

    // The last step of every read: collects the reader's findings (at most
    // 10,000 kept), applies the occupancy policy, and succeeds unless the
    // policy refused the structure or the worst finding reaches the parse
    // mode's threshold. A failed read gives every finding, most severe first.
    std::expected<ReadOutcome, Findings> finish(Structure structure, std::vector<Diagnostic> findings) const;
    // The same over the reader's unfinished collection, whose suppressed
    // findings count towards the verdict and the W1901 summary.
    std::expected<ReadOutcome, Findings> finish(Structure structure, Diagnostics findings) const;
};

}  // namespace korvalin::core
