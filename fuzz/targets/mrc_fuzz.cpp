// fuzz-needs: xtal
// MRC/CCP4 density maps: the reader over any bytes; a map it reads is
// written back, and the written bytes must read to the same map (labels
// aside, which a lossy decoding may lengthen past their slot). Histograms
// and both samplers run over the map at points drawn from the input.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz_support.hpp"
#include "xtal/map/density_map.hpp"
#include "xtal/map/map_sampling.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

void sample(const xtal::DensityMap& map, const std::uint8_t* data, std::size_t size) {
    if (map.values.size() > (std::size_t{1} << 20)) return;
    const auto stats = xtal::statistics(map.values);
    if (std::isfinite(stats.minimum) && std::isfinite(stats.maximum) && stats.minimum < stats.maximum) {
        auto counts = xtal::histogram(map, 7, stats.minimum, stats.maximum);
        if (counts) {
            std::uint64_t total = 0;
            for (auto c : counts->counts) total += c;
            require(total == map.values.size(), "a histogram over the value range misses values");
        }
    }
    // Points from the header bytes: grid coordinates as small doubles.
    for (std::size_t at = 0; at + 24 <= std::min<std::size_t>(size, 240); at += 24) {
        xtal::GridPoint point;
        std::memcpy(point.data(), data + at, 24);
        for (bool periodic : {false, true}) {
            (void)xtal::sample_grid(map, point, periodic);
            (void)xtal::sample_grid_cubic(map, point, periodic);
        }
    }
    if (auto sampler = xtal::sampler(map)) {
        const auto grid = sampler->to_grid({1.5, -2.25, 3.0});
        (void)xtal::sample_grid(map, grid, true);
        (void)xtal::sample_grid_cubic(map, grid, true);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto map = xtal::from_mrc_bytes(std::span(data, size));
    if (!map) {
        (void)xtal::to_diagnostic(map.error()).to_string();
        return 0;
    }
    require(map->values.size() == map->dimensions[0] * map->dimensions[1] * map->dimensions[2],
            "a map read with another number of values than its grid");
    require(map->labels.size() <= 10, "more than ten labels");
    sample(*map, data, size);
    auto written = xtal::to_mrc_bytes(*map);
    if (!written) return 0;
    auto again = xtal::from_mrc_bytes(*written);
    require(again.has_value(), "written MRC bytes do not read back");
    again->labels = map->labels;
    require(*again == *map, "written MRC bytes read back to another map");
    return 0;
}
