#pragma once
// Mean squared displacement of atoms by frame lag, averaged over every time
// origin and the used atoms. One pass on the calling thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "traj/ensembles/frame_view.hpp"

namespace korvalin::traj {

struct MeanSquaredDisplacement {
    std::uint64_t lag = 0;
    std::uint64_t observations = 0;  // (frames - lag) x atoms used
    double value = 0.0;              // squared coordinate unit

    friend bool operator==(const MeanSquaredDisplacement&, const MeanSquaredDisplacement&) = default;
};

struct MsdError {
    enum class Kind : std::uint8_t {
        EmptyFrames = 0,               // "at least one non-empty frame is required" (E5103)
        RaggedFrames = 1,              // "all frames must contain the same number of atoms" (E5102)
        AtomOutOfRange = 2,            // "selected atom 9 is outside the frames" (E6009)
        NonFiniteCoordinates = 3,      // "coordinates must be finite" (E5101)
        LagTooLarge = 4,               // "maximum lag must be smaller than the frame count" (E5101)
        ObservationCountTooLarge = 5,  // "MSD observation count exceeds exact numeric representation" (E1903)
        NoAtomsSelected = 6,           // "the atom selection is empty: an MSD needs at least one atom" (E5103)
        Cancelled = 7,                 // "execution cancelled" (E1904)
    };
    Kind kind = Kind::EmptyFrames;
    std::uint64_t atom = 0;  // AtomOutOfRange: the selected index
    std::uint32_t bits = 0;  // NonFiniteCoordinates: the offending value's bits (not shown)

    std::string message() const;
    std::uint16_t code() const noexcept;
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const MsdError&, const MsdError&) = default;
};

// Rows for lags 0 ... maximum_lag. `atoms` lists the used atoms in order
// (repeats count again); none means every atom, and an empty list selects
// no atom, which is refused (NoAtomsSelected). Validates everything first,
// in this order: frames and atoms present, every frame inside the positions
// and finite (every atom, selected or not), the selection, then the lag.
// Each component difference is taken in 32-bit floats, squared and summed in
// 64-bit floats. A cancelled context stops before the next pair of frames
// (Cancelled); the form without a context runs under a default one.
std::expected<std::vector<MeanSquaredDisplacement>, MsdError> mean_squared_displacement_view(
    const FrameView& view, std::optional<std::span<const std::uint64_t>> atoms, std::uint64_t maximum_lag,
    const core::ExecutionContext& context);
std::expected<std::vector<MeanSquaredDisplacement>, MsdError> mean_squared_displacement_view(
    const FrameView& view, std::optional<std::span<const std::uint64_t>> atoms, std::uint64_t maximum_lag);

}  // namespace korvalin::traj
