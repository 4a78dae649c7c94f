// The pieces the korvalin.sequence bindings share: the score set class and
// the second half of the submodule's registration.
#pragma once

#include <nanobind/nanobind.h>

#include "seq/matrix/table.hpp"
#include "seq/scoring/model.hpp"

namespace korvalin::python::sequence {

// Python class Scoring: one validated score set.
struct PyScoring {
    seq::Scoring value;
};

// The four values of the Scoring instance `value`; a TypeError naming `name`
// for anything else.
seq::Scoring scoring_argument(nanobind::handle value, const char* name);

// Python class SubstitutionMatrix (defined in sequence_trees.cpp); the
// matrix `value` holds, for `align`.
const seq::SubstitutionMatrix& matrix_argument(nanobind::handle value, const char* name);

// SubstitutionMatrix and Tree, then msa, neighbor_joining and upgma.
void register_matrices_and_trees(nanobind::module_& m);

// KorvalinValueError unless `text` (UTF-8) is ASCII: the aligners take one
// byte as one residue, so a character beyond ASCII would be several and the
// rows would not line up. Names the argument, the first such character, its
// code point and its index in the str.
void require_ascii(std::string_view text, std::string_view name);

// `bytes` as a str, invalid UTF-8 replaced by U+FFFD.
nanobind::str decode_lossy(std::string_view bytes);

}  // namespace korvalin::python::sequence
