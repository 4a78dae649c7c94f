/*
 * Gives each alignment error its text and its number; both switches name every kind and have no
 * default, so a compiler can warn about a kind added without a case.
 */
#include "seq/align/types.hpp"

namespace korvalin::seq {

std::string message(const AlignError& error) {
    switch (error.kind) {
        case AlignError::Kind::OutOfRange: return "alignment dimensions or score exceed the supported exact range";
        case AlignError::Kind::NoCompletePath: return "alignment constraints exclude every complete path";
        case AlignError::Kind::Cancelled: return "execution cancelled";
        // The one text built from the error's own byte counts, which the other kinds leave at
        // zero.
        case AlignError::Kind::TraceOverBudget: break;
    }
    return "the alignment's trace matrix of " + std::to_string(error.requested) +
           " bytes (one per cell) does not fit the " + std::to_string(error.available) +
           " bytes left of the memory budget";
}

std::uint16_t code(const AlignError& error) noexcept {
    switch (error.kind) {
        case AlignError::Kind::OutOfRange: return 1903;
        case AlignError::Kind::NoCompletePath: return 5105;
        case AlignError::Kind::Cancelled: return 1904;
        case AlignError::Kind::TraceOverBudget: return 7001;
    }
    // Reached only by a value outside the enumeration, which counts as OutOfRange.
    return 1903;
}

}  // namespace korvalin::seq
