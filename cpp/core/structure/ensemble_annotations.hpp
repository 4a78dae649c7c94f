#pragma once
// What the models of a ragged ensemble carry besides their atoms. mmCIF,
// BinaryCIF and PDB record secondary structure, connections and anisotropic
// displacement once for all models and apply them to every model on reading;
// their writers take them from the ensemble's first model (the mmCIF and
// BinaryCIF writers the connections of every model) and report what a
// model would read back otherwise, which such a file cannot keep.

#include "core/structure/structure.hpp"

namespace korvalin::core {

// The structure whose secondary structure, connections, anisotropy and
// entities a one-block file records: the first model of a ragged ensemble
// (the ensemble itself holds no residues), else the structure itself.
const Structure& annotation_model(const Structure& structure) noexcept;

// The annotations in which some later model of a ragged ensemble differs from
// the first, compared by residue identity (chain label, label sequence
// number, insertion code) so that models with different atoms compare alike.
struct EnsembleAnnotationLoss {
    bool secondary_structure = false;  // states read from a file (or never assigned)
    bool connections = false;          // bonds not inferred from distance
    bool anisotropy = false;

    bool any() const noexcept { return secondary_structure || connections || anisotropy; }
    friend bool operator==(const EnsembleAnnotationLoss&, const EnsembleAnnotationLoss&) = default;
};

// Nothing for a structure that is not a ragged ensemble.
EnsembleAnnotationLoss ragged_annotation_loss(const Structure& structure);

// What a file that records the connections of every model of a ragged
// ensemble once, as the union of the models' own (mmCIF, BinaryCIF), cannot
// give back: a reader applies each row to every model that holds both of its
// atoms, so a model that holds them without the connection reads it as its
// own. Nothing for a structure that is not a ragged ensemble.
struct ConnectionLoss {
    std::size_t models = 0;       // models that would read connections not their own
    std::size_t connections = 0;  // such connections, over those models
};
ConnectionLoss union_connection_loss(const Structure& structure);

}  // namespace korvalin::core
