#pragma once
// The chains and atom classes the interface scores (DockQ, QS and their
// chain-mapped forms) read from the native structure: the atoms of the
// chains carrying one identifier, and per atom its residue ordinal and
// whether it is heavy, backbone or its residue's representative (the CB, or
// a glycine's CA).

#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>
#include <vector>

#include "compare/failure.hpp"
#include "core/contract/policy_fields.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::compare {

struct AtomInfo {
    // Running residue ordinal over the chains; the largest value when no
    // chain reaches the atom.
    std::uint64_t residue = std::numeric_limits<std::uint64_t>::max();
    bool heavy = false;
    bool backbone = false;
    bool representative = false;

    friend bool operator==(const AtomInfo&, const AtomInfo&) = default;
};

// The atoms of every chain whose identifier in the namespace is `name`,
// ascending. AmbiguousNamespace for the explicit namespace (once a chain
// exists).
std::expected<std::vector<std::size_t>, CompareError> chain_atoms(const core::Structure& structure,
                                                                  std::string_view name, core::contract::Namespace ns);

// One entry per atom of the structure.
std::vector<AtomInfo> atom_infos(const core::Structure& structure);

}  // namespace korvalin::compare
