/*
 * Opens a pull reader for a path and returns it boxed behind one common type. read_trajectory
 * refuses unsupported compression, settles the format, refuses empty files of streamable formats,
 * then builds the XTC, DCD or TRR reader under the caller's memory limit. When opening fails with
 * an I/O error, open_failure tries the path once more to find a plainer cause.
 */
#include "traj/dispatch/stream.hpp"

#include <memory>

#include "core/io/decode.hpp"
#include "traj/dispatch/empty_file.hpp"
#include "traj/formats/dcd/dcd_reader.hpp"
#include "traj/formats/xtc/xtc_reader.hpp"
#include "traj/trr/trr_reader.hpp"

namespace korvalin::traj {

namespace {

// A reader's I/O failure at its opening: the operating system's error when
// the path cannot be opened at all, else the reader's own.
TrajectoryIoError open_failure(const std::string& path, TrajectoryIoError own) {
    if (auto unopenable = refuse_unopenable_file(path)) return std::move(*unopenable);
    return own;
}

}  // namespace

std::expected<BoxedReader, TrajectoryIoError> read_trajectory(const std::string& path, const StreamOptions& options) {
    // Runs before the format is settled, so an unsupported compression is reported even when the
    // extension is unknown.
    if (auto refused = core::unsupported_compression_of_file(path)) {
        return std::unexpected(TrajectoryIoError::from_diagnostic(std::move(*refused)));
    }
    const std::optional<TrajectoryFormat> format = options.format ? options.format : infer_format(path);
    if (!format) return std::unexpected(TrajectoryIoError::unknown_format_of(path));
    // An empty file in a format without a streamed reader skips this check and is answered by
    // not_streamable below.
    if (has_streamed_reader(*format)) {
        if (auto empty = refuse_empty_file(path, *format)) return std::unexpected(std::move(*empty));
    }
    switch (*format) {
        case TrajectoryFormat::Xtc: {
            auto reader = XtcReader::open_with_memory_limit(path, options.memory_limit);
            if (!reader) {
                // The kind is read before the next line moves the error away.
                const bool io = reader.error().kind == XtcError::Kind::Io;
                auto own = TrajectoryIoError::from_xtc(std::move(reader.error()));
                return std::unexpected(io ? open_failure(path, std::move(own)) : std::move(own));
            }
            return std::make_unique<XtcReader>(std::move(*reader));
        }
        case TrajectoryFormat::Dcd: {
            auto reader = DcdReader::open_with_memory_limit(path, options.memory_limit);
            if (!reader) {
                // The error is not moved here, unlike in the XTC case, so its kind can still be
                // read afterwards.
                auto own = TrajectoryIoError::from_dcd(reader.error());
                if (reader.error().kind == DcdError::Kind::Io)
                    return std::unexpected(open_failure(path, std::move(own)));
                return std::unexpected(std::move(own));
            }
            return std::make_unique<DcdReader>(std::move(*reader));
        }
        case TrajectoryFormat::Trr: {
            auto reader = TrrReader::open_with_memory_limit(path, options.memory_limit);
            if (!reader) {
                auto own = TrajectoryIoError::from_trajectory(reader.error());
                if (reader.error().kind == TrajectoryError::Kind::Io) {
                    return std::unexpected(open_failure(path, std::move(own)));
                }
                return std::unexpected(std::move(own));
            }
            return std::make_unique<TrrReader>(std::move(*reader));
        }
        default: return std::unexpected(TrajectoryIoError::not_streamable(*format));
    }
}

}  // namespace korvalin::traj
