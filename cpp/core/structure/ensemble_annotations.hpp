#pragma once
// What the models of a ragged ensemble carry besides their atoms. mmCIF,
// BinaryCIF and PDB record secondary structure, connections and anisotropic
// displacement once for all models and apply them to every model on reading;
// their writers take them from the ensemble's first model and report what a
// later model holds differently, which such a file cannot keep.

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

}  // namespace korvalin::core
