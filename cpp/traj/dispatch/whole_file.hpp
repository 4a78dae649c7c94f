#pragma once
// Whole-file trajectory reads: the options, the result (every frame, the
// steps where the format carries them, and what the format's parser
// produced besides the frames), and `read_bytes`, the route that takes the
// file as one byte buffer (plain, gzip or zstd, told by its first bytes)
// and hands it to the format's whole-file parser.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/execution/cancellation.hpp"
#include "traj/dispatch/format.hpp"
#include "traj/dispatch/io_error.hpp"
#include "traj/formats/aims/aims.hpp"
#include "traj/formats/amber/amber.hpp"
#include "traj/formats/charmm/charmm.hpp"
#include "traj/formats/dcd/dcd_format.hpp"
#include "traj/formats/dlpoly/dlpoly.hpp"
#include "traj/formats/gamess/gamess.hpp"
#include "traj/formats/dms/dms_model.hpp"
#include "traj/formats/gro/gro.hpp"
#include "traj/formats/h5md/h5md.hpp"
#include "traj/formats/tng/tng.hpp"
#include "traj/formats/trc/trc.hpp"
#include "traj/formats/txyz/txyz.hpp"
#include "traj/formats/xyz/xyz.hpp"
#include "traj/streaming/timestep.hpp"
#include "traj/trr/trr.hpp"

namespace korvalin::traj {

// Atoms per frame and whether each frame ends with a box line: what an AMBER
// ASCII trajectory cannot say about itself.
struct AmberAsciiOptions {
    std::uint64_t atoms = 0;
    std::optional<bool> has_box;  // absent: told by the file (amber_ascii_has_box)

    friend bool operator==(const AmberAsciiOptions&, const AmberAsciiOptions&) = default;
};

// The options of the H5MD reader: the particles group and the unit system.
using H5mdReadOptions = H5mdOptions;

struct TrajectoryReadOptions {
    std::optional<double> gsd_length_scale;  // required for GSD
    // Picoseconds per GSD step: frames then have time step x this (GSD files
    // store steps, not times).
    std::optional<double> gsd_time_step;
    H5mdReadOptions h5md;
    std::optional<AmberAsciiOptions> amber_ascii;  // required for AMBER ASCII
    AmberRestartLayout amber_restart_layout = AmberRestartLayout::Auto;
    // Whether the values of an AMBER restart end with a box, when the caller
    // knows: settles an Auto layout the count alone leaves open.
    std::optional<bool> amber_restart_box;
    std::optional<TrajectoryFormat> format;  // none: inferred from the path
    // Check: the caller keeps positions, times and cells alone (AMBER NetCDF
    // frames then come without velocities and forces).
    VelocitiesAndForces velocities_and_forces = VelocitiesAndForces::Keep;
    // Positions into TrajectoryData::packed, frame after frame, where the
    // format's reader can (AMBER NetCDF); the frames' own lists then stay
    // empty. Other formats fill the frames' lists as always.
    bool packed_positions = false;
    // Only these atoms of every frame, in this order, where the format's
    // reader can (AMBER NetCDF: the other atoms' values are not read);
    // TrajectoryData::selected_from then says so. Other formats give every
    // atom.
    std::optional<std::vector<std::uint64_t>> atoms{};
    // The caller's cancellation, which the readers whose work a file can make
    // endless watch while they run (DMS queries, the H5MD reading process):
    // once it is set the read fails with E1904.
    std::optional<core::CancellationToken> cancellation;
    // The memory the H5MD reading process may take, bytes; none: the
    // automatic memory budget.
    std::optional<std::uint64_t> memory_budget;
    // A text file whose frame cannot be read after complete frames (GRO,
    // XYZ, Tinker, LAMMPS dump, AMBER ASCII, DL_POLY HISTORY): the complete
    // frames are the result and the error is kept in TrajectoryData::damage,
    // instead of the read failing.
    bool frames_before_damage = false;
};

// What each format's parser produced besides the frames; one alternative
// per format, in the order of the variant index.
namespace metadata {
struct Xtc {
    std::vector<float> precisions;
    friend bool operator==(const Xtc&, const Xtc&) = default;
};
struct Trr {
    std::vector<TrrPrecision> precisions;
    friend bool operator==(const Trr&, const Trr&) = default;
};
struct Dcd {
    DcdHeader header;
    friend bool operator==(const Dcd&, const Dcd&) = default;
};
struct AmberNetcdf {
    std::optional<std::string> program;
    std::optional<std::string> program_version;
    bool double_precision = false;
    bool restart = false;  // an "AMBERRESTART" file: one frame
    friend bool operator==(const AmberNetcdf&, const AmberNetcdf&) = default;
};
struct Tng {
    TngCompression compression;  // the positions codec
    std::vector<std::int64_t> frame_numbers;
    std::int64_t distance_unit_exponent = -9;
    double compression_precision = 1000.0;
    friend bool operator==(const Tng&, const Tng&) = default;
};
struct Gsd {
    double length_scale = 1.0;
    std::vector<std::uint64_t> steps;
    friend bool operator==(const Gsd&, const Gsd&) = default;
};
struct H5md {
    std::string creator_name;
    std::string creator_version;
    friend bool operator==(const H5md&, const H5md&) = default;
};
struct Trz {
    std::string title;
    bool has_forces = false;
    friend bool operator==(const Trz&, const Trz&) = default;
};
struct Namd {
    bool swapped = false;
    friend bool operator==(const Namd&, const Namd&) = default;
};
struct AmberRestart {
    std::string title;
    AmberRestartLayout layout = AmberRestartLayout::Positions;
    friend bool operator==(const AmberRestart&, const AmberRestart&) = default;
};
struct AmberAscii {
    std::string title;
    std::uint64_t atoms = 0;
    bool has_box = false;
    friend bool operator==(const AmberAscii&, const AmberAscii&) = default;
};
struct Gro {
    std::vector<GroFrame> frames;
    friend bool operator==(const Gro&, const Gro&) = default;
};
struct Xyz {
    std::vector<XyzFrame> frames;
    friend bool operator==(const Xyz&, const Xyz&) = default;
};
struct Aims {
    AimsGeometry geometry;
    friend bool operator==(const Aims&, const Aims&) = default;
};
struct Txyz {
    std::vector<TxyzFrame> frames;
    friend bool operator==(const Txyz&, const Txyz&) = default;
};
struct DlPolyConfig {
    traj::DlPolyConfig config;
    friend bool operator==(const DlPolyConfig&, const DlPolyConfig&) = default;
};
struct DlPolyHistory {
    traj::DlPolyHistory history;
    friend bool operator==(const DlPolyHistory&, const DlPolyHistory&) = default;
};
struct CharmmCard {
    traj::CharmmCard card;
    friend bool operator==(const CharmmCard&, const CharmmCard&) = default;
};
struct Gamess {
    GamessTrajectory trajectory;
    friend bool operator==(const Gamess&, const Gamess&) = default;
};
struct Gromos11 {
    GromosTrajectory trajectory;
};
// The DMS system, owned through one heap allocation.
struct Dms {
    std::shared_ptr<const dms::DmsSystem> system;
};
}  // namespace metadata

// Index 0 (Empty) belongs to LAMMPS dumps.
using FormatMetadata = std::variant<std::monostate, metadata::Xtc, metadata::Trr, metadata::Dcd, metadata::AmberNetcdf,
                                    metadata::Tng, metadata::Gsd, metadata::H5md, metadata::Trz, metadata::Namd,
                                    metadata::AmberRestart, metadata::AmberAscii, metadata::Gro, metadata::Xyz,
                                    metadata::Aims, metadata::Txyz, metadata::DlPolyConfig, metadata::DlPolyHistory,
                                    metadata::CharmmCard, metadata::Gamess, metadata::Gromos11, metadata::Dms>;

struct TrajectoryMetadata {
    // The simulation step of every frame, for the formats that carry steps
    // (xtc, trr, dcd, tng, gsd, h5md, trz).
    std::optional<std::vector<std::int64_t>> steps;
    FormatMetadata format_metadata;
};

struct TrajectoryData {
    TrajectoryFormat format = TrajectoryFormat::Xtc;
    std::vector<Timestep> frames;           // owns its data
    std::optional<PackedPositions> packed;  // see TrajectoryReadOptions::packed_positions
    // The file's atom count, when the frames hold TrajectoryReadOptions::atoms
    // alone.
    std::optional<std::uint64_t> selected_from;
    TrajectoryMetadata metadata;
    // What the read met that did not stop it (warnings): a file that ends
    // inside a frame, frames without positions, a count the file contradicts.
    std::vector<core::Diagnostic> findings;
    // Every position is finite, as the reader found while it read them
    // (false: not known).
    bool finite_positions = false;
    // With TrajectoryReadOptions::frames_before_damage: why frame
    // frames.size() of a text file cannot be read (the frames are those
    // before it; what follows is not known).
    std::optional<TrajectoryIoError> damage;
};

// E1001 "this build does not include a reader for the detected format",
// with the format word, as a read error.
TrajectoryIoError reader_not_built(TrajectoryFormat format);

// Reads the file at `path` whole as `format` (one of the formats without a
// route of their own: not xtc, tng, gsd or dms; h5md and amber-netcdf are
// read from bytes here): opened under the default
// input limits, decompressed when its first bytes say gzip or zstd, text
// formats decoded as UTF-8, then parsed. Every frame or one error.
std::expected<TrajectoryData, TrajectoryIoError> read_bytes(const std::string& path, TrajectoryFormat format,
                                                            const TrajectoryReadOptions& options);

// An AMBER NetCDF file from its open descriptor (a plain file, read as it
// is needed, never copied whole).
std::expected<TrajectoryData, TrajectoryIoError> read_amber_netcdf_descriptor(int descriptor,
                                                                              const TrajectoryReadOptions& options);

// E1904 once the options' cancellation is set, else nothing.
std::optional<TrajectoryIoError> cancellation_error(const TrajectoryReadOptions& options);

// The same dispatch over bytes already in memory.
std::expected<TrajectoryData, TrajectoryIoError> read_whole_bytes(std::span<const std::uint8_t> bytes,
                                                                  TrajectoryFormat format,
                                                                  const TrajectoryReadOptions& options);

}  // namespace korvalin::traj
