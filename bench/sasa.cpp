// sasa: times one accessible-area computation on saved atoms.
//
//     sasa --method sr|lr [--count N] [--probe P] [--workers N] [--repeat K] POSITIONS RADII
//
// POSITIONS holds raw little-endian float32 x, y, z per atom, RADII one
// float32 per atom. --count is the test points (sr) or slices (lr). The best
// of K runs is printed as one JSON line with the seconds, the atom count and
// the total area.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver_args.hpp"
#include "core/execution/context.hpp"
#include "surface/exposure/accessible_area.hpp"
#include "surface/exposure/lee_richards.hpp"

namespace {

using namespace korvalin;
using Clock = std::chrono::steady_clock;

int usage() {
    std::fputs("usage: sasa --method sr|lr [--count N] [--probe P] [--workers N] [--repeat K] POSITIONS RADII\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string method = "sr";
    std::size_t count = 0, workers = 1, repeat = 3;
    float probe = 1.4f;
    std::vector<const char*> files;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        const char* value = k + 1 < argc ? argv[k + 1] : nullptr;
        if (arg == "--method" && value) {
            method = value, ++k;
        } else if (arg == "--count" && value) {
            if (!bench::parse_count(value, count) || count > 65535) return usage();
            ++k;
        } else if (arg == "--probe" && value) {
            probe = std::strtof(value, nullptr), ++k;
        } else if (arg == "--workers" && value) {
            if (!bench::parse_count(value, workers)) return usage();
            ++k;
        } else if (arg == "--repeat" && value) {
            if (!bench::parse_count(value, repeat)) return usage();
            ++k;
        } else {
            files.push_back(argv[k]);
        }
    }
    if (files.size() != 2 || (method != "sr" && method != "lr")) return usage();
    if (count == 0) count = method == "sr" ? 960 : 20;
    auto positions = bench::read_raw<spatial::Position>(files[0]);
    auto radii = bench::read_raw<float>(files[1]);
    if (!positions || !radii) {
        std::fputs("sasa: cannot read the atom files\n", stderr);
        return 1;
    }
    const auto context = core::ExecutionContext::builder().workers(workers).finish();
    double best = 1e300, total = -0.0;
    for (std::size_t run = 0; run < repeat; ++run) {
        const auto start = Clock::now();
        const auto areas =
            method == "sr"
                ? surface::shrake_rupley(*positions, *radii, static_cast<std::uint16_t>(count), probe, context)
                : surface::lee_richards(*positions, *radii, static_cast<std::uint16_t>(count), probe, context);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (!areas) {
            std::fprintf(stderr, "sasa: %s\n", areas.error().message().c_str());
            return 1;
        }
        best = std::min(best, elapsed);
        total = -0.0;
        for (const double a : *areas) total += a;
    }
    std::printf("{\"seconds\": %.6f, \"atoms\": %zu, \"total\": %.6f}\n", best, positions->size(), total);
    return 0;
}
