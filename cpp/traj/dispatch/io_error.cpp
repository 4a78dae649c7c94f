/*
 * Turns a trajectory read error into text and into a coded diagnostic. The kind picks the fixed
 * wording or the code, and the payload supplies the carried error's message, code or remedy where
 * there is one. message() adds the place of the failure to bare_message, and to_diagnostic()
 * builds on message(), so apart from a carried TrajectoryError, which converts itself, the two
 * show the same text.
 */
#include "traj/dispatch/io_error.hpp"

#include <optional>
#include <string_view>
#include <type_traits>

#include "core/diagnostic/render.hpp"

namespace korvalin::traj {

namespace {

// The text without the place. Kinds with fixed wording return from the switch; the others, and a
// NotStreamable or Diagnostic whose payload is not what its kind promises, drop to the visit,
// which asks the carried error.
std::string bare_message(const TrajectoryIoError& error) {
    using Kind = TrajectoryIoError::Kind;
    const auto kind = error.kind;
    const auto& payload = error.payload;
    switch (kind) {
        case Kind::UnknownFormat: return "trajectory format cannot be inferred from the path";
        case Kind::MissingUnits: return "trajectory format requires explicit unit options";
        case Kind::MissingAtomCountAndBox: return "trajectory format requires explicit atom-count and box options";
        case Kind::InconsistentMetadata: return "trajectory metadata is inconsistent with its frames";
        case Kind::NonCanonicalValue: return "trajectory value is outside the canonical numeric representation";
        case Kind::ReadOnly: return "selected trajectory format is read-only";
        case Kind::Namd: return "invalid NAMD binary coordinate snapshot";
        case Kind::EmptyFile: return "the file is empty";
        case Kind::TopologyFile:
            return "LAMMPS data files (.data, .lmp) hold a system's topology, not its frames: they are not read as "
                   "trajectories";
        case Kind::PackageTopologyFile:
            return "topology files (PSF, PRMTOP, TOP, ITP, TPR) hold no coordinates: they are not read as "
                   "trajectories";
        case Kind::NotStreamable:
            if (const auto* format = std::get_if<TrajectoryFormat>(&payload)) {
                return std::string(format_name(*format)) +
                       " files are read whole, not frame by frame; only xtc, trr and dcd files stream";
            }
            break;
        case Kind::Diagnostic:
            // The pointer is tested as well as the variant, since a shared_ptr alternative can be
            // held and still be null.
            if (const auto* boxed = std::get_if<std::shared_ptr<const core::Diagnostic>>(&payload); boxed && *boxed) {
                std::string text = "trajectory input could not be read: " + std::string((*boxed)->message());
                if (const auto reason = (*boxed)->context_value("reason")) text += " (" + std::string(*reason) + ")";
                return text;
            }
            break;
        default: break;
    }
    // Everything else prints the carried error's own message.
    return std::visit(
        [](const auto& carried) -> std::string {
            using T = std::decay_t<decltype(carried)>;
            // These alternatives have no message() member, so they must be split off at compile
            // time; they give an empty string. An alternative added to Payload needs a message()
            // or a place in this list.
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, TrajectoryFormat> ||
                          std::is_same_v<T, std::shared_ptr<const core::Diagnostic>>) {
                return std::string();
            } else {
                return std::string(carried.message());
            }
        },
        payload);
}

}  // namespace

TrajectoryIoError TrajectoryIoError::unknown_format_of(std::string_view path) {
    if (lammps_data_name(path)) return {Kind::TopologyFile, {}, {}, {}};
    if (package_topology_name(path)) return {Kind::PackageTopologyFile, {}, {}, {}};
    return unknown_format();
}

std::string TrajectoryIoError::message() const {
    std::string text = bare_message(*this);
    // The frame comes before the line and either may stand alone; both numbers are printed as
    // stored, so frame 0 is the first.
    if (frame) text += " in frame " + std::to_string(*frame);
    if (line) text += " at line " + std::to_string(*line);
    return text;
}

}  // namespace korvalin::traj

namespace korvalin::traj {

namespace {

// The help of a text format whose fields are separated by white space (the
// code's own speaks of fixed columns).
constexpr std::string_view kFreeFormatRemedy =
    "check the record named against the format: its fields are separated by white space, in the order its writer "
    "writes them";

// A carried error's own remedy, when it has one.
template <class E>
std::optional<std::string_view> remedy_of(const TrajectoryIoError::Payload& payload) {
    // get_if gives null when the payload holds another type, and the answer is then none, so the
    // diagnostic gets no remedy of its own.
    if (const auto* error = std::get_if<E>(&payload)) return error->remedy();
    return std::nullopt;
}

}  // namespace

core::Diagnostic TrajectoryIoError::to_diagnostic() const {
    // The message already carries the place in words; the context entries repeat it as separate
    // values. A remedy is attached only when one is passed.
    const auto coded = [&](unsigned number, std::optional<std::string_view> remedy = std::nullopt) {
        core::Diagnostic d = core::Diagnostic(core::Code::error(number)).with_message(message());
        if (frame) d.with_context("frame", std::to_string(*frame));
        if (line) d.with_context("line", std::to_string(*line));
        if (remedy) d.with_context(core::kRemedyLabel, *remedy);
        return d;
    };
    switch (kind) {
        case Kind::Trajectory:
            if (const auto* error = std::get_if<TrajectoryError>(&payload)) return error->to_diagnostic();
            break;
        case Kind::Diagnostic:
            if (const auto* boxed = std::get_if<std::shared_ptr<const core::Diagnostic>>(&payload); boxed && *boxed) {
                // The carried diagnostic is shared and const, so a copy is changed. It keeps its
                // code and context and takes message(), which adds the opening words, the reason
                // and the place.
                core::Diagnostic d = **boxed;
                d.with_message(message());
                return d;
            }
            break;
        case Kind::UnknownFormat: return coded(1001);
        case Kind::TopologyFile:
            return coded(1001,
                         "read the trajectory the run wrote (a LAMMPS dump, DCD or NetCDF); a trajectory named .data "
                         "is read with format=");
        case Kind::PackageTopologyFile:
            return coded(1001,
                         "read the trajectory or coordinate file the run wrote (XTC, TRR, DCD, NetCDF, GRO, PDB); a "
                         "trajectory that only carries such a name is read with format=");
        case Kind::MissingUnits:
        case Kind::MissingAtomCountAndBox:
        case Kind::ReadOnly:
        case Kind::NotStreamable: return coded(6103);
        case Kind::InconsistentMetadata: return coded(1201);
        case Kind::NonCanonicalValue: return coded(1202);
        case Kind::Io:
        case Kind::EmptyFile: return coded(7101);
        case Kind::Xtc:
            if (const auto* error = std::get_if<XtcError>(&payload)) {
                const std::uint16_t code = error->to_trajectory_error().code();
                // The converted error's code is kept, except that 7101 is left to real I/O
                // failures: with any other XtcError kind it becomes 1401, the code for damaged
                // binary content.
                return coded(code == 7101 && error->kind != XtcError::Kind::Io ? 1401 : code);
            }
            break;
        case Kind::Dcd:
            if (const auto* error = std::get_if<DcdError>(&payload)) {
                const std::uint16_t code = error->to_trajectory_error().code();
                // The same rule as for XTC: 7101 with a kind other than Io turns into 1401, and
                // any other code passes unchanged.
                return coded(code == 7101 && error->kind != DcdError::Kind::Io ? 1401 : code);
            }
            break;
        case Kind::Gsd:
            // One GSD kind has a code of its own; every other, and a payload that is not a
            // GsdError, reports 1401 with the remedy if there is one.
            if (const auto* error = std::get_if<GsdError>(&payload);
                error && error->kind == GsdError::Kind::LengthConversion) {
                return coded(5101);
            }
            return coded(1401, remedy_of<GsdError>(payload));
        // An intact file that is not what the reader reads says what it is;
        // a damaged one keeps the code's help.
        case Kind::AmberNetcdf: return coded(1401, remedy_of<AmberNetcdfError>(payload));
        case Kind::H5md: return coded(1401, remedy_of<H5mdError>(payload));
        case Kind::Tng: return coded(1401, remedy_of<TngError>(payload));
        case Kind::Trr:
        case Kind::Trz:
        case Kind::Namd: return coded(1401);
        case Kind::Dms:
            if (const auto* error = std::get_if<DmsError>(&payload);
                error && error->kind == DmsError::Kind::StepBudget) {
                return coded(1901)
                    .with_context("table", error->text)
                    .with_context("limit", std::to_string(error->first));
            }
            return coded(1401, remedy_of<DmsError>(payload));
        // Fixed columns, as the code's help says.
        case Kind::Amber:
        case Kind::Gro:
        case Kind::Charmm: return coded(1201);
        case Kind::Aims:
        case Kind::Txyz:
        case Kind::DlPoly:
        case Kind::Gamess:
        case Kind::Lammps:
        case Kind::Gromos:
        case Kind::Xyz: return coded(1201, kFreeFormatRemedy);
    }
    // Reached by the cases that break because the payload does not match the kind, such as
    // Kind::Dcd without a DcdError. The switch has no default, so a compiler can warn of a kind
    // left without a case.
    return coded(1401);
}

}  // namespace korvalin::traj
