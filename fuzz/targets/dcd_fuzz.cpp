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
    const fuzz::InOrder read = fuzz::read_in_order(*reader, kMaxFrames);
    if (whole && read.finished) {
        require(whole->header == reader->header(), "the streamed header differs from the parsed one");
        require(fuzz::same_frames(whole->frames, read.frames), "the streamed frames differ from the parsed ones");
    }
    fuzz::require_seeks_match(*reader, read.frames);
    return 0;
}
