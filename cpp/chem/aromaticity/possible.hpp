#pragma once
// Which ring atoms another common aromaticity model could call aromatic where
// the conservative perception proves nothing: the atoms of a simple ring
// circuit (3 to 24 atoms) each of which could give the ring electrons, with a
// total that could be 4n + 2. Such a model (Daylight's, RDKit's) also counts
// an exocyclic double bond to a heteroatom as giving none (2-pyridone), and
// selenium, tellurium, phosphorus, arsenic and boron, and charges it is not
// told; an atom that can give nothing either way (a carbon with single bonds
// only, a nitrogen with four bonds, a triple bond) closes no such circuit.
// Like the perception, the search takes each ring system on its own budget;
// atoms that could give a circuit nothing whatever its bonds (four single
// bonds, an sp3 ring oxygen between such carbons) are ruled out before it, so
// a budget that runs out leaves only the atoms that could be aromatic open.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "chem/aromaticity/aromaticity.hpp"

namespace korvalin::chem::aromaticity {

struct CircuitAtom {
    core::Element element;
    std::optional<std::int8_t> charge;  // absent: unknown
    std::uint32_t implicit_hydrogens = 0;
    // 1 known aromatic, 2 undecided; a circuit never passes a known
    // non-aromatic atom (no walkable bond reaches one).
    std::uint8_t state = 2;
};

struct PossibleAromaticity {
    std::vector<bool> atoms;  // undecided atoms on a circuit that could be aromatic
    std::vector<bool> bonds;  // asked-about bonds on such a circuit
    // The atoms of ring systems whose step budget ran out before every
    // circuit was seen, ascending.
    std::vector<std::size_t> exhausted;
};

// `bonds` hold the stored orders; a circuit uses only the bonds `walkable`
// marks (one flag per bond: ring bonds between atoms that are not known to be
// non-aromatic). Besides the undecided atoms, the bonds `asked` marks (when
// given: ring bonds between known aromatic atoms that no proved circuit
// holds) are sought on circuits that could be aromatic.
PossibleAromaticity possibly_aromatic(std::span<const CircuitAtom> atoms, std::span<const PerceivedBond> bonds,
                                      std::span<const std::uint8_t> walkable, std::span<const std::uint8_t> asked = {});

}  // namespace korvalin::chem::aromaticity
