// fuzz-needs: traj
// The binary trajectory formats (and GROMOS11, read whole like them): XTC,
// TRR and DCD through their streamed readers (frames in order, seeks, the
// shared index, selected-atom reads through the stream dispatch) and their
// whole-file parses, TRZ, NAMD binary and GROMOS11 parsed whole, and the
// whole-file dispatch of every one of these formats over the same bytes,
// whose frame counts must agree with the direct parses.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "traj/dispatch/whole_file.hpp"
#include "traj/formats/dcd/dcd_format.hpp"
#include "traj/formats/dcd/dcd_reader.hpp"
#include "traj/formats/namd/namd.hpp"
#include "traj/formats/trc/trc.hpp"
#include "traj/formats/trz/trz.hpp"
#include "traj/formats/xtc/xdr_codec.hpp"
#include "traj/formats/xtc/xtc_reader.hpp"
#include "traj/trr/trr.hpp"
#include "traj/trr/trr_reader.hpp"
#include "traj_frames.hpp"

// The XTC reader and its compressed-coordinate codec: the input as a file,
// read frame by frame under a limit drawn from its first byte, then indexed
// and read again by seeking (every frame must come back as it was read in
// order), its index adopted by a second reader; and the input's bytes handed
// to the codec directly as a payload with parameters taken from its head.
namespace xtc {

namespace {

using namespace korvalin;
using fuzz::require;

void decode_directly(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 36) return;
    const traj::XtcParameters parameters = traj::parse_xtc_parameters(bytes.first<32>());
    const std::uint32_t atoms = 10 + bytes[32] % 300;
    std::vector<float> out(3 * std::size_t{atoms});
    (void)traj::decode_xtc_coordinates(bytes.subspan(33), atoms, parameters, out);
}

}  // namespace

void run(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    decode_directly(bytes);
    const std::uint64_t limit = size > 0 && data[0] % 2 == 0 ? 100'000 + 997 * data[0] : 16u << 20;
    const std::string& path = fuzz::scratch_file(bytes, ".xtc");
    auto reader = traj::XtcReader::open_with_memory_limit(path, limit);
    if (!reader) {
        (void)reader.error().message();
        (void)reader.error().to_trajectory_error().message();
        return;
    }
    const fuzz::InOrder read = fuzz::read_in_order(*reader, fuzz::kMaxFrames);
    fuzz::require_selected_match(path, traj::TrajectoryFormat::Xtc, limit, bytes, read);
    fuzz::require_into_match(path, traj::TrajectoryFormat::Xtc, limit, read);
    fuzz::require_shared_index_seeks(*reader, path, limit, read.frames);
}

}  // namespace xtc

// DCD: the whole-file parse of the input, and the streamed reader over it as
// a file under a limit drawn from its first byte. When both read the whole
// file they must give the same frames, and every frame must come back the
// same when the reader seeks straight to it.
namespace dcd {

namespace {

using namespace korvalin;
using fuzz::require;

}  // namespace

void run(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto whole = traj::parse_dcd(bytes);
    if (!whole) (void)whole.error().message();
    const std::uint64_t limit = size > 8 && data[8] % 2 == 0 ? 65'648 + 1'000 * data[8] : 16u << 20;
    const std::string& path = fuzz::scratch_file(bytes, ".dcd");
    auto reader = traj::DcdReader::open_with_memory_limit(path, limit);
    if (!reader) return;
    const fuzz::InOrder read = fuzz::read_in_order(*reader, fuzz::kMaxFrames);
    fuzz::require_selected_match(path, traj::TrajectoryFormat::Dcd, limit, bytes, read);
    fuzz::require_into_match(path, traj::TrajectoryFormat::Dcd, limit, read);
    if (whole && read.finished) {
        require(whole->header == reader->header(), "the streamed header differs from the parsed one");
        require(fuzz::same_frames(whole->frames, read.frames), "the streamed frames differ from the parsed ones");
    }
    fuzz::require_seeks_match(*reader, read.frames);
}

}  // namespace dcd

// TRR: the whole-file parse of the input (frames decoded on the pool), and
// the streamed reader over it as a file under a limit drawn from its first
// byte. When both read the whole file they must give the same frames; the
// reader's index must bring every frame back the same by seeking, also in a
// second reader that adopts it.
namespace trr {

namespace {

using namespace korvalin;
using fuzz::require;

}  // namespace

void run(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto whole = traj::parse_trr(bytes);
    if (!whole) (void)whole.error().message();
    const std::uint64_t limit = size > 0 && data[size - 1] % 2 == 0 ? 8'472 + 301 * data[size - 1] : 16u << 20;
    const std::string& path = fuzz::scratch_file(bytes, ".trr");
    auto reader = traj::TrrReader::open_with_memory_limit(path, limit);
    if (!reader) return;
    const fuzz::InOrder read = fuzz::read_in_order(*reader, fuzz::kMaxFrames);
    if (whole && read.finished) {
        require(fuzz::same_frames(whole->frames, read.frames), "the streamed frames differ from the parsed ones");
    }
    fuzz::require_selected_match(path, traj::TrajectoryFormat::Trr, limit, bytes, read);
    fuzz::require_into_match(path, traj::TrajectoryFormat::Trr, limit, read);
    fuzz::require_shared_index_seeks(*reader, path, limit, read.frames);
}

}  // namespace trr

// The trajectory formats read whole from memory: TRZ, NAMD binary
// coordinates and GROMOS11 text, all three on every input; every frame they
// return must keep the frame invariants (velocities and forces as long as
// the positions). Positions are kept as the file writes them, NaN included
// (a simulation that blew up writes NaN); the dispatch names the first one.
namespace whole {

namespace {

using namespace korvalin;
using fuzz::require;

void check(const std::vector<traj::Timestep>& frames) {
    for (const traj::Timestep& frame : frames) {
        if (frame.velocities)
            require(frame.velocities->size() == frame.positions.size(), "velocities of another length");
        if (frame.forces) require(frame.forces->size() == frame.positions.size(), "forces of another length");
    }
}

}  // namespace

void run(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto trz = traj::parse_trz(bytes)) {
        check(trz->frames);
    } else {
        (void)trz.error().message();
    }
    if (auto namd = traj::parse_namd_binary(bytes)) check({namd->frame});
    if (auto trc = traj::parse_gromos11_trc(fuzz::as_text(data, size))) {
        check(trc->frames);
        require(trc->boundaries.size() == trc->frames.size(), "a boundary list of another length");
    } else {
        (void)trc.error().message();
    }
}

}  // namespace whole

// The whole-file dispatch over the bytes as each format: every frame keeps
// the frame invariants, the steps (where the format has them) are one per
// frame, and the frame count is the direct parse's where both read the bytes.
namespace dispatch {

using namespace korvalin;
using fuzz::require;

void run(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const traj::TrajectoryFormat format :
         {traj::TrajectoryFormat::Trr, traj::TrajectoryFormat::Dcd, traj::TrajectoryFormat::Trz,
          traj::TrajectoryFormat::Namd, traj::TrajectoryFormat::Gromos11}) {
        auto read = traj::read_whole_bytes(bytes, format, {});
        if (!read) {
            (void)read.error().message();
            continue;
        }
        require(read->format == format, "a whole-file read of another format");
        whole::check(read->frames);
        if (read->metadata.steps)
            require(read->metadata.steps->size() == read->frames.size(), "steps of another count");
        std::optional<std::size_t> direct;
        if (format == traj::TrajectoryFormat::Trr) {
            if (auto parsed = traj::parse_trr(bytes)) direct = parsed->frames.size();
        } else if (format == traj::TrajectoryFormat::Dcd) {
            if (auto parsed = traj::parse_dcd(bytes)) direct = parsed->frames.size();
        } else if (format == traj::TrajectoryFormat::Trz) {
            if (auto parsed = traj::parse_trz(bytes)) direct = parsed->frames.size();
        }
        if (direct) require(*direct == read->frames.size(), "the dispatch reads another frame count than the parser");
    }
}

}  // namespace dispatch

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    xtc::run(data, size);
    dcd::run(data, size);
    trr::run(data, size);
    whole::run(data, size);
    dispatch::run(data, size);
    return 0;
}
