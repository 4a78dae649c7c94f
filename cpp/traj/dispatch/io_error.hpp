#pragma once
// The error of every trajectory read dispatch: a streamed-reader error, a
// fixed condition of the dispatch, an I/O or input failure, or the error of
// one format's parser carried whole (its message printed unchanged). It has
// no diagnostic code of its own: it is reported by its message.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/io_error.hpp"
#include "traj/dispatch/format.hpp"
#include "traj/formats/aims/aims.hpp"
#include "traj/formats/amber/amber.hpp"
#include "traj/formats/charmm/charmm.hpp"
#include "traj/formats/container/container_errors.hpp"
#include "traj/formats/dcd/dcd_error.hpp"
#include "traj/formats/dlpoly/dlpoly.hpp"
#include "traj/formats/gamess/gamess.hpp"
#include "traj/formats/gro/gro.hpp"
#include "traj/formats/lammps/lammps.hpp"
#include "traj/formats/namd/namd.hpp"
#include "traj/formats/trc/trc.hpp"
#include "traj/formats/trz/trz.hpp"
#include "traj/formats/txyz/txyz.hpp"
#include "traj/formats/xyz/xyz.hpp"
#include "traj/formats/xtc/xtc_error.hpp"
#include "traj/streaming/error.hpp"
#include "traj/trr/trr.hpp"

namespace korvalin::traj {

struct TrajectoryIoError {
    // In their fixed order; the parsers of later formats fill their payloads
    // without renumbering.
    enum class Kind : std::uint8_t {
        Trajectory = 0,
        UnknownFormat = 1,
        MissingUnits = 2,
        MissingAtomCountAndBox = 3,
        InconsistentMetadata = 4,
        NonCanonicalValue = 5,
        ReadOnly = 6,
        NotStreamable = 7,
        Io = 8,
        Diagnostic = 9,
        Xtc = 10,
        Trr = 11,
        Dcd = 12,
        AmberNetcdf = 13,
        Tng = 14,
        Gsd = 15,
        H5md = 16,
        Trz = 17,
        Namd = 18,
        Amber = 19,
        Gro = 20,
        Aims = 21,
        Txyz = 22,
        DlPoly = 23,
        Charmm = 24,
        Gamess = 25,
        Lammps = 26,
        Gromos = 27,
        Dms = 28,
        EmptyFile = 29,
        Xyz = 30,
        // A LAMMPS data file named for a read: a topology, not a trajectory.
        TopologyFile = 31,
        // A topology file of another simulation package (PSF, PRMTOP, TOP,
        // ITP, TPR): no coordinates at all.
        PackageTopologyFile = 32,
    };

    using Payload =
        std::variant<std::monostate, TrajectoryError, TrajectoryFormat, core::IoError,
                     std::shared_ptr<const core::Diagnostic>, XtcError, TrrError, DcdError, TrzError, GromosError,
                     AmberError, GroError, AimsError, TxyzError, DlPolyError, CharmmError, GamessError, LammpsError,
                     H5mdError, AmberNetcdfError, TngError, GsdError, DmsError, XyzError>;

    Kind kind = Kind::UnknownFormat;
    Payload payload;
    // Where in a text file the failure lies, when its parser tells: the
    // frame (counted from 0) and the line (none where the carried message
    // names it already).
    std::optional<std::uint64_t> frame;
    std::optional<std::uint64_t> line;

    static TrajectoryIoError from_trajectory(TrajectoryError error) {
        return {Kind::Trajectory, std::move(error), {}, {}};
    }
    static TrajectoryIoError unknown_format() { return {Kind::UnknownFormat, {}, {}, {}}; }
    // UnknownFormat, or TopologyFile for a path that names a LAMMPS data file
    // and PackageTopologyFile for another package's topology file.
    static TrajectoryIoError unknown_format_of(std::string_view path);
    static TrajectoryIoError missing_units() { return {Kind::MissingUnits, {}, {}, {}}; }
    static TrajectoryIoError missing_atom_count_and_box() { return {Kind::MissingAtomCountAndBox, {}, {}, {}}; }
    static TrajectoryIoError inconsistent_metadata() { return {Kind::InconsistentMetadata, {}, {}, {}}; }
    static TrajectoryIoError non_canonical_value() { return {Kind::NonCanonicalValue, {}, {}, {}}; }
    static TrajectoryIoError read_only() { return {Kind::ReadOnly, {}, {}, {}}; }
    static TrajectoryIoError not_streamable(TrajectoryFormat format) { return {Kind::NotStreamable, format, {}, {}}; }
    static TrajectoryIoError from_io(core::IoError error) { return {Kind::Io, std::move(error), {}, {}}; }
    static TrajectoryIoError from_diagnostic(core::Diagnostic diagnostic) {
        return {Kind::Diagnostic, std::make_shared<const core::Diagnostic>(std::move(diagnostic)), {}, {}};
    }
    static TrajectoryIoError from_xtc(XtcError error) { return {Kind::Xtc, std::move(error), {}, {}}; }
    static TrajectoryIoError from_trr(TrrError error) { return {Kind::Trr, error, {}, {}}; }
    static TrajectoryIoError from_dcd(DcdError error) { return {Kind::Dcd, error, {}, {}}; }
    static TrajectoryIoError from_trz(TrzError error) { return {Kind::Trz, error, {}, {}}; }
    static TrajectoryIoError from_namd(NamdError) { return {Kind::Namd, {}, {}, {}}; }
    static TrajectoryIoError from_gromos(GromosError error) { return {Kind::Gromos, std::move(error), {}, {}}; }
    static TrajectoryIoError from_amber(AmberError error) { return {Kind::Amber, error, {}, {}}; }
    static TrajectoryIoError from_gro(GroError error) { return {Kind::Gro, error, {}, {}}; }
    static TrajectoryIoError from_xyz(XyzError error) { return {Kind::Xyz, error, {}, {}}; }
    static TrajectoryIoError from_aims(AimsError error) { return {Kind::Aims, error, {}, {}}; }
    static TrajectoryIoError from_txyz(TxyzError error) { return {Kind::Txyz, error, {}, {}}; }
    static TrajectoryIoError from_dlpoly(DlPolyError error) { return {Kind::DlPoly, error, {}, {}}; }
    static TrajectoryIoError from_charmm(CharmmError error) { return {Kind::Charmm, error, {}, {}}; }
    static TrajectoryIoError from_gamess(GamessError error) { return {Kind::Gamess, error, {}, {}}; }
    static TrajectoryIoError from_lammps(LammpsError error) { return {Kind::Lammps, std::move(error), {}, {}}; }
    static TrajectoryIoError from_h5md(H5mdError error) { return {Kind::H5md, std::move(error), {}, {}}; }
    static TrajectoryIoError from_amber_netcdf(AmberNetcdfError error) {
        return {Kind::AmberNetcdf, std::move(error), {}, {}};
    }
    static TrajectoryIoError from_tng(TngError error) { return {Kind::Tng, std::move(error), {}, {}}; }
    static TrajectoryIoError from_gsd(GsdError error) { return {Kind::Gsd, std::move(error), {}, {}}; }
    static TrajectoryIoError from_dms(DmsError error) { return {Kind::Dms, std::move(error), {}, {}}; }
    // A file of no bytes read as `format`, which holds at least one frame.
    static TrajectoryIoError empty_file(TrajectoryFormat format) { return {Kind::EmptyFile, format, {}, {}}; }

    // The variant's text: the carried error's own message, or the fixed text
    // ("trajectory format cannot be inferred from the path", "amber-netcdf
    // files are read whole, not frame by frame; ...", ...), followed by
    // " in frame 3 at line 57" where the failure's place is known. An input
    // failure shows its own message and reason, never an internal rendering.
    std::string message() const;

    // The error as a coded diagnostic with message(): a carried trajectory
    // error or input diagnostic keeps its code; a format that cannot be told
    // E1001; unreadable or damaged binary content E1401, malformed text E1201,
    // a value beyond the 32-bit range E1202; a file that cannot be opened, or
    // is empty, E7101, frame storage over its limit E7001; a required option missing or
    // a format that cannot do what was asked E6103; a GSD length conversion
    // that is not positive E5101. A file that is intact but not what its
    // reader reads (an HDF5 file that is not H5MD, a unit not converted, a
    // LAMMPS data file) carries its own remedy saying so; a free-format text
    // one that does not speak of fixed columns.
    core::Diagnostic to_diagnostic() const;
};

}  // namespace korvalin::traj
