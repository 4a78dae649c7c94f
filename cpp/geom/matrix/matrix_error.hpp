#pragma once
// The one error type of the distance matrices.

#include <cstdint>
#include <string>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::geom {

struct MatrixError {
    enum class Kind : std::uint8_t {
        DimensionsOverflow,    // E1903
        AllocationRefused,     // E1903
        WrongOutputLength,     // E5102
        MemoryBudgetExceeded,  // E7001, with the bytes requested and available
        OperationCancelled,    // E1904
        WorkerPanicked,        // E9001
    };

    Kind kind = Kind::WrongOutputLength;
    std::uint64_t requested = 0;  // MemoryBudgetExceeded only
    std::uint64_t available = 0;  // MemoryBudgetExceeded only

    static MatrixError of(Kind kind) noexcept { return {kind, 0, 0}; }
    static MatrixError memory(std::uint64_t requested, std::uint64_t available) noexcept {
        return {Kind::MemoryBudgetExceeded, requested, available};
    }

    // The variant's text; the budget case names the bytes and the cheaper forms
    // ("geometry.distance_matrix requested N bytes with M bytes available; ...").
    std::string message() const;
    core::Code code() const noexcept;
    // The code with the message, no context items.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const MatrixError&, const MatrixError&) = default;
};

}  // namespace korvalin::geom
