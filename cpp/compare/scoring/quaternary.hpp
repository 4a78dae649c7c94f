#pragma once
// The QS score of the interface between two chains: residues are
// represented by one atom each (CB, or a glycine's CA); representatives of
// different residues within the cutoff are in contact. Contacts of both
// structures add a distance-weighted agreement, contacts of one structure
// only add to the denominator.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "compare/failure.hpp"
#include "compare/scoring/interface.hpp"
#include "core/structure/structure.hpp"
#include "geom/types.hpp"

namespace korvalin::compare {

// (residue ordinal, atom index) of the representatives in an atom list.
using Representatives = std::vector<std::pair<std::uint64_t, std::size_t>>;
// (lower residue, higher residue) -> distance of their representatives.
using ContactMap = std::map<std::pair<std::uint64_t, std::uint64_t>, double>;

Representatives representatives(std::span<const std::size_t> atoms, std::span<const AtomInfo> infos);

ContactMap contact_distances(float cutoff, std::span<const geom::Position> positions, const Representatives& first,
                             const Representatives& second);

std::expected<double, CompareError> qs_on_positions(float contact_distance, std::span<const geom::Position> model,
                                                    std::span<const geom::Position> native,
                                                    std::span<const std::size_t> first,
                                                    std::span<const std::size_t> second,
                                                    std::span<const AtomInfo> infos, bool require_contacts);

// The QS score of two structures with the same atoms in the same order; the
// chains are named in the native.
std::expected<double, CompareError> qs_score_in_namespace(const core::Structure& model, const core::Structure& native,
                                                          std::string_view first, std::string_view second,
                                                          float contact_distance, core::contract::Namespace ns,
                                                          bool require_contacts);

}  // namespace korvalin::compare
