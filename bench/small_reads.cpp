// small_reads: the fixed cost of reading small structure files, in native code.
//
//     small_reads [--repeat K] [--rounds R] [--road direct|facade|enrich] [--sizes] FILE...
//
// Each file (plain, .gz or .zst) is loaded once into memory; its bytes are then
// read K times in each of R rounds along three roads, on the calling thread
// with a context of one worker: the PDB-family or mmCIF reader alone
// (`direct`), the library's read entry without perception (`facade`) and
// with it (`enrich`). Prints, per file and road, the best and the median of
// the rounds' mean time per read in microseconds, the part of it spent
// freeing the result, and the heap blocks one read allocates (operator new
// and malloc through it; the count of the last read; --sizes prints their
// sizes in the order they were taken). Profiling only: the
// figures users see are the Python API's, beside gemmi's (bench_small_pdb.py).

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/reader/direct_reader.hpp"
#include "core/execution/context.hpp"
#include "core/io/format.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "driver_args.hpp"
#include "engine/facade/read.hpp"
#include "pdb/reader/entry.hpp"

namespace {
std::atomic<std::uint64_t> blocks{0};
// With --sizes, the sizes of the blocks of the last read, in order.
std::atomic<bool> keep_sizes{false};
std::array<std::size_t, 4096> sizes{};
std::atomic<std::size_t> kept{0};
void count_block(std::size_t size) {
    blocks.fetch_add(1, std::memory_order_relaxed);
    if (keep_sizes.load(std::memory_order_relaxed)) {
        const std::size_t at = kept.fetch_add(1, std::memory_order_relaxed);
        if (at < sizes.size()) sizes[at] = size;
    }
}
}  // namespace

void* operator new(std::size_t size) {
    count_block(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    count_block(size);
    const std::size_t a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace korvalin;
using Clock = std::chrono::steady_clock;

enum class Road { Direct, Facade, Enrich };

using Read = std::expected<core::ReadOutcome, core::Findings>;

Read read_along(Road road, const core::InputBuffer& input, const core::ReadOptions& options,
                const core::ExecutionContext& context) {
    if (road == Road::Direct) {
        const auto format = core::detect_format(options.format, input, std::nullopt);
        if (!format) return std::unexpected(core::Findings(format.error()));
        if (*format == core::Format::Mmcif) return cif::reader::read(input, options, context);
        return pdb::reader::read_as(input, options, *format, context);
    }
    core::ReadOptions road_options = options;
    road_options.perceive = road == Road::Enrich;
    return engine::facade::read_buffer_in(input, std::nullopt, road_options, context);
}

struct Figures {
    double best = 0;
    double median = 0;
    double free_share = 0;
    std::uint64_t blocks = 0;
};

Figures time_road(Road road, const core::InputBuffer& input, std::size_t repeat, std::size_t rounds,
                  const core::ExecutionContext& context) {
    core::ReadOptions options;
    options.builds_atom_findings = false;
    std::vector<double> means;
    std::vector<double> frees;
    std::uint64_t last_blocks = 0;
    for (std::size_t r = 0; r < rounds; ++r) {
        // Each result is freed before the next read, as a loop over files
        // drops it: the time of the free is taken apart.
        double freeing = 0;
        const auto start = Clock::now();
        for (std::size_t k = 0; k < repeat; ++k) {
            std::optional<Read> held(read_along(road, input, options, context));
            const auto mid = Clock::now();
            held.reset();
            freeing += std::chrono::duration<double, std::micro>(Clock::now() - mid).count();
        }
        const auto end = Clock::now();
        means.push_back(std::chrono::duration<double, std::micro>(end - start).count() / repeat);
        frees.push_back(freeing / repeat);
    }
    const std::uint64_t before = blocks.load();
    kept.store(0);
    keep_sizes.store(true);
    {
        Read one = read_along(road, input, options, context);
    }
    keep_sizes.store(false);
    last_blocks = blocks.load() - before;
    std::vector<double> sorted = means;
    std::ranges::sort(sorted);
    std::ranges::sort(frees);
    return {sorted.front(), sorted[sorted.size() / 2], frees[frees.size() / 2], last_blocks};
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t repeat = 2000;
    std::size_t rounds = 9;
    std::vector<std::string> paths;
    std::string_view only;
    bool print_sizes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--sizes") {
            print_sizes = true;
        } else if (arg == "--road" && i + 1 < argc) {
            only = argv[++i];
        } else if ((arg == "--repeat" || arg == "--rounds") && i + 1 < argc) {
            if (!bench::parse_count(argv[++i], arg == "--repeat" ? repeat : rounds)) return 2;
        } else {
            paths.emplace_back(arg);
        }
    }
    auto builder = core::ExecutionContext::builder();
    builder.workers(1);
    const core::ExecutionContext context = builder.finish();
    std::printf("%-44s %-7s %9s %9s %9s %7s\n", "file", "road", "best_us", "median_us", "free_us", "blocks");
    for (const std::string& path : paths) {
        auto opened = core::InputBuffer::open(path, core::Limits{});
        if (!opened) {
            std::printf("%-44s failed to open\n", path.c_str());
            continue;
        }
        const std::string_view text = opened->as_text();
        const core::InputBuffer input =
            core::InputBuffer::from_vector(std::vector<std::uint8_t>(text.begin(), text.end()));
        for (const auto& [road, word] : {std::pair{Road::Direct, "direct"}, std::pair{Road::Facade, "facade"},
                                         std::pair{Road::Enrich, "enrich"}}) {
            if (!only.empty() && only != word) continue;
            const Figures f = time_road(road, input, repeat, rounds, context);
            std::printf("%-44s %-7s %9.2f %9.2f %9.2f %7llu\n", path.c_str(), word, f.best, f.median, f.free_share,
                        static_cast<unsigned long long>(f.blocks));
            if (print_sizes) {
                std::printf("  block sizes:");
                for (std::size_t k = 0; k < std::min(kept.load(), sizes.size()); ++k) std::printf(" %zu", sizes[k]);
                std::printf("\n");
            }
        }
    }
    return 0;
}
