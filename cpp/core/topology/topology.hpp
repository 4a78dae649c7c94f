#pragma once

#include "core/topology/chain_table.hpp"
#include "core/topology/entity_table.hpp"
#include "core/topology/model_table.hpp"
#include "core/topology/residue_table.hpp"

namespace korvalin::core {

// The structure's hierarchy: models own runs of chains, chains runs of
// residues, residues runs of atoms; entities describe chains. Every column is
// shared copy-on-write, so copying a Topology copies references only.
struct Topology {
    ModelTable models;
    ChainTable chains;
    ResidueTable residues;
    EntityTable entities;
};

}  // namespace korvalin::core
