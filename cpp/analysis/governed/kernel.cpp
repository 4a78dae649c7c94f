/*
 * Works out the coverage counts of a frame, with either all atoms used or those of unknown element
 * counted as missing.
 */
#include "analysis/governed/kernel.hpp"

#include <algorithm>

#include "core/structure/structure_data.hpp"
#include "core/structure/unknown_elements.hpp"

namespace korvalin::analysis::governed {

core::contract::Coverage full_coverage(const core::Structure& frame) noexcept {
    const std::uint32_t atoms = frame->atom_count();
    return core::contract::Coverage{atoms, atoms, 0, 0};
}

ElementCoverage element_coverage(const core::Structure& frame) {
    const std::uint32_t atoms = frame->atom_count();
    // The cap keeps the unsigned subtraction below from wrapping. With 100 atoms and 3 unknown, 97
    // are used and 3 missing.
    const auto unknown =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(core::unknown_element_count(frame.data()), atoms));
    ElementCoverage out{core::contract::Coverage{atoms, atoms - unknown, unknown, 0}, std::nullopt};
    if (unknown > 0) out.finding = core::unknown_element_finding(unknown);
    return out;
}

}  // namespace korvalin::analysis::governed
