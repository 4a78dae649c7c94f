#pragma once
// Lowering of the ModelCIF categories of a document parsed whole (the PDBML
// road): every category of the first data block whose name begins with
// "ma_" becomes a compact category, the required items are checked, and a
// regular pairwise PAE loop is densified. Each item gets one column form,
// chosen from all of its values:
//   Dictionary  identifier items, and items holding only texts;
//   Integer     items holding no text and no float (also all "?" / ".");
//   Dense       texts mixed with numbers;
//   Number      floats, possibly with integers, no text.
// The kept categories are charged against a byte limit by the lengths they
// store (names, codes, values, entry texts), never by reserved room.

#include <cstdint>

#include "core/diagnostic/diagnostic.hpp"
#include "modelcif/model/model_cif.hpp"

namespace korvalin::cif {
struct Document;
}

namespace korvalin::modelcif {

// The byte limit of the ModelCIF metadata of one read.
inline constexpr std::uint64_t kModelCifMemoryLimit = 100000000;

struct LoweredModelCif {
    ModelCif model;
    // E1106 for a document without data block (the value is then empty),
    // else the required-item findings.
    core::Diagnostics findings;
};

// Fails with LimitExceeded past kModelCifMemoryLimit, CapacityExceeded when a
// charge overflows or a dictionary passes 2^32 entries, AllocationRefused
// when memory is refused. Reads the document only; texts are shared with it.
ModelResult<LoweredModelCif> lower(const cif::Document& document);

}  // namespace korvalin::modelcif
