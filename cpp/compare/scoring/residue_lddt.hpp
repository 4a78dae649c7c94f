#pragma once
// Per-residue lDDT of a model against a reference. Every distance between
// heavy atoms of two different reference residues within the inclusion
// radius is tested; the pair counts as preserved at each tolerance the
// model distance deviates by strictly less than. A residue's score is the
// preserved fraction of the tests involving its atoms, the global score the
// preserved fraction of all tests; a reference atom the model lacks counts
// as not preserved. Optionally the model's interchangeable atoms (the two
// carboxylate oxygens, the paired ring atoms of a phenyl) are first renamed
// to the naming that preserves the most reference distances.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "chem/provider/component_provider.hpp"
#include "compare/failure.hpp"
#include "compare/matching/correspondence.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "geom/types.hpp"

namespace korvalin::compare {

struct SymmetryMode {
    enum class Kind : std::uint8_t { Disabled, TopologyOnly };
    Kind kind = Kind::TopologyOnly;
    std::size_t automorphism_limit = 64;

    static SymmetryMode disabled() noexcept { return {Kind::Disabled, 0}; }
    static SymmetryMode topology_only(std::size_t limit) noexcept { return {Kind::TopologyOnly, limit}; }
    // "disabled" or "topology-only".
    std::string_view name() const noexcept { return kind == Kind::Disabled ? "disabled" : "topology-only"; }
};

struct ResidueLddtOptions {
    SymmetryMode symmetry{};
    std::vector<double> tolerances{0.5, 1.0, 2.0, 4.0};  // strict, increasing
    double inclusion_radius = 15.0;                      // inclusive
    std::uint32_t sequence_separation = 0;               // residues of a chain this close are not tested together
    bool require_pairs = false;                          // NoEligiblePairs when nothing is tested
};

struct ResidueScore {
    std::optional<double> score;  // absent when the residue took part in no test
    std::optional<core::ResidueIndex> model_residue;
    std::uint64_t tested = 0;
    std::uint64_t preserved = 0;  // tolerances met, summed over the tests
    core::ResidueIndex reference_residue;

    friend bool operator==(const ResidueScore&, const ResidueScore&) = default;
};

struct ResidueLddt {
    std::vector<ResidueScore> residues;
    double score = 1.0;
    std::uint64_t considered = 0;  // distinct atom pairs tested
    std::uint64_t renamed_residues = 0;
    std::uint64_t unresolved_symmetry = 0;

    friend bool operator==(const ResidueLddt&, const ResidueLddt&) = default;
};

namespace residue_local_distance {

// The heavy atoms of the reference residues of all slots, with the model
// atom of the same name in each slot's model residue.
struct Table {
    std::vector<std::string_view> names;
    std::vector<geom::Position> reference;
    std::vector<std::optional<geom::Position>> model;
    std::vector<std::uint32_t> atom_slots;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slot_ranges;  // [first, end)
    std::vector<std::string_view> slot_components;
    std::vector<std::int32_t> slot_chains;  // -1 when no chain holds the residue
    std::vector<std::uint32_t> slot_positions;

    static std::vector<std::uint32_t> identity(std::size_t n);
    // Whether atoms of slots a and b may be tested against each other.
    bool testable(std::uint32_t a, std::uint32_t b, std::uint32_t separation) const noexcept {
        if (a == b) return false;
        if (slot_chains[a] != slot_chains[b]) return true;
        const std::uint32_t pa = slot_positions[a], pb = slot_positions[b];
        return (pa > pb ? pa - pb : pb - pa) > separation;
    }
};

// One slot with interchangeable atoms.
struct Site {
    std::vector<std::uint32_t> atoms;                            // table atoms, in component atom order
    std::vector<std::pair<std::uint32_t, std::size_t>> entries;  // moved (table atom, position), sorted
    std::shared_ptr<const std::vector<std::vector<std::uint32_t>>> alternatives;
    std::size_t chosen = 0;  // 0 the identity, k alternative k
};

// The residue's heavy atoms (not hydrogen; no element is kept) with a name
// and a position, the first of each name, in atom order.
std::vector<std::pair<std::string_view, geom::Position>> heavy_atoms(const core::Structure& structure,
                                                                     core::ResidueIndex residue);

// The sites of the table in slot order, and the number of slots whose
// automorphisms exceed the limit.
std::expected<std::pair<std::vector<Site>, std::uint64_t>, core::Diagnostic> sites_of(
    const Table& table, const chem::ComponentProvider& provider, std::size_t limit);

// Renames the model's interchangeable atoms in `naming`; returns the renamed
// and unresolved counts.
std::expected<std::pair<std::uint64_t, std::uint64_t>, MappedCompareError> resolve_symmetry(
    const Table& table, const chem::ComponentProvider& provider, const ResidueLddtOptions& options,
    std::vector<std::uint32_t>& naming, const core::ExecutionContext& context);

}  // namespace residue_local_distance

// The per-residue lDDT over the residue pairs (one slot each). Fails with
// NonFinite (options or coordinates), InvalidMapping (a residue outside its
// structure), InvalidCutoff, Spatial, NoEligiblePairs (with require_pairs),
// the provider's diagnostic met during symmetry resolution, or (after the
// options) the E4003 refusal of reference residues holding atoms of unknown
// element, whose hydrogens cannot be told from their heavy atoms.
std::expected<ResidueLddt, MappedCompareError> residue_lddt(
    const core::Structure& reference, const core::Structure& model, std::span<const ResidueCorrespondence> residues,
    const chem::ComponentProvider& provider, const ResidueLddtOptions& options, const core::ExecutionContext& context);

}  // namespace korvalin::compare
