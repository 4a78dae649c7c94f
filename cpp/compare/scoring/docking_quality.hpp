#pragma once
// DockQ of a docked complex against its native at the interface of a
// receptor and a ligand chain: fnat (native residue contacts the model
// keeps), the ligand RMSD after fitting the receptor backbone, and the
// interface RMSD of the native interface backbone. Contacts, backbone atoms
// and residues are read from the native; the model gives positions only.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "compare/failure.hpp"
#include "compare/scoring/interface.hpp"
#include "core/structure/structure.hpp"
#include "geom/types.hpp"

namespace korvalin::compare {

struct DockqOptions {
    double ligand_scale = 8.5;
    double interface_scale = 1.5;
    float contact_distance = 5.0f;     // strict residue contact cutoff
    float interface_distance = 10.0f;  // native cutoff of the interface residues
};

struct DockqResult {
    double fnat = 0.0;
    double fnonnat = 0.0;
    double ligand_rmsd = 0.0;
    double interface_rmsd = 0.0;
    double score = 0.0;

    friend bool operator==(const DockqResult&, const DockqResult&) = default;
};

// The receptor and ligand atom lists with the atom classes they index.
struct Sides {
    std::span<const std::size_t> receptor;
    std::span<const std::size_t> ligand;
    std::span<const AtomInfo> infos;

    using Contacts = std::set<std::pair<std::uint64_t, std::uint64_t>>;
    // (receptor residue, ligand residue) of heavy atoms strictly within cutoff.
    Contacts residue_pairs(float cutoff, std::span<const geom::Position> positions) const;
    // The residue pairs within `near` and within `far` (near <= far) at once.
    std::pair<Contacts, Contacts> residue_pairs_within(float near, float far,
                                                       std::span<const geom::Position> positions) const;
    // (residue, position) of the side's heavy atoms.
    std::vector<std::pair<std::uint64_t, geom::Position>> heavy(std::span<const std::size_t> side,
                                                                std::span<const geom::Position> positions) const;
    // The side's backbone atoms, optionally only of the given residues.
    std::vector<std::size_t> backbone(std::span<const std::size_t> side,
                                      const std::set<std::uint64_t>* residues = nullptr) const;
};

// The positions at the indices, skipping indices beyond the list.
std::vector<geom::Position> gather(std::span<const geom::Position> positions, std::span<const std::size_t> indices);

std::expected<DockqResult, CompareError> dockq_on_positions(std::span<const geom::Position> model,
                                                            std::span<const geom::Position> native,
                                                            std::span<const std::size_t> receptor,
                                                            std::span<const std::size_t> ligand,
                                                            std::span<const AtomInfo> infos,
                                                            const DockqOptions& options);

// DockQ of two structures with the same atoms in the same order; the chains
// are named in the native.
std::expected<DockqResult, CompareError> dockq_in_namespace(const core::Structure& model, const core::Structure& native,
                                                            std::string_view receptor, std::string_view ligand,
                                                            core::contract::Namespace ns, const DockqOptions& options);

}  // namespace korvalin::compare
