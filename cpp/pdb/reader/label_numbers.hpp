#pragma once
// The label_seq_id of the residues of a polymer read from a PDB file: their
// positions, from 1, in the entity's sequence, as the entry's mmCIF file
// numbers them. The sequence is the chain's SEQRES sequence, which holds the
// residues the model lacks too, so the observed residues are aligned to it.

#include <cstdint>
#include <span>
#include <vector>

#include "core/symbol/symbol_id.hpp"

namespace korvalin::pdb::reader {

// One observed residue of the polymer, in chain order.
struct ObservedResidue {
    core::SymbolId name = core::NO_SYMBOL;
    // The author number (core::NO_SEQUENCE_NUMBER when unknown) and whether
    // an insertion code follows it.
    std::int32_t author = 0;
    bool inserted = false;
};

// The 1-based position in `sequence` of each observed residue: positions
// that rise along the chain, where each residue's name matches the
// sequence's wherever it can and the residues the sequence holds between two
// observed ones are as many as their author numbers leave out. The author
// numbers decide at once when they place every residue on its name (the
// usual entry); an alignment that follows them where it can decides
// otherwise. Empty when the sequence cannot hold the residues (it is
// shorter than they are).
std::vector<std::int32_t> label_sequence_numbers(std::span<const ObservedResidue> observed,
                                                 std::span<const core::SymbolId> sequence);

}  // namespace korvalin::pdb::reader
