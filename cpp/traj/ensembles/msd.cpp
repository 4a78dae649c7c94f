/*
 * Computes, for each lag from 0 to a maximum, the mean squared displacement over the frame pairs
 * that far apart and over the used atoms. The work is split in two phases: the frames, selection
 * and lag are checked first while one span per frame is collected, and then the sums run over
 * those spans without further bounds tests. The overload without a context forwards to the other
 * one. Failures travel as an MsdError, whose kind picks both the text and the number that
 * to_diagnostic combines.
 */
#include "traj/ensembles/msd.hpp"

#include <bit>
#include <cmath>

#include "traj/ensembles/numeric.hpp"

namespace korvalin::traj {

namespace {

using MsdKind = MsdError::Kind;

// Fills the atom and bits fields with zero. The two kinds that carry a payload, AtomOutOfRange and
// NonFiniteCoordinates, are built where they are detected.
std::unexpected<MsdError> msd_failure(MsdKind kind) { return std::unexpected(MsdError{kind, 0, 0}); }

}  // namespace

std::string MsdError::message() const {
    switch (kind) {
        case MsdKind::EmptyFrames: return "at least one non-empty frame is required";
        case MsdKind::RaggedFrames: return "all frames must contain the same number of atoms";
        case MsdKind::AtomOutOfRange: return "selected atom " + std::to_string(atom) + " is outside the frames";
        case MsdKind::NonFiniteCoordinates: return "coordinates must be finite";
        case MsdKind::LagTooLarge: return "maximum lag must be smaller than the frame count";
        case MsdKind::ObservationCountTooLarge: return "MSD observation count exceeds exact numeric representation";
        case MsdKind::NoAtomsSelected: return "the atom selection is empty: an MSD needs at least one atom";
        case MsdKind::Cancelled: return "execution cancelled";
    }
    return "at least one non-empty frame is required";
}

std::uint16_t MsdError::code() const noexcept {
    switch (kind) {
        case MsdKind::EmptyFrames:
        case MsdKind::NoAtomsSelected: return 5103;
        case MsdKind::RaggedFrames: return 5102;
        case MsdKind::AtomOutOfRange: return 6009;
        case MsdKind::ObservationCountTooLarge: return 1903;
        case MsdKind::Cancelled: return 1904;
        case MsdKind::NonFiniteCoordinates:
        case MsdKind::LagTooLarge: return 5101;
    }
    return 5101;
}

// The offending coordinate's bits are not passed on; a selected atom index survives only as part
// of the message text.
core::Diagnostic MsdError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(code())).with_message(message());
}

std::expected<std::vector<MeanSquaredDisplacement>, MsdError> mean_squared_displacement_view(
    const FrameView& view, std::optional<std::span<const std::uint64_t>> selection, std::uint64_t maximum_lag) {
    return mean_squared_displacement_view(view, selection, maximum_lag, core::ExecutionContext());
}

std::expected<std::vector<MeanSquaredDisplacement>, MsdError> mean_squared_displacement_view(
    const FrameView& view, std::optional<std::span<const std::uint64_t>> selection, std::uint64_t maximum_lag,
    const core::ExecutionContext& context) {
    const std::uint64_t frames = view.n_frames();
    if (frames == 0 || view.n_atoms() == 0) return msd_failure(MsdKind::EmptyFrames);
    std::vector<std::span<const Vec3f>> slices;
    slices.reserve(static_cast<std::size_t>(frames));
    for (std::uint64_t f = 0; f < frames; ++f) {
        const auto frame = view.frame(f);
        // A frame that the view cannot supply is reported as RaggedFrames, whatever the cause.
        if (!frame) return msd_failure(MsdKind::RaggedFrames);
        for (const Vec3f& p : *frame) {
            for (float value : p) {
                if (!std::isfinite(value)) {
                    // Keeping the bit pattern instead of the float lets two errors about the same
                    // NaN compare equal under the defaulted operator==, since a NaN never equals
                    // itself as a float.
                    return std::unexpected(
                        MsdError{MsdKind::NonFiniteCoordinates, 0, std::bit_cast<std::uint32_t>(value)});
                }
            }
        }
        slices.push_back(*frame);
    }
    // An empty list has to be refused before value_or below, because from there on an empty atoms
    // span stands for every atom.
    if (selection && selection->empty()) return msd_failure(MsdKind::NoAtomsSelected);
    const std::span<const std::uint64_t> atoms = selection.value_or(std::span<const std::uint64_t>{});
    for (std::uint64_t atom : atoms) {
        if (atom >= view.n_atoms()) return std::unexpected(MsdError{MsdKind::AtomOutOfRange, atom, 0});
    }
    // With the lag below the frame count, frames - lag is at least 1, so the division at the end
    // never sees a zero count. It also keeps maximum_lag + 1 from wrapping.
    if (maximum_lag >= frames) return msd_failure(MsdKind::LagTooLarge);

    const std::uint64_t used = atoms.empty() ? view.n_atoms() : atoms.size();
    std::vector<MeanSquaredDisplacement> rows;
    rows.reserve(static_cast<std::size_t>(maximum_lag + 1));
    for (std::uint64_t lag = 0; lag <= maximum_lag; ++lag) {
        double sum = 0.0;
        // Origins overlap: 5 frames at lag 2 give t = 0, 1, 2, hence 3 pairs, and with 10 used
        // atoms 30 observations. Lag 0 pairs each frame with itself and yields 0.
        for (std::uint64_t t = 0; t + lag < frames; ++t) {
            // Cancellation is tested once per frame pair, and rows already finished are dropped
            // with it.
            if (context.is_cancelled()) return msd_failure(MsdKind::Cancelled);
            const std::span<const Vec3f> from = slices[static_cast<std::size_t>(t)];
            const std::span<const Vec3f> to = slices[static_cast<std::size_t>(t + lag)];
            for (std::uint64_t i = 0; i < used; ++i) {
                const std::size_t a = static_cast<std::size_t>(atoms.empty() ? i : atoms[static_cast<std::size_t>(i)]);
                for (int axis = 0; axis < 3; ++axis) {
                    const float d = to[a][axis] - from[a][axis];
                    sum += static_cast<double>(d) * static_cast<double>(d);
                }
            }
        }
        std::uint64_t count = 0;
        // The mean needs a divisor that is exact as a double. Counts up to 2^53 all pass; above
        // that only some do, so 2^53 + 1 is refused while 2^53 + 2 is accepted.
        const bool overflow = __builtin_mul_overflow(frames - lag, used, &count);
        const auto exact = overflow ? std::nullopt : numeric::exact_double(count);
        if (!exact) return msd_failure(MsdKind::ObservationCountTooLarge);
        rows.push_back({lag, count, sum / *exact});
    }
    return rows;
}

}  // namespace korvalin::traj
