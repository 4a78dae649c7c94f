/*
 * Each failure kind maps to a text and a numeric code through its own switch without a default. In
 * each switch one kind breaks out and is answered by the return at the end, so a new kind needs a
 * case in both. A diagnostic is built from the two results.
 */
#include "geom/matrix/matrix_error.hpp"

#include "core/execution/memory.hpp"

namespace korvalin::geom {

std::string MatrixError::message() const {
    switch (kind) {
        case Kind::DimensionsOverflow: return "distance matrix dimensions overflow usize";
        case Kind::AllocationRefused: return "distance matrix allocation was refused";
        case Kind::WrongOutputLength: return "distance matrix output has the wrong length";
        case Kind::OperationCancelled: return "distance matrix execution was cancelled";
        case Kind::WorkerPanicked: return "distance matrix worker panicked";
        case Kind::MemoryBudgetExceeded: break;
    }
    // With 1000 positions the full form reserves 8,000,000 bytes, the 32-bit form 4,000,000 and
    // the condensed 32-bit form 2,006,000, which is the saving advised here.
    return "geometry.distance_matrix requested " + std::to_string(requested) + " bytes with " +
           std::to_string(available) +
           " bytes available; use dtype float32 to halve it, condensed output to halve it again, or "
           "distance_matrix_blocks to stream row blocks, or " +
           std::string(core::kMemoryBudgetRemedy);
}

// Overflow and a refused allocation share a code, so only the message or the kind tells them
// apart.
core::Code MatrixError::code() const noexcept {
    switch (kind) {
        case Kind::DimensionsOverflow:
        case Kind::AllocationRefused: return core::Code::error(1903);
        case Kind::WrongOutputLength: return core::Code::error(5102);
        case Kind::MemoryBudgetExceeded: return core::Code::error(7001);
        case Kind::OperationCancelled: return core::Code::error(1904);
        case Kind::WorkerPanicked: break;
    }
    return core::Code::error(9001);
}

core::Diagnostic MatrixError::to_diagnostic() const { return core::Diagnostic(code()).with_message(message()); }

}  // namespace korvalin::geom
