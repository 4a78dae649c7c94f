#pragma once
// Partial charges of a structure: the file's "charge" column when it has one,
// else PEOE over a graph that joins each residue's component definition
// (atoms, formal charges, aromatic flags, bonds, leaving atoms and the
// hydrogens the file lacks) with the structure's own bonds. Hydrogens the
// file lacks are charged and then added to the heavy atom they hang on.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "chem/model/component.hpp"
#include "chem/peoe/peoe.hpp"
#include "chem/provider/component_provider.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::core {
class Structure;
}

namespace korvalin::chem::peoe {

struct ChargeOrigin {
    bool from_file = true;
    std::string dictionary_version;  // PEOE only
    PeoeOptions options;             // PEOE only
};

struct StructureCharges {
    std::vector<double> values;  // one per atom row
    ChargeOrigin origin;
};

struct PartialChargeError {
    enum class Kind : std::uint8_t {
        Provider,
        UnknownComponent,
        UnknownAtom,
        MissingAtom,
        AmbiguousAtom,
        MissingTopology,
        InvalidFileCharges,
        Peoe,
    };
    Kind kind = Kind::MissingTopology;
    std::optional<core::Diagnostic> diagnostic;  // Provider
    std::string component;                       // UnknownComponent and the atom variants
    std::string atom;                            // the atom variants
    PeoeError peoe;                              // Peoe

    // "UnknownComponent(\"ALA\")", "MissingAtom { component: \"ALA\", atom: \"OXT\" }", ...
    std::string to_string() const;
    // The error in words for users: "component 'ALA' lacks atom 'OXT' of its
    // definition", ...
    std::string describe() const;
};

// The PEOE atoms and bonds of a component's retained atoms (all when
// `retained` is empty), numbered in definition order.
std::expected<std::pair<std::vector<PeoeAtom>, std::vector<PeoeBond>>, PeoeError> component_inputs_retained(
    const Component& component, const std::vector<bool>& retained);

std::expected<StructureCharges, PartialChargeError> partial_charges(const core::Structure& structure,
                                                                    const ComponentProvider& provider,
                                                                    const PeoeOptions& options);

}  // namespace korvalin::chem::peoe
