// fuzz-needs: traj
// DCD: the whole-file parse of the input, and the streamed reader over it as
// a file under a limit drawn from its first byte. When both read the whole
// file they must give the same frames, and every frame must come back the
// same when the reader seeks straight to it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "traj_frames.hpp"
#include "traj/formats/dcd/dcd_format.hpp"
#include "traj/formats/dcd/dcd_reader.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

constexpr std::size_t kMaxFrames = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto whole = traj::parse_dcd(bytes);
    if (!whole) (void)whole.error().message();
    const std::uint64_t limit = size > 8 && data[8] % 2 == 0 ? 65'648 + 1'000 * data[8] : 16u << 20;
    auto reader = traj::DcdReader::open_with_memory_limit(fuzz::scratch_file(bytes, ".dcd"), limit);
    if (!reader) return 0;
    std::vector<traj::Timestep> frames;
    traj::Timestep frame;
    bool finished = false;
    while (frames.size() < kMaxFrames) {
        auto got = reader->read_next(frame);
        if (!got) {
            (void)got.error().to_diagnostic();
            break;
        }
        if (!*got) {
            finished = true;
            break;
        }
        require(frame.positions.size() == reader->n_atoms(), "a frame of another atom count");
        frames.push_back(frame);
    }
    if (whole && finished) {
        require(whole->header == reader->header(), "the streamed header differs from the parsed one");
        require(fuzz::same_frames(whole->frames, frames), "the streamed frames differ from the parsed ones");
    }
    for (std::size_t k = frames.size(); k-- > 0;) {
        if (!reader->seek(k)) break;
        auto got = reader->read_next(frame);
        require(got && *got && fuzz::same_frame(frame, frames[k]), "a seeked frame differs from the one read in order");
    }
    return 0;
}
