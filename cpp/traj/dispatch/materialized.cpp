/*
 * Turns a file path into one TrajectoryData held in memory. read_trajectory_materialized settles
 * the format, turns away files that cannot be opened, are empty or use an unsupported compression,
 * then passes the path to a helper for that format or to the general read_bytes route. XTC is
 * pulled frame by frame; TNG, GSD and DMS are parsed whole and repacked; AMBER NetCDF and H5MD
 * look at their own first bytes to choose between a direct read and the decompressing one.
 */
#include "traj/dispatch/materialized.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <span>

#include "core/io/collect.hpp"
#include "core/io/decode.hpp"
#include "core/io/file_handle.hpp"
#include "core/io/input_buffer.hpp"
#include "traj/cell/cell.hpp"
#include "traj/dispatch/empty_file.hpp"
#include "traj/formats/container/file_bytes.hpp"
#include "traj/formats/container/vectors.hpp"
#include "traj/formats/dms/dms.hpp"
#include "traj/formats/gsd/gsd.hpp"
#include "traj/formats/tng/tng.hpp"
#include "traj/formats/xtc/xtc_reader.hpp"

namespace korvalin::traj {

namespace {

// Pulls frames until the reader answers false, which marks the end; an error at a later frame
// drops those already gathered. Steps and precisions are pushed in the same turn as the frame, so
// entry k of both lists belongs to frame k.
std::expected<TrajectoryData, TrajectoryIoError> read_xtc(const std::string& path) {
    auto reader = XtcReader::open_with_memory_limit(path, kMaterializedXtcMemoryLimit);
    if (!reader) return std::unexpected(TrajectoryIoError::from_xtc(std::move(reader.error())));
    TrajectoryData out;
    out.format = TrajectoryFormat::Xtc;
    std::vector<std::int64_t> steps;
    metadata::Xtc precisions;
    Timestep frame;
    while (true) {
        auto got = reader->read_next_frame(frame);
        if (!got) return std::unexpected(TrajectoryIoError::from_xtc(std::move(got.error())));
        if (!*got) break;
        const auto step = reader->last_step();
        const auto precision = reader->last_precision();
        if (!step || !precision) return std::unexpected(TrajectoryIoError::from_xtc(XtcError::invalid_frame()));
        // The header step is unsigned on this road: all bits set is 4,294,967,295.
        steps.push_back(static_cast<std::int64_t>(static_cast<std::uint32_t>(*step)));
        precisions.precisions.push_back(*precision);
        out.frames.push_back(std::move(frame));
        // The old frame was moved into the list, so the next read gets a newly built one and not a
        // moved-from object.
        frame = Timestep();
    }
    // The first frame has no earlier one to measure from, so it takes the second frame's dt when
    // that is set. A single-frame file keeps what the reader gave.
    if (out.frames.size() >= 2 && out.frames[1].dt) out.frames[0].dt = out.frames[1].dt;
    out.metadata.steps = std::move(steps);
    out.metadata.format_metadata = std::move(precisions);
    out.findings = reader->findings();
    return out;
}

// Whether the first bytes of the file at `path` say gzip or zstd (false when
// it cannot be read: its reader reports that).
bool file_is_compressed(const std::string& path) {
    auto file = core::FileHandle::open_read(path);
    if (!file) return false;
    std::array<std::uint8_t, 4> first{};
    auto got = file->read_up_to(first);
    if (!got) return false;
    // Just the bytes that were read are sniffed, so a 2-byte file is not judged by the array's
    // zero padding.
    return core::sniff_compression(std::span<const std::uint8_t>(first.data(), *got)) != core::Compression::None;
}

std::expected<TrajectoryData, TrajectoryIoError> read_tng(const std::string& path) {
    // A gzip or zstd file is decoded whole first.
    std::optional<core::InputBuffer> decoded;
    if (file_is_compressed(path)) {
        auto opened = core::InputBuffer::open(path, core::Limits{});
        if (!opened) return std::unexpected(TrajectoryIoError::from_diagnostic(std::move(opened.error())));
        decoded.emplace(std::move(*opened));
    }
    auto parsed = decoded ? parse_tng_bytes(decoded->as_bytes()) : parse_tng(path);
    if (!parsed) return std::unexpected(TrajectoryIoError::from_tng(std::move(parsed.error())));
    TrajectoryData out;
    out.format = TrajectoryFormat::Tng;
    out.frames = std::move(parsed->frames);
    // Copied, because the next statement moves the same list into the metadata; in the other order
    // the steps would come from a moved-from vector.
    out.metadata.steps = parsed->frame_numbers;
    out.metadata.format_metadata = metadata::Tng{parsed->compression, std::move(parsed->frame_numbers),
                                                 parsed->distance_unit_exponent, parsed->compression_precision};
    return out;
}

std::expected<TrajectoryData, TrajectoryIoError> read_gsd(const std::string& path, double length_scale,
                                                          std::optional<double> time_step) {
    // A time step, when given, must be finite and above zero: 0.0, -1.0, NaN and infinity fail
    // here, before the file is parsed.
    if (time_step && !(std::isfinite(*time_step) && *time_step > 0.0)) {
        return std::unexpected(TrajectoryIoError::from_gsd(GsdError::of(GsdError::Kind::LengthConversion)));
    }
    auto parsed = parse_gsd(path, length_scale);
    if (!parsed) return std::unexpected(TrajectoryIoError::from_gsd(std::move(parsed.error())));
    std::vector<std::int64_t> steps;
    steps.reserve(parsed->steps.size());
    for (std::uint64_t step : parsed->steps) {
        // The parsed steps are unsigned, the common step list is signed. 9,223,372,036,854,775,807
        // still fits; one more would turn negative in the cast, so it fails the read.
        if (step > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(TrajectoryIoError::inconsistent_metadata());
        }
        steps.push_back(static_cast<std::int64_t>(step));
    }
    TrajectoryData out;
    out.format = TrajectoryFormat::Gsd;
    out.frames = std::move(parsed->frames);
    // The frames have been moved out of parsed by now, but its steps have not: the loop needs
    // them, one per frame. Step 200 with a time step of 0.5 gives the time 100.0. Without a time
    // step the frames stay as the parser made them.
    if (time_step) {
        // GSD files store steps; the caller's time per step gives the times.
        for (std::size_t k = 0; k < out.frames.size(); ++k) {
            out.frames[k].time = static_cast<double>(parsed->steps[k]) * *time_step;
        }
        backfill_dt(out.frames);
    }
    out.metadata.steps = std::move(steps);
    out.metadata.format_metadata = metadata::Gsd{length_scale, std::move(parsed->steps)};
    return out;
}

// A triple of 64-bit values as floats, as written (container::as_written_float).
bool narrow(const dms::DmsVector& in, Vec3f& out) {
    for (std::size_t k = 0; k < 3; ++k) {
        const auto value = container::as_written_float(in[k]);
        if (!value) return false;
        out[k] = *value;
    }
    return true;
}

std::expected<TrajectoryData, TrajectoryIoError> read_dms(const std::string& path,
                                                          const TrajectoryReadOptions& options) {
    dms::DmsBounds bounds;
    bounds.cancellation = options.cancellation;
    auto system = dms::read_dms_system(path, bounds);
    if (!system) {
        // The failure may come from a cancellation, so that is asked first; otherwise the caller
        // would see a DMS error for a stop it requested.
        if (auto cancelled = cancellation_error(options)) return std::unexpected(std::move(*cancelled));
        return std::unexpected(TrajectoryIoError::from_dms(std::move(system.error())));
    }
    Timestep frame;
    const std::size_t n = system->particles.size();
    // The frame's velocities are all or nothing: with 3 particles and 2 velocities it gets none,
    // though the system kept in the metadata still holds the two. The copy below relies on one
    // velocity entry per particle.
    bool every_velocity = true;
    for (const auto& v : system->velocities) every_velocity = every_velocity && v.has_value();
    if (every_velocity) {
        frame.velocities.emplace(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (!narrow(*system->velocities[i], (*frame.velocities)[i])) {
                return std::unexpected(TrajectoryIoError::non_canonical_value());
            }
        }
    }
    frame.positions.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!narrow(system->positions[i], frame.positions[i])) {
            return std::unexpected(TrajectoryIoError::non_canonical_value());
        }
    }
    if (system->cell) {
        const auto& c = *system->cell;
        frame.cell = cell_from_vectors(c[0], c[1], c[2]);
    }
    TrajectoryData out;
    out.format = TrajectoryFormat::Dms;
    out.frames.push_back(std::move(frame));
    // The system moves into shared, read-only storage last, after velocities, positions and cell
    // have been taken from it.
    out.metadata.format_metadata = metadata::Dms{std::make_shared<const dms::DmsSystem>(std::move(*system))};
    return out;
}

// The refusal of a bzip2 or xz file, told from its first bytes, with its path.
std::optional<TrajectoryIoError> unsupported_compression(std::span<const std::uint8_t> first, const std::string& path) {
    // A span must not be cut longer than it is, so the length is clamped: a 3-byte file is judged
    // by 3 bytes, a longer one by at most 10.
    auto refused = core::unsupported_compression(first.first(std::min<std::size_t>(first.size(), 10)));
    if (!refused) return std::nullopt;
    refused->with_context("path", core::utf8_lossy(path));
    return TrajectoryIoError::from_diagnostic(std::move(*refused));
}

bool gzip_or_zstd(std::span<const std::uint8_t> first) {
    return core::sniff_compression(first.first(std::min<std::size_t>(first.size(), 4))) != core::Compression::None;
}

// A plain AMBER NetCDF file is read from its descriptor as its reader needs
// the bytes; a gzip or zstd one through the decompressing byte route. The
// file is opened once: the refusal of a bzip2 or xz file is told from its
// first bytes.
std::expected<TrajectoryData, TrajectoryIoError> read_amber_netcdf_path(const std::string& path,
                                                                        const TrajectoryReadOptions& options) {
    // Closes the descriptor on each way out, after the return value has been built, so the NetCDF
    // reader still has it open while it works. A failed open leaves a negative value, which is not
    // closed.
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    std::array<std::uint8_t, 10> first{};
    ssize_t got = -1;
    if (file.fd >= 0) {
        // A read interrupted by a signal is tried again. pread does not move the file offset, so
        // the descriptor reaches the NetCDF reader still at the start.
        do {
            got = ::pread(file.fd, first.data(), first.size(), 0);
        } while (got < 0 && errno == EINTR);
    }
    // A file that cannot be opened or read fails as the byte route words it.
    if (got < 0) return read_bytes(path, TrajectoryFormat::AmberNetcdf, options);
    const std::span<const std::uint8_t> prefix(first.data(), static_cast<std::size_t>(got));
    if (auto refused = unsupported_compression(prefix, path)) return std::unexpected(std::move(*refused));
    if (gzip_or_zstd(prefix)) return read_bytes(path, TrajectoryFormat::AmberNetcdf, options);
    return read_amber_netcdf_descriptor(file.fd, options);
}

// H5MD read from bytes: a plain file straight into memory (no detour
// through a temporary file), a gzip or zstd one through the decompressing
// byte route.
std::expected<TrajectoryData, TrajectoryIoError> read_h5md_bytes(const std::string& path,
                                                                 const TrajectoryReadOptions& options) {
    // The whole file is in memory before its first bytes are judged. When this read fails, or the
    // bytes are gzip or zstd, read_bytes opens the path again and gives the answer.
    auto bytes = container::read_file(path);
    if (!bytes) return read_bytes(path, TrajectoryFormat::H5md, options);
    if (auto refused = unsupported_compression(*bytes, path)) return std::unexpected(std::move(*refused));
    if (gzip_or_zstd(*bytes)) return read_bytes(path, TrajectoryFormat::H5md, options);
    return read_whole_bytes(*bytes, TrajectoryFormat::H5md, options);
}

}  // namespace

std::expected<TrajectoryData, TrajectoryIoError> read_trajectory_materialized(const std::string& path,
                                                                              const TrajectoryReadOptions& options) {
    const std::optional<TrajectoryFormat> format = options.format ? options.format : infer_format(path);
    // The unit option of GSD is checked before the file is looked at.
    if (format && !(format == TrajectoryFormat::Gsd && !options.gsd_length_scale)) {
        // Opening is tried before emptiness is judged, so a missing file is reported as such. A
        // GSD call without a length scale skips both checks.
        if (auto unopenable = refuse_unopenable_file(path)) return std::unexpected(std::move(*unopenable));
        if (auto empty = refuse_empty_file(path, *format)) return std::unexpected(std::move(*empty));
    }
    // These two routes leave before the shared compression check because they make their own on
    // bytes they have already read.
    if (format == TrajectoryFormat::AmberNetcdf) return read_amber_netcdf_path(path, options);
    if (format == TrajectoryFormat::H5md) return read_h5md_bytes(path, options);
    // Compression is judged before a missing format, so a bzip2 file with an unknown extension is
    // refused for its compression.
    if (auto refused = core::unsupported_compression_of_file(path)) {
        return std::unexpected(TrajectoryIoError::from_diagnostic(std::move(*refused)));
    }
    if (!format) return std::unexpected(TrajectoryIoError::unknown_format_of(path));
    switch (*format) {
        case TrajectoryFormat::Xtc: return read_xtc(path);
        case TrajectoryFormat::Gsd:
            // The unit option is checked before the file is looked at.
            if (!options.gsd_length_scale) return std::unexpected(TrajectoryIoError::missing_units());
            return read_gsd(path, *options.gsd_length_scale, options.gsd_time_step);
        case TrajectoryFormat::Tng: return read_tng(path);
        case TrajectoryFormat::Dms: return read_dms(path, options);
        default: return read_bytes(path, *format, options);
    }
}

}  // namespace korvalin::traj
