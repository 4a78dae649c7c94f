#pragma once
// The values of one CIF column: a vector whose first value is held in
// place, so that a column of one value (every item outside a loop) costs no
// allocation of its own.

#include "cif/document/value.hpp"
#include "core/util/inline_vector.hpp"

namespace korvalin::cif {

using ValueList = core::InlineVector<CifValue, 1>;

}  // namespace korvalin::cif
