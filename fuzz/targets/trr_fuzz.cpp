// fuzz-needs: traj
// TRR: the whole-file parse of the input (frames decoded on the pool), and
// the streamed reader over it as a file under a limit drawn from its first
// byte. When both read the whole file they must give the same frames; the
// reader's index must bring every frame back the same by seeking, also in a
// second reader that adopts it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "traj_frames.hpp"
#include "traj/trr/trr.hpp"
#include "traj/trr/trr_reader.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

constexpr std::size_t kMaxFrames = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto whole = traj::parse_trr(bytes);
    if (!whole) (void)whole.error().message();
    const std::uint64_t limit = size > 0 && data[size - 1] % 2 == 0 ? 8'472 + 301 * data[size - 1] : 16u << 20;
    const std::string& path = fuzz::scratch_file(bytes, ".trr");
    auto reader = traj::TrrReader::open_with_memory_limit(path, limit);
    if (!reader) return 0;
    const fuzz::InOrder read = fuzz::read_in_order(*reader, kMaxFrames);
    if (whole && read.finished) {
        require(fuzz::same_frames(whole->frames, read.frames), "the streamed frames differ from the parsed ones");
    }
    auto index = reader->share_index();
    if (!index) return 0;
    auto second = traj::TrrReader::open_with_memory_limit(path, limit);
    require(second.has_value(), "the file opened once and not twice");
    if (second->adopt_index(*index)) fuzz::require_seeks_match(*second, read.frames);
    return 0;
}
