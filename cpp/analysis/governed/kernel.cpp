#include "analysis/governed/kernel.hpp"

#include "core/structure/structure_data.hpp"

namespace korvalin::analysis::governed {

core::contract::Coverage full_coverage(const core::Structure& frame) noexcept {
  const std::uint32_t atoms = frame->atom_count();
  return core::contract::Coverage{atoms, atoms, 0, 0};
}

}  // namespace korvalin::analysis::governed
