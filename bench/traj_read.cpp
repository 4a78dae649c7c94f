// traj_read: times reading a whole trajectory file.
//
//     traj_read --mode MODE [--workers N] [--chunk F] [--repeat K] [--format NAME] FILE
//
// Modes:
//   stream     the streamed reader opened by format (from the extension),
//              every frame read in order into one reused frame (one thread)
//   chunks     the ordered parallel chunk reader over every frame, F frames
//              per chunk, N workers (one reader each); chunks are taken in
//              order and dropped
//   memcpy     copies the file's bytes (held in memory) once, the yardstick
//              of the readers' speed
//   whole      the materialized whole-file read (every frame into memory),
//              the format given by --format or inferred from the extension
// The best of K runs is printed as one JSON line: seconds, frames, atoms,
// atom-frames per second and the file's bytes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/execution/context.hpp"
#include "driver_args.hpp"
#include "traj/dispatch/materialized.hpp"
#include "traj/dispatch/stream.hpp"
#include "traj/streaming/selected.hpp"
#include "traj/streaming/stream_chunks.hpp"

namespace {

using namespace korvalin;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMemoryLimit = 1ull << 32;

struct Run {
    double seconds = 0.0;
    std::uint64_t frames = 0;
    std::uint64_t atoms = 0;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "traj_read: %s\n", message.c_str());
    return 1;
}

std::expected<traj::BoxedReader, std::string> open(const std::string& path) {
    auto reader = traj::read_trajectory(path, {kMemoryLimit, std::nullopt});
    if (!reader) return std::unexpected(reader.error().message());
    return std::move(*reader);
}

std::expected<Run, std::string> stream(const std::string& path) {
    const auto start = Clock::now();
    auto reader = open(path);
    if (!reader) return std::unexpected(reader.error());
    Run run;
    run.atoms = (*reader)->n_atoms();
    traj::Timestep frame;
    while (true) {
        auto got = (*reader)->read_next(frame);
        if (!got) return std::unexpected(got.error().message());
        if (!*got) break;
        ++run.frames;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

std::expected<traj::SelectedReader, traj::TrajectoryError> selected(const std::string& path) {
    auto reader = traj::read_trajectory(path, {kMemoryLimit, std::nullopt});
    if (!reader) return std::unexpected(traj::TrajectoryError::invalid_record("source"));
    // A source without a frame count builds its index now, as the chunked
    // reading front end does.
    if (!(*reader)->n_frames() && (*reader)->random_access() != traj::RandomAccess::Sequential) {
        if (auto moved = (*reader)->seek(0); !moved) return std::unexpected(moved.error());
    }
    return traj::SelectedReaderBuilder(std::move(*reader)).finish();
}

std::expected<Run, std::string> chunks(const std::string& path, std::size_t workers, std::size_t chunk_frames) {
    const core::ExecutionContext context = core::ExecutionContext::builder().workers(workers).finish();
    const auto start = Clock::now();
    auto first = selected(path);
    if (!first) return std::unexpected(first.error().message());
    Run run;
    run.atoms = first->n_atoms();
    const std::uint64_t total = first->selected_frames().value_or(0);
    auto opened =
        traj::ParallelChunks::open(std::move(*first), [&] { return selected(path); }, context, chunk_frames, total);
    if (!opened) return std::unexpected(opened.error().message());
    while (auto chunk = opened->next()) {
        if (!*chunk) return std::unexpected(chunk->error().message());
        run.frames += (*chunk)->n_frames();
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

std::expected<Run, std::string> whole(const std::string& path, std::optional<traj::TrajectoryFormat> format,
                                      const traj::H5mdOptions& h5md) {
    traj::TrajectoryReadOptions options;
    options.format = format;
    options.h5md = h5md;
    const auto start = Clock::now();
    auto data = traj::read_trajectory_materialized(path, options);
    if (!data) return std::unexpected(data.error().message());
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.frames = data->frames.size();
    run.atoms = run.frames > 0 ? data->frames.front().positions.size() : 0;
    return run;
}

std::expected<Run, std::string> copy(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& out) {
    const auto start = Clock::now();
    std::memcpy(out.data(), bytes.data(), bytes.size());
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode;
    std::size_t workers = 1;
    std::size_t chunk_frames = 4;
    std::size_t repeat = 3;
    std::string path;
    std::optional<traj::TrajectoryFormat> format;
    traj::H5mdOptions h5md;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--mode" && has_value) {
            mode = argv[++i];
        } else if (arg == "--workers" && has_value) {
            if (!bench::parse_count(argv[++i], workers)) return fail("--workers needs a positive count");
        } else if (arg == "--chunk" && has_value) {
            if (!bench::parse_count(argv[++i], chunk_frames)) return fail("--chunk needs a positive count");
        } else if (arg == "--repeat" && has_value) {
            if (!bench::parse_count(argv[++i], repeat)) return fail("--repeat needs a positive count");
        } else if (arg == "--format" && has_value) {
            auto parsed = traj::parse_format(argv[++i]);
            if (!parsed) return fail(parsed.error().message());
            format = *parsed;
        } else if (arg == "--h5md-units" && has_value) {
            // The length and time unit words of an H5MD file already in A and ps.
            const std::string_view words = argv[++i];
            const auto comma = words.find(',');
            if (comma == std::string_view::npos) return fail("--h5md-units needs LENGTH,TIME");
            h5md.units.length_unit = words.substr(0, comma);
            h5md.units.time_unit = words.substr(comma + 1);
        } else if (!arg.starts_with("--") && path.empty()) {
            path = argv[i];
        } else {
            return fail("unknown argument " + std::string(arg));
        }
    }
    if (path.empty() || (mode != "stream" && mode != "chunks" && mode != "memcpy" && mode != "whole")) {
        return fail(
            "usage: traj_read --mode stream|chunks|memcpy|whole [--workers N] [--chunk F] [--repeat K] "
            "[--format NAME] FILE");
    }
    std::error_code size_error;
    const std::uint64_t file_bytes = std::filesystem::file_size(path, size_error);
    if (size_error) return fail("cannot read " + path);
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> target;
    if (mode == "memcpy") {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        target.assign(bytes.size(), 1);  // touched, so the copy measures the copy
    }
    Run best;
    best.seconds = std::numeric_limits<double>::infinity();
    for (std::size_t r = 0; r < repeat; ++r) {
        auto run = mode == "stream"   ? stream(path)
                   : mode == "chunks" ? chunks(path, workers, chunk_frames)
                   : mode == "whole"  ? whole(path, format, h5md)
                                      : copy(bytes, target);
        if (!run) return fail(run.error());
        if (run->seconds < best.seconds) best = *run;
    }
    std::printf(
        "{\"mode\": \"%s\", \"workers\": %zu, \"seconds\": %.6f, \"frames\": %llu, \"atoms\": %llu, "
        "\"atom_frames_per_s\": %.1f, \"bytes\": %llu}\n",
        mode.c_str(), workers, best.seconds, static_cast<unsigned long long>(best.frames),
        static_cast<unsigned long long>(best.atoms),
        best.frames > 0 ? static_cast<double>(best.frames * best.atoms) / best.seconds : 0.0,
        static_cast<unsigned long long>(file_bytes));
    return 0;
}
