#pragma once
// The symmetry of a chemical component's molecular graph: its automorphisms
// (atom permutations that keep every element and every bond label) and the
// classes of atoms that some automorphism exchanges. Atoms are numbered in
// component order. Colour refinement splits the atoms first; the search then
// only tries atoms of one stable colour against each other and runs on its
// own stack, so a component of any size is safe.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "chem/model/component.hpp"

namespace korvalin::chem::equivalence {

struct EquivalenceClasses {
    // Each class in ascending atom order; classes ordered by smallest member.
    std::vector<std::vector<std::uint32_t>> classes;
    // The class position of each atom.
    std::vector<std::uint32_t> class_of;
};

// More automorphisms exist than the caller accepts.
struct AutomorphismLimitExceeded {
    std::size_t limit = 0;
};

// Entry i of a mapping is the image of atom i.
using Automorphism = std::vector<std::uint32_t>;

// Every automorphism, in depth-first enumeration order (the identity among
// them), or the limit when there are more than `limit`.
std::expected<std::vector<Automorphism>, AutomorphismLimitExceeded> automorphisms(const Component& component,
                                                                                  std::size_t limit);

std::shared_ptr<const EquivalenceClasses> equivalence_classes(const Component& component);

}  // namespace korvalin::chem::equivalence
