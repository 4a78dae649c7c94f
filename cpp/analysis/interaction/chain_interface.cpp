/*
 * Resolves two chain selectors to chain rows, expands those to atom rows and asks the pair search
 * which residues lie within the cutoff across the two sides. Chain rows and atom rows are kept
 * ascending on the way, because the test for a shared chain and the building of the selections
 * depend on that order. Failures of the selectors, the cell and the search all end up as one error
 * type, whose kind selects the message and the diagnostic.
 */
#include "analysis/interaction/chain_interface.hpp"

#include <algorithm>

#include "analysis/interaction/atom_facts.hpp"
#include "analysis/interaction/chain_boundary.hpp"
#include "core/contract/policy_fields.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis {

namespace {

InterfaceError error_of(InterfaceError::Kind kind) {
    InterfaceError e;
    e.kind = kind;
    return e;
}

// The kind keeps its default, Spatial, which is what makes message() and to_diagnostic() read the
// stored spatial error.
InterfaceError spatial_error(spatial::SpatialError error) {
    InterfaceError e;
    e.spatial = std::move(error);
    return e;
}

// An identifier that does not resolve to text matches no name.
bool names(const core::Structure& structure, core::SymbolId id, std::string_view name) {
    const auto text = structure.resolve(id);
    return text && *text == name;
}

}  // namespace

// The numbers 6 and 5 are the prefix lengths: "label:A" gives the name A as a label, while
// "Label:A" has no matching prefix and stays whole as a bare name. The name is a view into the
// caller's text, which must outlive the selector.
ChainSelector parse_chain_selector(std::string_view text) noexcept {
    if (text.starts_with("label:")) return {text.substr(6), ChainSelectorKind::Label};
    if (text.starts_with("auth:")) return {text.substr(5), ChainSelectorKind::Author};
    return {text, ChainSelectorKind::Either};
}

std::string InterfaceError::message() const {
    switch (kind) {
        case Kind::Spatial: return spatial.message();
        case Kind::AmbiguousChainName: {
            std::string out = "chain name ";
            core::contract::append_debug_quoted(out, name);
            return out +
                   " is ambiguous: it names different chains as a label and as an author id; write it as \"label:" +
                   name + "\" or \"auth:" + name + "\"";
        }
        case Kind::SameChain: return "the two chain selectors resolve to the same chain";
        case Kind::MissingUnitCell: return "periodic interface search requires a unit cell";
        case Kind::PlaceholderUnitCell: return "the unit cell is a placeholder, not a real crystallographic cell";
    }
    return {};
}

core::Diagnostic InterfaceError::to_diagnostic() const {
    if (kind == Kind::Spatial) return spatial.to_diagnostic();
    return core::Diagnostic(core::Code::error(4002))
        .with_message(message())
        .with_context("interface", "invalid_selection");
}

InterfaceResult<std::vector<std::uint32_t>> matching_chains(const core::Structure& structure,
                                                            const ChainSelector& selector) {
    const auto& chains = structure.data().topology.chains;
    std::vector<std::uint32_t> labels;
    std::vector<std::uint32_t> authors;
    // The second bound keeps the casts to 32 bits exact. One name may match several rows, so both
    // lists can grow past one entry, and walking in row order leaves them ascending.
    for (std::size_t c = 0; c < chains.size() && c <= 0xFFFF'FFFFull; ++c) {
        if (names(structure, chains.label[c], selector.name)) labels.push_back(static_cast<std::uint32_t>(c));
        if (names(structure, chains.auth_label[c], selector.name)) authors.push_back(static_cast<std::uint32_t>(c));
    }
    switch (selector.kind) {
        case ChainSelectorKind::Label: return labels;
        case ChainSelectorKind::Author: return authors;
        case ChainSelectorKind::Either: break;
    }
    // A bare name is accepted when only one reading matches or both give the same rows. Labels {2}
    // with no authors give {2}, but labels {0} with authors {0, 3} are ambiguous although they
    // overlap. When neither matches, the empty author list is returned and is not an error.
    if (labels.empty()) return authors;
    if (authors.empty() || authors == labels) return labels;
    InterfaceError e = error_of(InterfaceError::Kind::AmbiguousChainName);
    // Copied because the selector only borrows its text, and the error may outlive it.
    e.name = std::string(selector.name);
    return std::unexpected(std::move(e));
}

std::vector<std::uint32_t> chain_atoms(const core::Structure& structure, const std::vector<std::uint32_t>& chains) {
    const auto& table = structure.data().topology.chains;
    const auto& residues = structure.data().topology.residues;
    std::vector<std::uint32_t> atoms;
    for (const std::uint32_t c : chains) {
        if (c >= table.size()) continue;
        const std::uint64_t residue_end = std::uint64_t{table.first_residue[c]} + table.residue_count[c];
        // Skips a chain whose residue range passes 32 bits; the same test on the atoms below keeps
        // their cast exact.
        if (residue_end > 0xFFFF'FFFFull) continue;
        for (std::uint64_t r = table.first_residue[c]; r < residue_end && r < residues.size(); ++r) {
            const std::uint64_t atom_end = std::uint64_t{residues.first_atom[r]} + residues.atom_count[r];
            if (atom_end > 0xFFFF'FFFFull) continue;
            for (std::uint64_t a = residues.first_atom[r]; a < atom_end; ++a)
                atoms.push_back(static_cast<std::uint32_t>(a));
        }
    }
    // Ascending chains do not ensure ascending atoms, since the residue table may point at atom
    // ranges in another order. AtomSelection::from_sorted needs them sorted.
    std::sort(atoms.begin(), atoms.end());
    return atoms;
}

InterfaceResult<std::vector<std::uint32_t>> chain_interface_with_options(const core::Structure& structure,
                                                                         const InterfaceOptions& options,
                                                                         const core::ExecutionContext& context) {
    auto first = matching_chains(structure, options.first_chain);
    if (!first) return std::unexpected(std::move(first.error()));
    auto second = matching_chains(structure, options.second_chain);
    if (!second) return std::unexpected(std::move(second.error()));
    // Compares resolved rows rather than texts, so "label:A" and "auth:B" are refused when both
    // lead to row 0. The binary search relies on matching_chains returning ascending rows. A
    // selector that matched nothing passes this test and later gives an empty side.
    for (const std::uint32_t c : *first) {
        if (std::binary_search(second->begin(), second->end(), c)) {
            return std::unexpected(error_of(InterfaceError::Kind::SameChain));
        }
    }
    std::vector<std::uint32_t> first_atoms = chain_atoms(structure, *first);
    std::vector<std::uint32_t> second_atoms = chain_atoms(structure, *second);
    // The last argument refuses a placeholder cell. When the search is not periodic this succeeds
    // with an empty optional.
    auto box = periodic_box_of(structure, options.periodic, false);
    if (!box) {
        // Each kind of fault returns, so the code after this block can rely on box holding a
        // value.
        switch (box.error().kind) {
            case CellFault::Kind::Missing: return std::unexpected(error_of(InterfaceError::Kind::MissingUnitCell));
            case CellFault::Kind::Placeholder:
                return std::unexpected(error_of(InterfaceError::Kind::PlaceholderUnitCell));
            case CellFault::Kind::Degenerate: return std::unexpected(spatial_error(std::move(box.error().error)));
        }
    }
    const auto first_side = core::AtomSelection::from_sorted(std::move(first_atoms));
    const auto second_side = core::AtomSelection::from_sorted(std::move(second_atoms));
    // A null pointer asks for plain distances. Otherwise it points into the local box, which lives
    // until the search has returned.
    auto residues = interface_residues(structure, first_side, second_side, *box ? &**box : nullptr, options.cutoff,
                                       options.backend, context);
    if (!residues) return std::unexpected(spatial_error(std::move(residues.error())));
    return std::move(*residues);
}

InterfaceResult<std::vector<std::uint32_t>> chain_interface(const core::Structure& structure,
                                                            std::string_view first_chain, std::string_view second_chain,
                                                            float cutoff, spatial::SpatialBackend backend,
                                                            const core::ExecutionContext& context) {
    // The final false turns periodic images off, so neither cell error can arise on this path. The
    // selectors borrow the two texts, which last through the call.
    const InterfaceOptions options{parse_chain_selector(first_chain), parse_chain_selector(second_chain), cutoff,
                                   backend, false};
    return chain_interface_with_options(structure, options, context);
}

}  // namespace korvalin::analysis
