/*
 * Gives the inline SSE2 readers ordinary callable versions; in a build without SSE2 both return
 * false for any line, which sends callers to the field-by-field reading and leaves the output
 * array untouched.
 */
#include "pdb/fixed/coordinates.hpp"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::pdb::fixed {

#if defined(__SSE2__)

bool standard_coordinates(std::string_view line, std::array<float, 5>& out) noexcept {
    return standard_coordinates_inline(line, out);
}

bool standard_anisotropy(std::string_view line, std::array<float, 6>& out) noexcept {
    return standard_anisotropy_inline(line, out);
}

#else

bool standard_coordinates(std::string_view, std::array<float, 5>&) noexcept { return false; }
bool standard_anisotropy(std::string_view, std::array<float, 6>&) noexcept { return false; }

#endif

}  // namespace korvalin::pdb::fixed
