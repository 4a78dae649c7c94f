#pragma once
// The chain interface: the residues of two chains (named by selector texts
// such as "A", "label:A" or "auth:B") that hold an atom within a cutoff of
// an atom of the other chain, as one ascending list covering both sides.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// Label: label identifiers only; Author: author identifiers only; Either: a
// bare name, which must not name different chains as a label and as an
// author identifier.
enum class ChainSelectorKind : std::uint8_t { Label, Author, Either };

struct ChainSelector {
    std::string_view name;  // borrowed from the caller
    ChainSelectorKind kind = ChainSelectorKind::Either;
    friend bool operator==(const ChainSelector&, const ChainSelector&) = default;
};

// "label:" then the name, "auth:" then the name, else the whole text as a
// bare name; the prefixes are matched byte for byte (no case folding).
ChainSelector parse_chain_selector(std::string_view text) noexcept;

struct InterfaceOptions {
    ChainSelector first_chain;
    ChainSelector second_chain;
    float cutoff = 0.0f;
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
    bool periodic = false;  // minimum images of the structure's unit cell
};

struct InterfaceError {
    enum class Kind : std::uint8_t { Spatial, AmbiguousChainName, SameChain, MissingUnitCell, PlaceholderUnitCell };
    Kind kind = Kind::Spatial;
    spatial::SpatialError spatial;  // Spatial
    std::string name;               // AmbiguousChainName

    std::string message() const;
    // Spatial: the spatial error's own diagnostic. Every other variant: E4002
    // with the registry severity, the message, and the context item
    // interface=invalid_selection.
    core::Diagnostic to_diagnostic() const;
    friend bool operator==(const InterfaceError&, const InterfaceError&) = default;
};

template <class T>
using InterfaceResult = std::expected<T, InterfaceError>;

// The chain rows the selector names, ascending; empty when none match.
InterfaceResult<std::vector<std::uint32_t>> matching_chains(const core::Structure& structure,
                                                            const ChainSelector& selector);

// Every atom of the listed chains (`chains` ascending), ascending.
std::vector<std::uint32_t> chain_atoms(const core::Structure& structure, const std::vector<std::uint32_t>& chains);

// The interface residues, ascending, each once. In order: the two selectors
// (AmbiguousChainName), a chain on both sides (SameChain), the cell when
// periodic (MissingUnitCell, PlaceholderUnitCell, the box's own error), then
// the pair search's errors.
InterfaceResult<std::vector<std::uint32_t>> chain_interface_with_options(const core::Structure& structure,
                                                                         const InterfaceOptions& options,
                                                                         const core::ExecutionContext& context);

// The two selector texts parsed, never periodic.
InterfaceResult<std::vector<std::uint32_t>> chain_interface(const core::Structure& structure,
                                                            std::string_view first_chain, std::string_view second_chain,
                                                            float cutoff, spatial::SpatialBackend backend,
                                                            const core::ExecutionContext& context);

}  // namespace korvalin::analysis
