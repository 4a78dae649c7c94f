// The metadata lowering that ends every mmCIF and BinaryCIF read.

#include <utility>

#include "cif/lower/block_lowering.hpp"
#include "cif/lower/entry.hpp"

namespace korvalin::cif::lower {

Lowered finish_model(const DataBlock& block, core::StructureData data, core::Diagnostics findings,
                     core::CoordinateStore coordinates) {
    return BlockLowering(block).finish(std::move(data), std::move(findings), std::move(coordinates));
}

}  // namespace korvalin::cif::lower
