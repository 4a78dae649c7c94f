#pragma once
// Non-crystallographic symmetry applied to a structure: which chains the
// NCS operators relate (declared domain pairings, or given operators tested
// against chains of identical sequence), and the structure with every
// generate operator applied as an assembly.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/index/typed_index.hpp"
#include "core/structure/structure.hpp"
#include "xtal/lower/ncs.hpp"

namespace korvalin::xtal {

struct NcsChainPair {
    std::optional<double> rmsd;  // absent when the position lists differ in length or are empty
    std::uint64_t atoms = 0;     // compared backbone atoms; 0 without rmsd
    core::ChainIndex source;     // the chain the operator is applied to
    core::ChainIndex target;
    bool declared = false;  // from a declared domain pairing
    std::string operator_id;

    friend bool operator==(const NcsChainPair&, const NcsChainPair&) = default;
};

struct NcsPairOptions {
    double max_rmsd = 0.0;          // largest accepted rmsd of a tested pair
    std::uint64_t pair_limit = 0;   // largest accepted number of pair tests
    bool include_generate = false;  // also test generate operators
};

// One chain's backbone trace: per residue with a CA (else C4') atom that
// has a position and a named residue.
struct Backbone {
    std::vector<std::string> residue_names;
    std::vector<std::optional<std::int32_t>> numbers;
    std::vector<std::optional<std::int32_t>> auth_numbers;
    std::vector<std::array<float, 3>> positions;
    std::string label;
    std::string auth_label;
    core::ChainIndex chain;
};

// The backbones of the first model's chains, in chain order.
std::vector<Backbone> trace_backbones(const core::Structure& structure);

// Per chain of the domain's limits, in order of first appearance: its
// backbone and the selected positions. A limit names its chain and residue
// range by label identifiers, or by author identifiers when it has no label
// chain (the first backbone of that author chain). E6014 ("domain",
// "label_asym_id" or "auth_asym_id") for a limit whose chain has no backbone.
std::expected<std::vector<std::pair<const Backbone*, std::vector<std::array<float, 3>>>>, core::Diagnostic>
domain_chains(const std::vector<Backbone>& backbones, const NcsDomain& domain);

// The declared pairings when the set has any (every pair, whatever its fit),
// otherwise every ordered pair of distinct chains of identical residue names
// that a selected operator maps within max_rmsd. E6015 ("limit") when the
// tests would pass pair_limit.
std::expected<std::vector<NcsChainPair>, core::Diagnostic> bind_ncs(const core::Structure& structure, const NcsSet& set,
                                                                    const NcsPairOptions& options);

// The unmoved chains, then one copy of every first-model chain per generate
// operator in identifier order; the same structure without any.
//   E6012 ("operator" = its number from 1): a matrix that is not a rotation
//   expression and view failures; materialisation failures
std::expected<core::Structure, std::vector<core::Diagnostic>> expand_ncs(const core::Structure& structure,
                                                                         const NcsSet& set);

// The structure's NCS set ("korvalin.xtal.ncs.v1"), or null.
std::shared_ptr<const NcsSet> ncs_set(const core::Structure& structure);
// bind_ncs of the structure's set; empty without one.
std::expected<std::vector<NcsChainPair>, core::Diagnostic> ncs_chain_pairs(const core::Structure& structure,
                                                                           const NcsPairOptions& options);
// expand_ncs of the structure's set; the same structure without one.
std::expected<core::Structure, std::vector<core::Diagnostic>> ncs_expanded(const core::Structure& structure);

}  // namespace korvalin::xtal
