#pragma once
// Import of predicted aligned error from the JSON files structure predictors
// publish beside their models: the matrix form ("predicted_aligned_error" or
// "pae": a list of rows) and the triple form ("residue1", "residue2",
// "distance": one-based residue numbers and values). The text is scanned in
// place twice (shape and values first, then storing) without building a
// document; only the needed top-level keys are read, every other member is
// skipped unread. Every syntax or shape fault names its byte offset.

#include <cstdint>
#include <string_view>

#include "modelcif/dense/pae.hpp"

namespace korvalin::modelcif {

// The matrix of `bytes` in the requested element (a PaeElement code or
// kAutomaticLayout), within `max_bytes`; its declared maximum is the
// "max_predicted_aligned_error" member when there is one.
Confidence<PaeMatrix> read_pae_json(std::string_view bytes, std::uint64_t max_bytes, std::uint8_t request);

}  // namespace korvalin::modelcif
