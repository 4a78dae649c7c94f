#pragma once
// The text of the ModelCIF categories in an mmCIF file: the pairwise PAE loop
// rebuilt from the dense matrix, and the kept categories after the canonical
// content. Everything goes through a TextOutput, which keeps the first output
// error and skips every later write; these functions report nothing
// themselves.

#include <cstddef>

#include "core/io/text_output.hpp"
#include "modelcif/model/model_cif.hpp"

namespace korvalin::modelcif::write {

// Writes the ma_qa_metric_local_pairwise loop when the model's DensePae
// stood at `position` among the kept categories and its side is above 0:
// the header in file item order, one row per matrix cell in row-major order
// (a pair naming a residue entry or chain that does not exist is left out),
// then "#". Nothing otherwise.
void write_dense_at(core::TextOutput& out, const ModelCif& model, std::size_t position);

// Every kept category in order, with the pairwise loop at its place: a
// category of one row as key-value lines, of several rows as a loop, each
// closed by "#"; a category without rows is left out.
void write_categories_to(core::TextOutput& out, const ModelCif& model);

}  // namespace korvalin::modelcif::write
