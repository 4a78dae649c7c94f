// fuzz-needs: traj
// The XTC reader and its compressed-coordinate codec: the input as a file,
// read frame by frame under a limit drawn from its first byte, then indexed
// and read again by seeking (every frame must come back as it was read in
// order), its index adopted by a second reader; and the input's bytes handed
// to the codec directly as a payload with parameters taken from its head.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "traj_frames.hpp"
#include "traj/formats/xtc/xdr_codec.hpp"
#include "traj/formats/xtc/xtc_reader.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

constexpr std::size_t kMaxFrames = 64;

void decode_directly(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 36) return;
    const traj::XtcParameters parameters = traj::parse_xtc_parameters(bytes.first<32>());
    const std::uint32_t atoms = 10 + bytes[32] % 300;
    std::vector<float> out(3 * std::size_t{atoms});
    (void)traj::decode_xtc_coordinates(bytes.subspan(33), atoms, parameters, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    decode_directly(bytes);
    const std::uint64_t limit = size > 0 && data[0] % 2 == 0 ? 100'000 + 997 * data[0] : 16u << 20;
    const std::string& path = fuzz::scratch_file(bytes, ".xtc");
    auto reader = traj::XtcReader::open_with_memory_limit(path, limit);
    if (!reader) {
        (void)reader.error().message();
        (void)reader.error().to_trajectory_error().message();
        return 0;
    }
    const fuzz::InOrder read = fuzz::read_in_order(*reader, kMaxFrames);
    auto index = reader->share_index();
    if (!index) return 0;
    auto second = traj::XtcReader::open_with_memory_limit(path, limit);
    require(second.has_value(), "the file opened once and not twice");
    if (second->adopt_index(*index)) fuzz::require_seeks_match(*second, read.frames);
    return 0;
}
